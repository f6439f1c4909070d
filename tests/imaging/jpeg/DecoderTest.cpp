// The JPEG reader over hand-built streams: header checks and their messages, frame limits,
// restart bridging and category-16 handling of lossless data, sample conversion, and the
// output-format choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Loader.h"
#include "imaging/jpeg/SampleConvert.h"
#include "imaging/jpeg/Saver.h"

namespace glib::Libjpeg {
namespace {

using Bytes = std::vector<uint8_t>;

void Segment(Bytes* out, uint8_t marker, const Bytes& payload) {
  out->push_back(0xFF);
  out->push_back(marker);
  const size_t len = payload.size() + 2;
  out->push_back(static_cast<uint8_t>(len >> 8));
  out->push_back(static_cast<uint8_t>(len));
  out->insert(out->end(), payload.begin(), payload.end());
}

// A one-component frame with one DC table whose only code "0" means category 0 and an AC
// table whose only code "0" means end of block: every block is flat mid-gray.
struct Stream {
  uint8_t sof = 0xC0;
  uint8_t precision = 8;
  uint16_t width = 16;
  uint16_t height = 16;
  uint8_t sampling = 0x11;
  Bytes app;
  Bytes dht_dc = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes dht_ac = {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes scan = {0x00, 0x00, 0x00, 0x00};

  Bytes Build() const {
    Bytes out = {0xFF, 0xD8};
    out.insert(out.end(), app.begin(), app.end());
    Segment(&out, sof,
            {precision, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
             static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, sampling, 0});
    Segment(&out, 0xC4, dht_dc);
    if (!dht_ac.empty())
      Segment(&out, 0xC4, dht_ac);
    Segment(&out, 0xDA, {1, 1, 0x00, 0, 63, 0});
    out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
  }
};

struct Result {
  ERetcode rc;
  std::string message;
  CoreBitmap header;
  int first_bad_row = -1;
  std::vector<uint8_t> pixels;
  float x_resolution = 0;
  float y_resolution = 0;
};

Result Decode(Bytes bytes, int mode = 2, bool strict = false, uint64_t limit = 0) {
  VMemStream in(bytes.data(), bytes.size());
  gen::basic_string<char> text;
  Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
  loader.error_text = &text;
  loader.output_mode = mode;
  loader.strict = strict;
  if (limit != 0)
    loader.pixel_limit = limit;
  Result r;
  r.rc = loader.DecodeImage(&r.header);
  r.message = text.c_str();
  r.first_bad_row = loader.first_bad_row;
  r.x_resolution = loader.x_resolution;
  r.y_resolution = loader.y_resolution;
  if (r.header.pixels != nullptr) {
    r.pixels.assign(r.header.pixels, r.header.pixels + r.header.GetImageBytes());
    ReleaseHeapRaster(r.header.pixels);
  }
  return r;
}

TEST(JpegReader, DecodesFlatBaselineFrame) {
  const Result r = Decode(Stream{}.Build());
  ASSERT_EQ(r.rc, kRCOK) << r.message;
  EXPECT_EQ(r.header.format, EFormat::kIndexed8);
  EXPECT_EQ(r.header.width, 16);
  ASSERT_EQ(r.pixels.size(), 256U);
  for (uint8_t v : r.pixels)
    EXPECT_EQ(v, 128);
  EXPECT_EQ(r.header.palette[200], 0xFFC8C8C8U);
}

// Every block adds the DC difference 49152 (category 16): after 43776 blocks the prediction
// has passed 2^31. It wraps around instead of overflowing (the sanitiser build checks), and
// the samples stay clamped.
TEST(JpegReader, DcPredictionPastThirtyTwoBitsWraps) {
  Stream s;
  s.width = 2048;
  s.height = 1368;
  s.dht_dc = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
  // Per block: DC code "0", the 16 bits 1100000000000000, end of block "0".
  s.scan.clear();
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++bits == 8) {
        s.scan.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        bits = 0;
      }
    }
  };
  for (int block = 0; block < 256 * 171; ++block) {
    put(0, 1);
    put(0xC000, 16);
    put(0, 1);
  }
  if (bits != 0)
    put(0x7F, 8 - bits);
  const Result r = Decode(s.Build());
  ASSERT_EQ(r.rc, kRCOK) << r.message;
  EXPECT_EQ(r.first_bad_row, -1);
  ASSERT_EQ(r.pixels.size(), size_t{2048} * 1368);
  EXPECT_EQ(r.pixels.front(), 255);
  EXPECT_EQ(r.pixels.back(), 0);  // past 2^31 the prediction is negative
}

