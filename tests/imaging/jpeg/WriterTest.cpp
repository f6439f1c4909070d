// Tests of the JPEG writer and saver: segments, marker layout, settings, failures, threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Saver.h"

namespace glib::Libjpeg {
namespace {

// Saves small synthetic pictures through the JPEG saver into a memory stream, then walks the
// markers of the resulting file and checks their order and payload bytes. Picture supplies the
// samples, SaveTo and SaveBytes run one save, and Markers splits the file into Segment values,
// which MarkerList reduces to the marker codes. Other tests look only at return codes, or compare
// two complete files that must match byte for byte. Savers are set up through their public fields
// before Save is called, and each encode runs on its own saver.
struct Segment {
  uint8_t marker;
  // Excludes the marker and the two length bytes, so index 0 is the first byte after the length.
  // Empty for EOI, which has no length field.
  std::vector<uint8_t> payload;
};

// Markers of a JPEG stream up to SOS, then the rest up to EOI.
std::vector<Segment> Markers(const std::vector<uint8_t>& file) {
  std::vector<Segment> out;
  // Starts past the two bytes of SOI, which carries no length and is not reported.
  size_t pos = 2;
  while (pos + 2 <= file.size() && file[pos] == 0xFF) {
    const uint8_t marker = file[pos + 1];
    if (marker == 0xD9) {
      out.push_back({marker, {}});
      break;
    }
    if (pos + 4 > file.size()) {
      break;
    }
    // The length is big-endian and counts its own two bytes but not the marker. A length of 17
    // gives a payload of 15 bytes and moves pos by 19, to the next 0xFF.
    const size_t length = (file[pos + 2] << 8) | file[pos + 3];
    out.push_back({marker, {file.begin() + pos + 4, file.begin() + pos + 2 + length}});
    pos += 2 + length;
    if (marker == 0xDA) {  // skip entropy-coded data and restart markers
      // Inside a scan, FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers; the
      // mask 0xF8 maps those eight to 0xD0. Any other FF pair ends the scan, and pos is left on it
      // for the outer loop.
      while (pos + 1 < file.size() &&
             !(file[pos] == 0xFF && file[pos + 1] != 0 && (file[pos + 1] & 0xF8) != 0xD0)) {
        ++pos;
      }
    }
  }
  return out;
}

// A saver with the frame kind that every front end sets.
class TestSaver : public Saver {
 public:
  TestSaver() { frame_kind = kFrameBaseline; }
};

// Copies the buffer, so the result stays valid after the stream is destroyed.
std::vector<uint8_t> Bytes(VMemStream& stream) {
  return {stream.GetBuffer(), stream.GetBuffer() + stream.GetSize()};
}

// Owns the samples that source points into. A copy's source would still point at the original's
// samples, so Picture is passed by reference.
struct Picture {
  std::vector<uint8_t> pixels;
  SourceImage source;
  Picture(int w, int h, EFormat format) {
    const int bytes = static_cast<int>(StoredBitsPerPixel(format) / 8);
    pixels.resize(static_cast<size_t>(w) * h * bytes);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // The i / 97 term breaks the period: i * 7 alone would repeat every 256 bytes. At i = 97 the
      // sum is 679 + 1 = 680, stored as 168.
      pixels[i] = static_cast<uint8_t>((i * 7 + i / 97) & 0xFF);
    }
    source.pixels = pixels.data();
    source.width = w;
    source.height = h;
    // Rows are packed, without padding between them.
    source.row_bytes = static_cast<int64_t>(w) * bytes;
    source.format = format;
  }
};

// The null second argument is the row stream; here the rows come from the pixels in
// picture.source.
ERetcode SaveTo(Saver& saver, const Picture& picture, EFormat target, VStream* out) {
  return saver.Save(picture.source, nullptr, out, target, false);
}

std::vector<uint8_t> SaveBytes(Saver& saver, const Picture& picture, EFormat target) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. After
  // a failure the bytes written so far are still returned.
  EXPECT_EQ(SaveTo(saver, picture, target, &out), kRCOK);
  return Bytes(out);
}

