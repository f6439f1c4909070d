/*
 * Builds small TIFF files in memory, encodes sample data for their strips and decodes the result
 * through the reader. RawFile turns values into directory entries in the file's byte order, and
 * Build lays out the strips and chains the directories. The packers and the lossless JPEG encoder
 * supply strip bytes whose samples are known beforehand. DecodeCamera parses such a file, picks a
 * directory, hooks Capture into the reader and copies the results out, so a test can compare the
 * unpacked samples as well as the finished bitmap.
 */
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/base/VMemStream.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/read/Reader.h"
#include "tests/imaging/codec/TiffBuilder.h"

namespace tsl::testing {

// Just the low 16 bits are kept; a larger value is cut without notice.
std::vector<uint8_t> RawFile::U16(uint64_t v) const {
  return big_endian_ ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)}
                     : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
}

std::vector<uint8_t> RawFile::U32(uint64_t v) const {
  std::vector<uint8_t> out(4);
  // Byte i counts from the least significant: for 0x01020304 in a big-endian file, i = 0 takes 04
  // and stores it in out[3].
  for (int i = 0; i < 4; ++i)
    out[big_endian_ ? 3 - i : i] = uint8_t(v >> (8 * i));
  return out;
}

// The entry's count is the number of values, not of bytes: two values give count 2 and 4 bytes.
RawTag RawFile::Short(uint16_t tag, const std::vector<uint64_t>& values) const {
  RawTag t{tag, 3, values.size(), {}};
  for (uint64_t v : values) {
    const auto b = U16(v);
    t.bytes.insert(t.bytes.end(), b.begin(), b.end());
  }
  return t;
}

RawTag RawFile::Long(uint16_t tag, const std::vector<uint64_t>& values) const {
  RawTag t{tag, 4, values.size(), {}};
  for (uint64_t v : values) {
    const auto b = U32(v);
    t.bytes.insert(t.bytes.end(), b.begin(), b.end());
  }
  return t;
}

RawTag RawFile::Byte(uint16_t tag, const std::vector<uint8_t>& values) const {
  return RawTag{tag, 1, values.size(), values};
}

RawTag RawFile::Undefined(uint16_t tag, const std::vector<uint8_t>& values) const {
  return RawTag{tag, 7, values.size(), values};
}

RawTag RawFile::Ascii(uint16_t tag, const std::string& text) const {
  std::vector<uint8_t> v(text.begin(), text.end());
  // The closing NUL belongs to the value and is counted, so "Acme" has count 5.
  v.push_back(0);
  return RawTag{tag, 2, v.size(), v};
}

RawTag RawFile::Rational(uint16_t tag,
                         const std::vector<double>& values,
                         bool signed_values) const {
  RawTag t{tag, static_cast<uint16_t>(signed_values ? 10 : 5), values.size(), {}};
  for (double v : values) {
    // Going through int32_t first gives negative reals their two's complement form: -0.5 becomes
    // -5000, stored as 0xFFFFEC78. The scaled value must fit in 32 signed bits, which limits reals
    // to about 214748 either way.
    const auto n = U32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 10000))));
    const auto d = U32(10000);
    t.bytes.insert(t.bytes.end(), n.begin(), n.end());
    t.bytes.insert(t.bytes.end(), d.begin(), d.end());
  }
  return t;
}

RawTag RawFile::Float(uint16_t tag, const std::vector<float>& values) const {
  RawTag t{tag, 11, values.size(), {}};
  for (float v : values) {
    uint32_t bits;
    // The bit pattern is copied, not the number converted, so that U32 can then put the IEEE bytes
    // in file order.
    std::memcpy(&bits, &v, 4);
    const auto b = U32(bits);
    t.bytes.insert(t.bytes.end(), b.begin(), b.end());
  }
  return t;
}

RawTag RawFile::Double(uint16_t tag, const std::vector<double>& values) const {
  RawTag t{tag, 12, values.size(), {}};
  for (double v : values) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i)
      b[big_endian_ ? 7 - i : i] = uint8_t(bits >> (8 * i));
    t.bytes.insert(t.bytes.end(), b.begin(), b.end());
  }
  return t;
}