TEST(JpegReader, RefusesBadHeadersWithTheirMessages) {
  struct Case {
    const char* name;
    Stream stream;
    ERetcode rc;
    const char* message;
  };
  std::vector<Case> cases;
  Stream s;
  s.sof = 0xC5;
  cases.push_back({"hierarchical", s, kUNSF, "Unsupported JPEG SOF197"});
  s = Stream{};
  s.sof = 0xC9;
  cases.push_back({"arithmetic", s, kUNSF, "Unsupported JPEG SOF201"});
  s = Stream{};
  s.precision = 16;
  cases.push_back({"lossy 16-bit", s, kUNSF, "Unsupported precision 16 for LOSSY"});
  s = Stream{};
  s.sampling = 0x01;
  cases.push_back({"sampling 0", s, kBADI, "Invalid sampling factors 0 x 1"});
  s = Stream{};
  s.sampling = 0x15;
  cases.push_back({"sampling 5", s, kBADI, "Invalid sampling factors 1 x 5"});
  s = Stream{};
  s.height = 0;
  cases.push_back({"no height", s, kBADI, "width=16, height=0"});
  s = Stream{};
  s.dht_dc = {0x04, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  cases.push_back({"table id 4", s, kBADI, "DHT invalid id=4"});
  s = Stream{};
  s.dht_dc = Bytes(17, 0);
  s.dht_dc[1] = 3;  // three codes of length 1
  s.dht_dc.insert(s.dht_dc.end(), {1, 2, 3});
  cases.push_back({"over-subscribed", s, kBADI, "Invalid DC-DHT#0"});
  s = Stream{};
  s.dht_dc = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17};
  cases.push_back({"DC symbol 17", s, kBADI, "DC-DHT[0]=17"});
  s = Stream{};
  s.dht_dc = {0x00, 255, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  cases.push_back({"count 257", s, kBADI, "DHT bad count"});
  s = Stream{};
  s.dht_ac.clear();
  cases.push_back({"no AC table", s, kBADI, "Invalid SOS AC-DHT"});
  for (const Case& c : cases) {
    const Result r = Decode(c.stream.Build());
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
  }
}

TEST(JpegReader, RefusesStreamsWithoutStructureSilently) {
  const Bytes cases[] = {
      {0x00, 0x01, 0x02},
      {0xFF, 0xD9, 0xFF, 0xD8},
      {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x20},  // segment longer than the data
  };
  for (const Bytes& b : cases) {
    const Result r = Decode(b);
    EXPECT_EQ(r.rc, kBADI);
    EXPECT_EQ(r.message, "");
  }
}

// A coded photograph-like picture cut at many places in its entropy data: the damage is
// reported as the data's early end, and every row reported good is the whole file's row.
TEST(JpegReader, CutCodedDataGivesOnlyTrueRows) {
  const int width = 61, height = 45;
  std::vector<uint8_t> pixels(size_t{width} * height * 3);
  uint32_t noise = 5;
  for (size_t i = 0; i < pixels.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    pixels[i] = static_cast<uint8_t>(i * 7 / 5 + (noise >> 27));
  }
  SourceImage source;
  source.pixels = pixels.data();
  source.width = width;
  source.height = height;
  source.row_bytes = int64_t{width} * 3;
  source.format = EFormat::kRgb24;
  Saver saver;
  saver.frame_kind = kFrameBaseline;
  saver.sampling[0] = 0x22;
  saver.quality = 90;
  saver.swap_channels = false;
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  ASSERT_EQ(saver.Save(source, nullptr, &out, EFormat::kYCbCr24, false), kRCOK);
  const Bytes file(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  const Result whole = Decode(file);
  ASSERT_EQ(whole.rc, kRCOK) << whole.message;
  ASSERT_EQ(whole.first_bad_row, -1);
  const size_t stride = whole.header.bytes_per_line;
  // The entropy data start after the scan header, which ends the last marker segment.
  size_t data = 0;
  for (size_t i = 0; i + 3 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == 0xDA) {
      data = i + 2 + (size_t{file[i + 2]} << 8 | file[i + 3]);
      break;
    }
  }
  ASSERT_GT(data, 0u);
  int cuts = 0;
  for (size_t end = data + 1; end + 2 < file.size(); end += 1 + (end - data) % 7) {
    const Result r = Decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(end)));
    if (r.rc != kRCOK)
      continue;  // damage in the first MCU row fails the picture
    ++cuts;
    ASSERT_GT(r.first_bad_row, 0) << "cut at " << end;
    ASSERT_EQ(r.message, "Premature EOS") << "cut at " << end;
    const size_t good = stride * static_cast<size_t>(r.first_bad_row);
    ASSERT_TRUE(std::equal(r.pixels.begin(), r.pixels.begin() + static_cast<ptrdiff_t>(good),
                           whole.pixels.begin()))
        << "cut at " << end;
  }
  EXPECT_GT(cuts, 20);
}