std::vector<uint8_t> MarkerList(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> markers;
  for (const Segment& s : Markers(file)) {
    markers.push_back(s.marker);
  }
  return markers;
}

// Segments are inspected in the saver itself, before any file is written. The list has one slot
// for each of APP0 to APP15, so segments[13] holds APP13. Counts of bytes leave out the marker and
// the length field.
TEST(JpegWriter, SegmentBuilders) {
  TestSaver w;
  std::vector<uint8_t> thumb(size_t{256} * 255 * 3, 7);
  // Thumbnail sides are stored in one byte each, so 256 is refused, and the refusal leaves the
  // list untouched.
  EXPECT_FALSE(w.WriteJFIF(256, 100, thumb.data()));
  EXPECT_EQ(w.segments.Count(), 0u);
  // 255 x 255 is taken, though its JFXX payload is too long for a segment.
  EXPECT_TRUE(w.WriteJFIF(255, 255, thumb.data()));
  ASSERT_EQ(w.segments.Count(), 16u);
  EXPECT_EQ(w.segments[0]->Count(), 1u);
  EXPECT_TRUE(w.WriteJFIF(100, 50, thumb.data()));
  // The second call replaces the first call's JFIF segment; appending would give three. Now the
  // thumbnail fits: 100 * 50 * 3 + 8 = 15008 bytes, so a JFXX segment follows the 14 bytes of
  // JFIF.
  ASSERT_EQ(w.segments[0]->Count(), 2u);
  EXPECT_EQ((*w.segments[0])[0]->Count(), 14u);
  EXPECT_EQ((*w.segments[0])[1]->Count(), 8u + 100 * 50 * 3);

  std::vector<uint8_t> exif(65528, 1);
  EXPECT_TRUE(w.WriteExif(exif.data(), exif.size()));  // 65534 bytes with its header
  // The length field allows at most 65535 - 2 = 65533 payload bytes, one fewer than here. The call
  // still returns true but stores nothing.
  EXPECT_TRUE(w.segments[1] == nullptr || w.segments[1]->Count() == 0);
  const uint8_t small[3] = {1, 2, 3};
  EXPECT_TRUE(w.WriteExif(small, 3));
  EXPECT_TRUE(w.WriteExif(small, 2));
  ASSERT_EQ(w.segments[1]->Count(), 1u);
  // The later call wins: 6 header bytes plus 2 of data, not the 9 bytes of the call before.
  EXPECT_EQ((*w.segments[1])[0]->Count(), 8u);

  EXPECT_TRUE(w.WritePhotoshop(small, 3));
  EXPECT_EQ((*w.segments[13])[0]->Count(), 26u + 3 + 1);  // odd: one padding byte
  EXPECT_TRUE(w.WritePhotoshop(small, 2));
  EXPECT_EQ((*w.segments[13])[0]->Count(), 26u + 2);
  // 0xDF lies just below APP0 (0xE0). The next call has a valid APP2 marker but no data, which is
  // refused too.
  EXPECT_FALSE(w.AddSegment(0xDF, small, 3, false));
  EXPECT_FALSE(w.AddSegment(0xE2, small, 0, false));
}