std::vector<RawTag> RawFile::Base(uint32_t width,
                                  uint32_t height,
                                  uint32_t bits,
                                  uint32_t samples,
                                  uint32_t photometric,
                                  uint32_t compression,
                                  uint32_t rows_per_strip) const {
  // BitsPerSample holds one value per sample: 3 samples of 8 bits give {8, 8, 8}. The strip or
  // tile offsets and byte counts are missing here because Build knows them only after placing the
  // data.
  return {Long(256, {width}),
          Long(257, {height}),
          Short(258, std::vector<uint64_t>(samples, bits)),
          Short(259, {compression}),
          Short(262, {photometric}),
          Short(277, {samples}),
          Long(278, {rows_per_strip != 0 ? rows_per_strip : height})};
}

std::vector<uint8_t> RawFile::Build(const std::vector<RawPage>& pages) const {
  TiffBuilder b(big_endian_, false);
  for (const RawPage& page : pages) {
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> counts;
    // The data has to be placed first, since the directory written after it stores the offsets
    // collected here.
    b.AppendStrips(page.strips, &offsets, &counts);
    std::vector<RawTag> tags = page.tags;
    // A page without strips gets no offset or count tags, which allows directories that hold
    // nothing but metadata.
    if (!page.strips.empty()) {
      std::vector<uint64_t> o(offsets.begin(), offsets.end());
      std::vector<uint64_t> c(counts.begin(), counts.end());
      tags.push_back(Long(page.tiled ? 324 : 273, o));
      tags.push_back(Long(page.tiled ? 325 : 279, c));
    }
    // TIFF wants directory entries in ascending tag order, while tests add tags in whatever order
    // suits them. The sort is not stable, so a tag given twice has no fixed order.
    std::sort(tags.begin(), tags.end(),
              [](const RawTag& x, const RawTag& y) { return x.tag < y.tag; });
    std::vector<TiffBuilder::Entry> entries;
    entries.reserve(tags.size());
    for (const RawTag& t : tags)
      entries.push_back({t.tag, t.type, t.count, t.bytes});
    b.ChainIfd(entries);
  }
  return b.bytes;
}

std::vector<uint8_t> PackB16(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> out;
  out.reserve(samples.size() * 2);
  for (uint16_t s : samples) {
    out.push_back(uint8_t(s >> 8));
    out.push_back(uint8_t(s));
  }
  return out;
}

std::vector<uint8_t> PackP12(const std::vector<uint16_t>& samples, int width, int height) {
  // Each row starts on a byte boundary: 3 samples are 36 bits and take 5 bytes.
  const size_t row_bytes = (static_cast<size_t>(width) * 12 + 7) / 8;
  std::vector<uint8_t> out(row_bytes * height, 0);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; c += 2) {
      const uint16_t s0 = samples[static_cast<size_t>(r) * width + c];
      const uint16_t s1 = c + 1 < width ? samples[static_cast<size_t>(r) * width + c + 1] : 0;
      uint8_t* b = out.data() + r * row_bytes + static_cast<size_t>(c / 2) * 3;
      // Two samples share three bytes, high bits first: 0x123 and 0x456 become 12 34 56.
      b[0] = uint8_t(s0 >> 4);
      b[1] = uint8_t((s0 & 15) << 4 | (s1 >> 8 & 15));
      // With an odd width the last pair has only two bytes. A third would fall into the next row,
      // and past the end of the vector on the last row.
      if (c + 1 < width)
        b[2] = uint8_t(s1);
    }
  }
  return out;
}

namespace {

// Writes bits most significant first into JPEG entropy-coded data. Bits gather in byte_ until
// eight are there, so the last partial byte reaches the output only through Flush.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  void Put(int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | (value >> i & 1));
      if (++bits_ == 8)
        Emit();
    }
  }
  void Flush() {
    // Fills the last byte with 1 bits, as JPEG asks. Emit sets bits_ back to 0 and ends the loop,
    // and nothing is written when the data already ends on a byte boundary.
    while (bits_ != 0)
      Put(1, 1);
  }

 private:
  void Emit() {
    out_->push_back(byte_);
    // A 0xFF in the coded data would look like the start of a marker, so a zero byte is stuffed
    // after it.
    if (byte_ == 0xFF)
      out_->push_back(0);
    byte_ = 0;
    bits_ = 0;
  }
  std::vector<uint8_t>* out_;
  uint8_t byte_ = 0;
  int bits_ = 0;
};