TEST(JpegReader, RefusesFramesOverThePixelLimit) {
  Stream s;
  s.width = 65535;
  s.height = 65535;
  const Result r = Decode(s.Build(), 2, false, 0);
  EXPECT_EQ(r.rc, kOMEM);
  EXPECT_EQ(Decode(Stream{}.Build(), 2, false, 255).rc, kOMEM);
}

TEST(JpegReader, CutsDamagedDataAtTheFailedMcuRow) {
  // 8 x 24: three MCU rows; the entropy data cover only the first two.
  Stream s;
  s.width = 8;
  s.height = 24;
  s.dht_dc = {0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // one 2-bit code
  s.scan = {0x00};                                                       // two blocks' worth
  Bytes cut = s.Build();
  cut.erase(cut.end() - 2, cut.end());  // the data end without EOI
  Result r = Decode(cut);
  ASSERT_EQ(r.rc, kRCOK) << r.message;
  EXPECT_EQ(r.first_bad_row, 16);
  EXPECT_EQ(r.message, "Premature EOS");
  r = Decode(cut, 2, true);
  EXPECT_EQ(r.rc, kBADI);
  // A marker met inside the data reads as a bad code.
  EXPECT_EQ(Decode(s.Build()).message, "Bad huff code");
  s.scan.clear();
  EXPECT_EQ(Decode(s.Build()).rc, kBADI);  // nothing decodable in the first row
}

// JFIF densities per centimetre become dots per inch; a density of 0 is none (96 dpi); a
// density without a unit is an aspect ratio, the lower at 96 dpi.
TEST(JpegReader, JfifDensitiesBecomeDpi) {
  struct Case {
    uint8_t unit, x, y;
    float x_dpi, y_dpi;
  };
  for (const Case& c : {Case{2, 118, 118, 118 * 2.54F, 118 * 2.54F}, Case{2, 0, 0, 96, 96},
                        Case{0, 1, 1, 96, 96}, Case{0, 1, 2, 96, 192}, Case{1, 72, 72, 72, 72}}) {
    Stream s;
    Segment(&s.app, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, c.unit, 0, c.x, 0, c.y, 0, 0});
    const Result r = Decode(s.Build());
    ASSERT_EQ(r.rc, kRCOK);
    EXPECT_FLOAT_EQ(r.x_resolution, c.x_dpi) << int{c.unit} << " " << int{c.x};
    EXPECT_FLOAT_EQ(r.y_resolution, c.y_dpi) << int{c.unit} << " " << int{c.y};
  }
}