TEST(JpegWriter, DefaultAppSegmentsByModel) {
  struct Case {
    EFormat source;
    EFormat target;
    // Includes the DQT marker itself (0xDB). 0xE0 is APP0, 0xEE is APP14 and 0xFE is the comment.
    std::vector<uint8_t> markers;  // up to DQT
  };
  const Case cases[] = {
      {EFormat::kGray8, EFormat::kGray8, {0xE0, 0xFE, 0xDB}},
      {EFormat::kRgb24, EFormat::kRgb24, {0xEE, 0xFE, 0xDB}},
      {EFormat::kRgb24, EFormat::kCmyk32, {0xEE, 0xFE, 0xDB}},
      {EFormat::kRgb24, EFormat::kYCbCr24, {0xE0, 0xFE, 0xDB}},
      {EFormat::kCmyk32, EFormat::kYCbCrK32, {0xE0, 0xEE, 0xFE, 0xDB}},
  };
  for (const Case& c : cases) {
    TestSaver saver;
    Picture picture(9, 5, c.source);
    const std::vector<uint8_t> markers = MarkerList(SaveBytes(saver, picture, c.target));
    // Guards the iterator range below, which takes as many markers from the file as the case
    // lists. Later markers are not compared.
    ASSERT_GE(markers.size(), c.markers.size());
    EXPECT_EQ(std::vector<uint8_t>(markers.begin(), markers.begin() + c.markers.size()), c.markers)
        << std::hex << FormatValue(c.target);
  }
  // No comment without the switch; the producer text otherwise.
  TestSaver quiet;
  quiet.comment = false;
  Picture gray(3, 3, EFormat::kGray8);
  for (uint8_t m : MarkerList(SaveBytes(quiet, gray, EFormat::kGray8))) {
    EXPECT_NE(m, 0xFE);
  }
  TestSaver loud;
  const std::vector<uint8_t> file = SaveBytes(loud, gray, EFormat::kGray8);
  for (const Segment& s : Markers(file)) {
    if (s.marker == 0xFE) {
      // The text must fill the payload exactly, with no terminating zero after it.
      EXPECT_EQ(std::string(s.payload.begin(), s.payload.end()), kProducerComment);
    }
    if (s.marker == 0xEE) {
      EXPECT_EQ(s.payload[5], 0x64);
    }
  }
}

TEST(JpegWriter, FrameAndScanHeaders) {
  // YCbCr 4:2:0 keeps its sampling; RGB drops it.
  TestSaver ycc;
  ycc.sampling[0] = 0x22;
  // 17 x 9 is no multiple of a block in either direction, so the edge blocks need padding.
  Picture picture(17, 9, EFormat::kRgb24);
  bool seen_sof = false;
  for (const Segment& s : Markers(SaveBytes(ycc, picture, EFormat::kYCbCr24))) {
    if (s.marker == 0xC0) {
      seen_sof = true;
      // In the SOF payload, byte 5 is the component count and three bytes per component follow:
      // id, sampling, table. Bytes 7 and 10 are therefore the sampling of the first and second
      // components; 0x22 means two across and two down.
      EXPECT_EQ(s.payload[5], 3);
      EXPECT_EQ(s.payload[7], 0x22);
      EXPECT_EQ(s.payload[10], 0x11);
    }
    if (s.marker == 0xDA) {
      // Three components, each with its id and its DC and AC table numbers: luma uses tables 0,
      // both chroma components tables 1. The last three bytes select coefficients 0 to 63 without
      // successive approximation.
      EXPECT_EQ(s.payload, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    }
  }
  EXPECT_TRUE(seen_sof);
  TestSaver rgb;
  rgb.sampling[0] = 0x22;
  for (const Segment& s : Markers(SaveBytes(rgb, picture, EFormat::kRgb24))) {
    if (s.marker == 0xC0) {
      EXPECT_EQ(s.payload[6], 'R');
      EXPECT_EQ(s.payload[7], 0x11);
    }
  }
  // Interleave off: three scans; restart interval: DRI with MCUs per row.
  TestSaver split;
  split.interleave = false;
  split.restart_interval = 1;
  const std::vector<uint8_t> markers = MarkerList(SaveBytes(split, picture, EFormat::kYCbCr24));
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDA), 3);
  // The restart interval is declared once and holds for all three scans.
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDD), 1);
  // Progressive YCbCr: four scans, both AC tables before the second scan only.
  TestSaver progressive;
  progressive.frame_kind = kFrameProgressive;
  const std::vector<uint8_t> p = MarkerList(SaveBytes(progressive, picture, EFormat::kYCbCr24));
  // SOF2, two tables and the first scan, two more tables and the second scan, then two scans that
  // reuse those tables, and EOI. Only the last ten markers are compared, so the segments before
  // the frame header do not matter.
  const std::vector<uint8_t> expected_tail = {0xC2, 0xC4, 0xC4, 0xDA, 0xC4,
                                              0xC4, 0xDA, 0xDA, 0xDA, 0xD9};
  ASSERT_GE(p.size(), expected_tail.size());
  EXPECT_EQ(std::vector<uint8_t>(p.end() - 10, p.end()), expected_tail);
}