void Segment(std::vector<uint8_t>* out, uint8_t marker, const std::vector<uint8_t>& data) {
  out->push_back(0xFF);
  out->push_back(marker);
  // A JPEG segment length counts its own two bytes but not the marker, so the data can be at most
  // 65533 bytes long.
  const size_t length = data.size() + 2;
  out->push_back(uint8_t(length >> 8));
  out->push_back(uint8_t(length));
  out->insert(out->end(), data.begin(), data.end());
}

}  // namespace

std::vector<uint8_t> LosslessJpeg(const std::vector<uint16_t>& samples,
                                  int width,
                                  int height,
                                  int components,
                                  int precision) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  // Table 0: categories 0..16, each a 5-bit code equal to the category.
  std::vector<uint8_t> dht = {0x00};
  // These are the sixteen counts of codes by length: 17 codes of 5 bits and none of any other
  // length. JPEG hands out codes in rising order from 0, so symbol k listed next gets code k.
  for (int i = 1; i <= 16; ++i)
    dht.push_back(i == 5 ? 17 : 0);
  for (int i = 0; i <= 16; ++i)
    dht.push_back(uint8_t(i));
  Segment(&out, 0xC4, dht);
  std::vector<uint8_t> sof = {uint8_t(precision),  uint8_t(height >> 8), uint8_t(height),
                              uint8_t(width >> 8), uint8_t(width),       uint8_t(components)};
  for (int c = 0; c < components; ++c) {
    sof.push_back(uint8_t(c + 1));
    sof.push_back(0x11);
    sof.push_back(0);
  }
  Segment(&out, 0xC3, sof);
  std::vector<uint8_t> sos = {uint8_t(components)};
  for (int c = 0; c < components; ++c) {
    sos.push_back(uint8_t(c + 1));
    sos.push_back(0x00);
  }
  sos.push_back(1);  // predictor 1 (left)
  // The last two scan bytes are zero: the end of the spectral range has no use in lossless mode,
  // and a point transform of 0 keeps the samples unshifted.
  sos.push_back(0);
  sos.push_back(0);
  Segment(&out, 0xDA, sos);
  BitWriter bits(&out);
  auto at = [&](int r, int c, int k) {
    return static_cast<int32_t>(samples[(static_cast<size_t>(r) * width + c) * components + k]);
  };
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      for (int k = 0; k < components; ++k) {
        int32_t predicted;
        // The prediction follows the lossless JPEG rules: half the range for the first sample
        // (2048 at 12 bits), the sample above in the first column, and the left neighbour
        // elsewhere. Each component is predicted from itself alone.
        if (r == 0 && c == 0)
          predicted = 1 << (precision - 1);
        else if (c == 0)
          predicted = at(r - 1, 0, k);
        else
          predicted = at(r, c - 1, k);
        // Differences are taken modulo 65536 and brought into -32768..32767. A step from 40000
        // down to 0 is -40000, which becomes 25536; the decoder's sum wraps back to the same
        // sample.
        int32_t diff = (at(r, c, k) - predicted) & 0xFFFF;
        if (diff >= 0x8000)
          diff -= 0x10000;
        // The category is the number of bits in the magnitude: 0 for no difference, 3 for 5 or -5,
        // and 16 only for -32768.
        int category = 0;
        for (uint32_t m = static_cast<uint32_t>(diff < 0 ? -diff : diff); m != 0; m >>= 1)
          ++category;
        bits.Put(5, static_cast<uint32_t>(category));
        // Category 0 and category 16 each stand for a single difference, so no further bits follow
        // the code.
        if (category > 0 && category < 16) {
          // Negative differences are stored offset so that their top bit is 0: in category 3, 5 is
          // written as 101 and -5 as -5 + 8 - 1 = 2, or 010.
          const int32_t extra = diff >= 0 ? diff : diff + (1 << category) - 1;
          bits.Put(category, static_cast<uint32_t>(extra));
        }
      }
    }
  }
  // The partial byte must be out before the end marker, or the last difference would be cut off.
  bits.Flush();
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