// A lossless 16-bit gray frame: predictor 1, a DC table with codes for categories 0 and 16.
Bytes Lossless16(bool extra_bits, int restart_rows, bool drop_rst) {
  Bytes out = {0xFF, 0xD8};
  const uint8_t w = 4;
  const uint8_t h = 4;
  Segment(&out, 0xC3, {16, 0, h, 0, w, 1, 1, 0x11, 0});
  Segment(&out, 0xC4, {0x00, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16});
  if (restart_rows > 0)
    Segment(&out, 0xDD, {0, static_cast<uint8_t>(restart_rows * w)});
  Segment(&out, 0xDA, {1, 1, 0x00, 1, 0, 0});
  // Row by row: first sample category 16 (code 01), the rest category 0 (code 00).
  for (int row = 0; row < h; ++row) {
    if (restart_rows > 0 && row > 0 && row % restart_rows == 0) {
      const int n = row / restart_rows - 1;
      if (!(drop_rst && n == 1)) {
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>(0xD0 + n));
      }
    }
    if (extra_bits) {
      // 01 + 16 bits of 0x8000 + 6 zero bits: 0100 0000 0000 0000 0000 0000
      out.insert(out.end(), {0x60, 0x00, 0x00});
    } else {
      out.push_back(0x40);  // 01 then 000000
    }
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

TEST(JpegLossless, CategorySixteenWithAndWithoutExtraBits) {
  for (bool extra : {true, false}) {
    Bytes b = Lossless16(extra, 0, false);
    VMemStream in(b.data(), b.size());
    Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
    loader.ssss16_without_bits = !extra;
    loader.raw_components = true;
    CoreBitmap header;
    ASSERT_EQ(loader.DecodeImage(&header), kRCOK);
    const auto* words = reinterpret_cast<const uint16_t*>(header.pixels);
    // Row 0: 32768 + 32768 = 0 at x = 0; rows below predict from above, adding 32768 again.
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[3], 0);
    EXPECT_EQ(words[4], 32768);
    EXPECT_EQ(words[8], 0);
    ReleaseHeapRaster(header.pixels);
  }
}

TEST(JpegLossless, MissingRestartMarkerBecomesZeroRows) {
  Bytes b = Lossless16(false, 1, true);
  VMemStream in(b.data(), b.size());
  Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
  gen::basic_string<char> text;
  loader.error_text = &text;
  loader.ssss16_without_bits = true;
  loader.raw_components = true;
  CoreBitmap header;
  ASSERT_EQ(loader.DecodeImage(&header), kRCOK) << text.c_str();
  EXPECT_EQ(loader.first_bad_row, 2);
  EXPECT_STREQ(text.c_str(), "Corrupt data, missing RST1");
  const auto* words = reinterpret_cast<const uint16_t*>(header.pixels);
  EXPECT_EQ(words[4], 0);                 // row 1, first row of its interval: 32768 + 32768
  EXPECT_EQ(words[ptrdiff_t{2} * 4], 0);  // row 2: the lost interval
  EXPECT_EQ(words[ptrdiff_t{3} * 4], 0);  // row 3 decodes again
  ReleaseHeapRaster(header.pixels);
}

TEST(JpegSampleConversion, YCbCrEdgeValues) {
  struct Case {
    uint16_t y, cb, cr;
    uint8_t r, g, b;
  } cases[] = {{100, 128, 200, 201, 49, 100}, {255, 255, 255, 255, 121, 255}, {0, 0, 0, 0, 135, 0}};
  CnvRequest request;
  request.output = EFormat::kRgb24;
  request.color_model = kModelYCbCr;
  request.components = 3;
  const SampleConverter cnv = SelectLossy(request);
  ASSERT_EQ(cnv.routine, Cnv::kYcc8ToRgb24);
  for (const Case& c : cases) {
    const uint16_t slots[4] = {c.y, c.cb, c.cr, 0};
    uint8_t out[3];
    cnv.Run(slots, out, 1);
    EXPECT_EQ(out[2], c.r);
    EXPECT_EQ(out[1], c.g);
    EXPECT_EQ(out[0], c.b);
  }
}