TEST(JpegWriter, QuantisationByQualityAndFrameKind) {
  struct Case {
    int frame;
    int quality;
    // Entry size in the table: 0 for 8-bit entries, 1 for 16-bit ones.
    uint8_t pq;
    int first;  // luminance DC value (first entry)
  };
  // The values agree with the usual libjpeg scaling of a base entry of 16: quality 75 scales by
  // 50% to 8, and quality 1 by 5000% to 800. Baseline entries have 8 bits, so 800 is held at 255
  // there. Quality 0 acts as 1, and 150 as 100.
  const Case cases[] = {{kFrameBaseline, 75, 0, 8},    {kFrameBaseline, 100, 0, 1},
                        {kFrameBaseline, 1, 0, 255},   {kFrameExtended, 1, 1, 800},
                        {kFrameExtended, 0, 1, 800},   {kFrameBaseline, 150, 0, 1},
                        {kFrameProgressive, 1, 1, 800}};
  for (const Case& c : cases) {
    TestSaver saver;
    saver.frame_kind = c.frame;
    saver.quality = c.quality;
    Picture picture(8, 8, EFormat::kGray8);
    for (const Segment& s : Markers(SaveBytes(saver, picture, EFormat::kGray8))) {
      if (s.marker == 0xDB) {
        EXPECT_EQ(s.payload[0] >> 4, c.pq) << c.quality;
        // 16-bit entries are big-endian: bytes 3 and 32 give 3 * 256 + 32 = 800.
        const int first = c.pq ? (s.payload[1] << 8) | s.payload[2] : s.payload[1];
        EXPECT_EQ(first, c.first) << c.quality;
      }
    }
  }
}

TEST(JpegSaver, RefusesBadSettings) {
  struct Case {
    const char* name;
    int width;
    int frame;
    EFormat target;
    int predictor;
    ERetcode expected;
  };
  // SOF stores the width in 16 bits, so 65536 is the first width that cannot be written. Accepted
  // cases sit among the refused ones, to show that a refusal comes from the setting under test.
  const Case cases[] = {
      {"one pixel", 1, kFrameBaseline, EFormat::kGray8, 1, kRCOK},
      {"too wide", 65536, kFrameBaseline, EFormat::kGray8, 1, kBADA},
      {"unknown frame", 4, 196, EFormat::kGray8, 1, kUNSF},
      {"baseline 12-bit", 4, kFrameBaseline, EFormat::kGray12, 1, kBADA},
      {"indexed target", 4, kFrameBaseline, EFormat::kIndexed8, 1, kUNSF},
      {"predictor 8", 4, kFrameLossless, EFormat::kGray8, 8, kBADA},
      {"predictor -2", 4, kFrameLossless, EFormat::kGray8, -2, kBADA},
      {"predictor 0", 4, kFrameLossless, EFormat::kGray8, 0, kRCOK},
      {"lossless ycbcr", 4, kFrameLossless, EFormat::kYCbCr24, 1, kUNSF},
  };
  for (const Case& c : cases) {
    TestSaver saver;
    saver.frame_kind = c.frame;
    saver.predictor = c.predictor;
    gen::basic_string<char> error;
    saver.error_text = &error;
    Picture picture(c.width == 65536 ? 1 : c.width, 1, EFormat::kGray8);
    picture.source.width = c.width;
    // One byte per pixel in kGray8, so the row length equals the width.
    picture.source.row_bytes = c.width;
    std::vector<uint8_t> wide;
    if (c.width == 65536) {
      // Gives the wide case a real row of 65536 samples in place of the single pixel allocated
      // above, so the source describes memory that exists.
      wide.resize(65536);
      picture.source.pixels = wide.data();
    }
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(saver.Save(picture.source, nullptr, &out, c.target, false), c.expected) << c.name;
  }
}