namespace {

// Runs inside the decode as the reader's rawSeam callback, with DecodeCamera's RawCapture as
// `user`. Everything is copied, the samples at four channels per pixel, so the tests can read it
// after the job is gone.
void Capture(void* user, const glib::Libtiff::CameraRawJob& job) {
  auto* raw = static_cast<RawCapture*>(user);
  raw->called = true;
  raw->width = job.raw.width();
  raw->height = job.raw.height();
  raw->filters = job.context.filters;
  raw->bits = job.bits;
  raw->colors = job.colors;
  raw->black = job.black;
  raw->linear = job.linear;
  std::memcpy(raw->multipliers, job.multipliers, sizeof(raw->multipliers));
  raw->color = job.color;
  raw->out_left = job.out_left;
  raw->out_top = job.out_top;
  raw->out_width = job.out_width;
  raw->out_height = job.out_height;
  raw->buffer.assign(job.raw.data(),
                     job.raw.data() + static_cast<size_t>(raw->width) * raw->height * 4);
}

}  // namespace

// Parses the file, chooses the directory, passes the options on and decodes either to a bitmap or
// to a row stream. The caller should pass a fresh CameraDecoded, since the fields of a step that
// is not reached keep their old values.
void DecodeCamera(CameraDecoded* out,
                  const std::vector<uint8_t>& file,
                  const CameraOptions& options) {
  // The stream reads from this local copy, so the caller's bytes stay as they were. The copy, both
  // streams and the text are declared before the reader because it holds pointers to them.
  std::vector<uint8_t> copy = file;
  VMemStream in(copy.data(), copy.size());
  VMemStream rows(nullptr, nullptr, nullptr, 0, 0);
  gen::basic_string<char> text;
  glib::Libtiff::Reader reader(&in, options.stream ? &rows : nullptr, &text);
  // The base and the version rule decide how the header is read, so they must be set before
  // ReadAll.
  reader.set_base(options.base);
  reader.set_strict_version(!options.any_version);
  // When parsing fails, rc alone is set; maker and model stay at -1 and the message is not copied.
  if (!reader.ReadAll()) {
    out->rc = glib::kBADI;
    return;
  }
  out->maker = reader.cameraMaker;
  out->model = reader.cameraModel;
  int32_t page = options.page;
  // Without a chosen page the search stops at the first directory with photometric 32803 or 34892.
  // If there is none, page stays at -1 and directory 0 is decoded.
  for (uint32_t i = 0; page < 0 && i < reader.directory_count(); ++i) {
    uint32_t photometric = 0;
    if (reader.GetItemU32(static_cast<int32_t>(i), 262, &photometric, 1, 0) &&
        (photometric == 32803 || photometric == 34892))
      page = static_cast<int32_t>(i);
  }
  reader.set_current(static_cast<uint32_t>(std::max(page, 0)));
  reader.rawEightBit = options.eight_bit;
  reader.rawWhiteBalance = options.white_balance;
  reader.rawDemosaic = options.demosaic;
  reader.strictMode = options.strict ? 1 : 0;
  reader.rawSeam = Capture;
  reader.rawSeamUser = &out->raw;
  // In stream mode the bitmap receives what DecodePixmap puts in the header, while the rows go to
  // the memory stream given to the reader above.
  if (options.stream) {
    glib::CoreBitmap header;
    out->rc = reader.DecodePixmap(&header);
    out->bitmap.header.Assign(header);
    out->stream.assign(rows.GetBuffer(), rows.GetBuffer() + rows.GetSize());
  } else {
    out->rc = reader.DecodeImage(&out->bitmap, options.box, options.box);
  }
  out->message = text.c_str();
  out->truncated = reader.truncated != 0;
}

uint64_t BitmapChecksum(const glib::MemoryBitmap& bitmap) {
  uint64_t hash = 1469598103934665603ull;
  if (bitmap.header.pixels == nullptr)
    return 0;
  const uint64_t stride = bitmap.header.GetRowBytes();
  // The bytes that hold pixels, rounded up: 10 pixels of 1 bit take 2 bytes. Padding up to the
  // stride is left out of the hash, so its contents cannot change the result.
  const uint64_t packed =
      (static_cast<uint64_t>(bitmap.header.width) * glib::BitsPerPixel(bitmap.header.format) + 7) /
      8;
  for (int y = 0; y < bitmap.header.height; ++y) {
    const uint8_t* row = bitmap.header.pixels + stride * static_cast<uint64_t>(y);
    for (uint64_t i = 0; i < packed; ++i)
      hash = (hash ^ row[i]) * 1099511628211ull;
  }
  return hash;
}

}  // namespace tsl::testing