TEST(JpegSampleConversion, CmykAndTwelveBitPaths) {
  CnvRequest request;
  request.output = EFormat::kRgb24;
  request.color_model = kModelCmyk;
  request.components = 4;
  SampleConverter cnv = SelectLossy(request);
  uint8_t out[6];
  const uint16_t white[4] = {255, 255, 255, 255};
  cnv.Run(white, out, 1);
  EXPECT_EQ(out[0], 255);
  const uint16_t black[4] = {0, 0, 0, 255};
  cnv.Run(black, out, 1);
  EXPECT_EQ(out[0], 0);
  // 12-bit CMYK keeps its full range rather than the low byte.
  request.precision = 12;
  cnv = SelectLossy(request);
  EXPECT_EQ(cnv.routine, Cnv::kCmyk12ToRgb24);
  const uint16_t white12[4] = {4095, 4095, 4095, 4095};
  cnv.Run(white12, out, 1);
  EXPECT_EQ(out[0], 255);
  // 12-bit gray: Indexed8 takes s >> 4 in output mode 2, RGB48 s << 4 in mode 0.
  request = CnvRequest{};
  request.precision = 12;
  request.color_model = kModelGray;
  request.output = EFormat::kIndexed8;
  cnv = SelectLossy(request);
  const uint16_t gray[4] = {0xABC, 0, 0, 0};
  cnv.Run(gray, out, 1);
  EXPECT_EQ(out[0], 0xAB);
  request.output = EFormat::kRgb48;
  request.output_mode = 0;
  cnv = SelectLossy(request);
  cnv.Run(gray, out, 1);
  EXPECT_EQ(out[0] | (out[1] << 8), 0xABC0);
  // A lossless 4-component frame has no RGB24 routine.
  request = CnvRequest{};
  request.components = 4;
  request.output = EFormat::kRgb24;
  EXPECT_EQ(SelectLossless(request).routine, Cnv::kNone);
}

TEST(JpegLoader, ChoosesOutputFormats) {
  struct Case {
    int model, precision, components, mode;
    bool raw, keep, force;
    EFormat expected;
  } cases[] = {
      {kModelCmyk, 8, 4, 0, false, false, false, EFormat::kRgb24},
      {kModelGray, 12, 1, 0, false, false, false, EFormat::kRgb48},
      {kModelGray, 12, 1, 2, false, false, false, EFormat::kIndexed8},
      {kModelYCbCr, 8, 3, 1, false, false, false, EFormat::kRgba32},
      {kModelRgb | kModelAlpha, 8, 4, 2, false, false, false, EFormat::kRgba32},
      {kModelYCbCrK, 8, 4, 2, false, true, false, EFormat::kCmyk32},
      {kModelYCbCr, 12, 3, 2, true, false, false, MakeFormat(0x3F, 1, 3, 16)},
      {kModelGray, 16, 1, 0, false, false, true, EFormat::kRgb48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ChooseOutputFormat(c.model, c.precision, c.components, c.mode, c.raw, c.keep, c.force),
        c.expected)
        << c.model << " " << c.precision << " " << c.mode;
  }
}

TEST(JpegLoader, FindsThumbnails) {
  // A JFIF APP0 with a 0 x 0 thumbnail and no Exif: none; an Exif APP1 before it: CFLT.
  Stream s;
  Segment(&s.app, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0});
  for (bool exif : {false, true}) {
    Stream t = s;
    if (exif) {
      Bytes app;
      Segment(&app, 0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0});
      t.app.insert(t.app.begin(), app.begin(), app.end());
    }
    Bytes b = t.Build();
    VMemStream in(b.data(), b.size());
    Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
    ASSERT_EQ(loader.ReadHeader(), kRCOK);
    CoreBitmap header;
    EXPECT_EQ(loader.ExtractThumbnail(&header), exif ? kCFLT : kTMIS);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(loader.GetThumbnailData(&data, &size), exif);
    if (exif) {
      EXPECT_EQ(size, 10U);
    }
  }
}

}  // namespace
}  // namespace glib::Libjpeg