// Accepts `limit` bytes, then refuses every write.
class FailingStream : public VStream {
 public:
  explicit FailingStream(size_t limit) : limit_(limit) {}
  size_t Write(const void*, size_t size, size_t count) override {
    const size_t n = size * count;
    // written_ never passes limit_, so the subtraction cannot wrap. With a limit of 200 and 150
    // bytes written, a write of 100 single bytes takes 50.
    const size_t take = n <= limit_ - written_ ? n : limit_ - written_;
    written_ += take;
    // Counts whole elements, as fwrite does; a result below count is how the caller learns of the
    // failure.
    return take / size;
  }
  size_t written() const { return written_; }

 private:
  size_t limit_;
  size_t written_ = 0;
};

TEST(JpegSaver, ShortWritesAndReadsFail) {
  Picture picture(300, 200, EFormat::kRgb24);
  // The limits stop the save at the very first byte, inside SOI, and further on. The complete file
  // has to be longer than the largest limit, or that save would succeed.
  for (size_t limit : {size_t{0}, size_t{1}, size_t{200}, size_t{5000}}) {
    TestSaver saver;
    FailingStream out(limit);
    EXPECT_EQ(SaveTo(saver, picture, EFormat::kYCbCr24, &out), kWERR) << limit;
  }
  // Rows from a stream that ends early: a read error, not a garbage file.
  VMemStream rows(picture.pixels.data(), picture.pixels.size() - 1);
  TestSaver saver;
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  SourceImage source = picture.source;
  // With no pixels, the saver takes its rows from the stream; size, row length and format still
  // come from source.
  source.pixels = nullptr;
  EXPECT_EQ(saver.Save(source, &rows, &out, EFormat::kYCbCr24, false), kRERR);
  // A full row stream gives the same file as the pixels, on every pass (optimise: two).
  VMemStream all_rows(picture.pixels.data(), picture.pixels.size());
  TestSaver from_stream, from_memory;
  from_stream.optimize = from_memory.optimize = true;
  VMemStream a(nullptr, nullptr, nullptr, 0, 0);
  ASSERT_EQ(from_stream.Save(source, &all_rows, &a, EFormat::kYCbCr24, false), kRCOK);
  EXPECT_EQ(Bytes(a), SaveBytes(from_memory, picture, EFormat::kYCbCr24));
}

TEST(JpegSaver, TwoThreadsEncodeAlike) {
  // The shared colour and range tables are built on first use by whichever thread comes.
  Picture picture(200, 120, EFormat::kRgb36);
  std::vector<uint8_t> results[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread has
    // its own saver and result slot; they share only the picture, which is read and not written.
    threads[t] = std::thread([&, t] {
      TestSaver saver;
      saver.frame_kind = kFrameExtended;
      VMemStream out(nullptr, nullptr, nullptr, 0, 0);
      if (SaveTo(saver, picture, EFormat::kYCbCr36, &out).ok()) {
        results[t] = Bytes(out);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // A failed save leaves its slot empty, and two empty results would compare equal below.
  EXPECT_FALSE(results[0].empty());
  EXPECT_EQ(results[0], results[1]);
}

TEST(JpegSaver, ReusedPlanesGiveTheSameFileAsFreshOnes) {
  // A thread keeps its sample planes for the next picture, unfilled; stale samples of a wider,
  // busier picture must not reach the padding blocks or rows of a later one.
  struct Case {
    int frame;
    EFormat source;
    EFormat target;
    // Sampling of the first component: horizontal factor in the high four bits, vertical in the
    // low four.
    uint8_t sampling0;
    bool optimize;
    int restart;
  };
  const Case cases[] = {
      {kFrameBaseline, EFormat::kRgb24, EFormat::kYCbCr24, 0x22, false, 0},
      {kFrameBaseline, EFormat::kRgb24, EFormat::kYCbCr24, 0x21, true, 1},
      {kFrameProgressive, EFormat::kRgb24, EFormat::kYCbCr24, 0x22, true, 2},
      {kFrameProgressive, EFormat::kGray8, EFormat::kGray8, 0x11, false, 0},
      {kFrameExtended, EFormat::kRgb48, EFormat::kYCbCr36, 0x12, false, 0},
  };
  auto encode = [](const Case& c) {
    TestSaver saver;
    saver.frame_kind = c.frame;
    saver.optimize = c.optimize;
    saver.restart_interval = c.restart;
    saver.sampling[0] = c.sampling0;
    // With 2x2 sampling an MCU covers 16 x 16 pixels, so 37 x 29 is padded to 48 x 32: 11 columns
    // and 3 rows where stale samples could show.
    Picture picture(37, 29, c.source);
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(SaveTo(saver, picture, c.target, &out), kRCOK);
    return Bytes(out);
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> fresh, reused;
    // A new thread has no planes left from an earlier picture, which makes this the reference.
    // Joining at once keeps the two encodes apart and the captured references valid.
    std::thread([&] { fresh = encode(c); }).join();
    std::thread([&] {
      TestSaver wide;
      wide.frame_kind = kFrameExtended;
      VMemStream out(nullptr, nullptr, nullptr, 0, 0);
      // Larger than the later picture in both directions, so its samples also cover the area that
      // encode(c) pads. It must run on the same thread as that call.
      EXPECT_EQ(SaveTo(wide, Picture(400, 40, EFormat::kRgb48), EFormat::kYCbCr36, &out), kRCOK);
      reused = encode(c);
    }).join();
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(fresh, reused) << "frame kind " << c.frame << ", sampling " << int{c.sampling0};
  }
}

TEST(JpegSaver, EveryFrameKindEndsWithOneEoi) {
  struct Case {
    int frame;
    EFormat source;
    EFormat target;
    bool optimize;
    int restart;
  };
  const Case cases[] = {
      {kFrameBaseline, EFormat::kRgb24, EFormat::kYCbCr24, true, 1},
      {kFrameProgressive, EFormat::kRgb24, EFormat::kYCbCr24, true, 2},
      {kFrameProgressive, EFormat::kGray8, EFormat::kGray8, false, 0},
      {kFrameExtended, EFormat::kGray16, EFormat::kGray12, true, 0},
      {kFrameLossless, EFormat::kRgb48, EFormat::kRgb48, false, 3},
      {kFrameLossless, EFormat::kGray8, EFormat::kGray8, true, 0},
  };
  for (const Case& c : cases) {
    TestSaver saver;
    saver.frame_kind = c.frame;
    saver.optimize = c.optimize;
    saver.restart_interval = c.restart;
    // Set for grey and RGB targets as well, which must still give a well-formed file.
    saver.sampling[0] = 0x22;
    if (c.frame == kFrameLossless && c.optimize) {
      // Applies to the last case only, the lossless grey one.
      saver.predictor = -1;
    }
    Picture picture(37, 29, c.source);
    const std::vector<uint8_t> file = SaveBytes(saver, picture, c.target);
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
    const std::vector<uint8_t> markers = MarkerList(file);
    // Markers stops at the first EOI it meets, so a count of one shows that the walk got there
    // through every segment length and scan, restart markers included.
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xD9), 1) << c.frame;
  }
}

}  // namespace
}  // namespace glib::Libjpeg
