// Progressive and non-interleaved JPEG files that cjpeg wrote, decoded with their coefficient
// planes in spool files: the same pixels as with the planes in memory, within djpeg's
// rounding, also for a file cut short; the spooled scans report progress and stop on a cancel;
// and a large progressive picture decodes with one band of coefficients in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Loader.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/Testing.h"

namespace glib::Libjpeg {
namespace {

using Bytes = std::vector<uint8_t>;
using tsl::testing::ProcStatusKb;
using tsl::testing::ResetPeakResident;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;

Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A PGM or PPM of noise over gradients, so that every zig-zag position carries coefficients.
void WritePnm(const std::string& path, int width, int height, int channels) {
  std::ofstream f(path, std::ios::binary);
  f << (channels == 1 ? "P5\n" : "P6\n") << width << " " << height << "\n255\n";
  uint32_t seed = 7;
  std::string row(static_cast<size_t>(width) * channels, '\0');
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const int x = static_cast<int>(i) / channels;
      row[i] = static_cast<char>(((x + y) * (1 + static_cast<int>(i % channels)) / 3 +
                                  static_cast<int>((seed >> 16) & 31)) &
                                 0xFF);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// The samples of a binary PNM (as djpeg writes it).
Bytes PnmSamples(const std::string& path) {
  const Bytes b = ReadBytes(path);
  size_t at = 0;
  for (int fields = 0; fields < 4 && at < b.size(); ++fields) {
    while (at < b.size() && std::isspace(b[at]))
      ++at;
    while (at < b.size() && !std::isspace(b[at]))
      ++at;
  }
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, b.size())), b.end());
}

struct Decoded {
  ERetcode rc;
  std::string message;
  Bytes samples;  // packed rows, RGB or gray
};

Decoded Decode(Bytes jpeg, uint64_t spool_threshold) {
  VMemStream in(jpeg.data(), jpeg.size());
  gen::basic_string<char> text;
  Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
  loader.error_text = &text;
  loader.spool_threshold = spool_threshold;
  CoreBitmap header;
  Decoded d;
  d.rc = loader.DecodeImage(&header);
  d.message = text.c_str();
  if (header.pixels == nullptr)
    return d;
  const int bpp = static_cast<int>(header.BitsPerPixel()) / 8;
  for (int y = 0; y < header.height; ++y) {
    const uint8_t* row = header.pixels + static_cast<uint64_t>(y) * header.GetRowBytes();
    for (int x = 0; x < header.width; ++x) {
      if (bpp == 1) {
        d.samples.push_back(row[x]);
      } else {  // BGR(A) in memory
        for (int c = 2; c >= 0; --c)
          d.samples.push_back(row[x * bpp + c]);
      }
    }
  }
  ReleaseHeapRaster(header.pixels);
  return d;
}

int MaxDifference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size())
    return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

class JpegSpoolOracle : public ::testing::Test {
 protected:
  std::string Cjpeg(const std::string& name,
                    const std::vector<std::string>& options,
                    int width,
                    int height,
                    int channels) {
    const std::string pnm = dir_.File(name + (channels == 1 ? ".pgm" : ".ppm"));
    WritePnm(pnm, width, height, channels);
    std::vector<std::string> argv = {"/usr/bin/cjpeg"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string jpg = dir_.File(name + ".jpg");
    argv.insert(argv.end(), {"-outfile", jpg, pnm});
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return jpg;
  }
  Bytes Djpeg(const std::string& jpg) {
    const std::string out = jpg + ".pnm";
    const auto r = RunProgram({"/usr/bin/djpeg", "-nosmooth", "-pnm", "-outfile", out, jpg});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return PnmSamples(out);
  }
  TempDir dir_;
};

// Our inverse DCT rounds differently from djpeg's (see DecoderOracleTest): up to 3 per sample;
// chroma is replicated, as djpeg -nosmooth does.
TEST_F(JpegSpoolOracle, SpooledPlanesDecodeAsPlanesInMemory) {
  const std::string scans = dir_.File("scans.txt");
  std::ofstream(scans) << "0;\n1;\n2;\n";  // one sequential scan per component
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int channels;
  };
  const Case cases[] = {
      {"prog420", {"-progressive", "-sample", "2x2", "-quality", "90"}, 3},
      {"prog444_restarts", {"-progressive", "-sample", "1x1", "-restart", "1"}, 3},
      {"prog_gray", {"-progressive", "-grayscale"}, 1},
      {"non_interleaved", {"-scans", scans, "-sample", "2x1"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jpg = Cjpeg(c.name, c.options, 203, 77, c.channels);
    const Bytes reference = Djpeg(jpg);
    const Bytes file = ReadBytes(jpg);
    const Decoded memory = Decode(file, UINT64_MAX);
    const Decoded spooled = Decode(file, 0);
    ASSERT_EQ(memory.rc, kRCOK) << memory.message;
    ASSERT_EQ(spooled.rc, kRCOK) << spooled.message;
    EXPECT_TRUE(spooled.samples == memory.samples);
    EXPECT_LE(MaxDifference(spooled.samples, reference), 3);
    // Cut in its later scans: the blocks decoded before the cut are kept in both modes.
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
    const Decoded memory_cut = Decode(cut, UINT64_MAX);
    const Decoded spooled_cut = Decode(cut, 0);
    EXPECT_EQ(spooled_cut.rc, memory_cut.rc);
    EXPECT_EQ(spooled_cut.message, memory_cut.message);
    EXPECT_TRUE(spooled_cut.samples == memory_cut.samples);
  }
}

struct ProgressCall {
  std::string caption;
  int32_t current;
  int32_t total;
  size_t spool_files;  // files in the spool folder at the call
};

struct ProgressLog {
  std::string folder;
  std::vector<ProgressCall> calls;
  // Answers false at the first row call of this caption past `cancel_scan` runs of it.
  std::string cancel_caption;
  int cancel_run = -1;
  int runs = 0;
};

// Regular files below the folder (spool files live in a subfolder of it).
size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    n += entry.is_regular_file() ? 1 : 0;
  return n;
}

bool Record(ProgressInfo* info) {
  auto* log = static_cast<ProgressLog*>(info->user_data);
  const std::string caption = info->caption.c_str();
  log->calls.push_back({caption, info->current, info->total, FilesIn(log->folder)});
  if (caption != log->cancel_caption)
    return true;
  if (info->current == kProgressStart)
    ++log->runs;
  return !(info->current > 0 && log->runs > log->cancel_run);
}

// Spooled scans count their bands under "read scan", one pass per scan, before the output rows
// count under "Loading..."; a cancel in either stops the decode with USRA and takes the spool
// files with it while the reader still lives.
TEST_F(JpegSpoolOracle, SpooledScansReportProgressAndStopOnCancel) {
  const int width = 2000;
  const int height = 1200;  // 150 bands of 8 rows
  Bytes file = ReadBytes(Cjpeg("progress", {"-progressive", "-grayscale"}, width, height, 1));
  ASSERT_FALSE(file.empty());
  const std::string folder = dir_.File("spool");
  std::filesystem::create_directory(folder);
  auto decode = [&](ProgressLog* log) {
    log->folder = folder;
    VMemStream in(file.data(), file.size());
    Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
    loader.spool_threshold = 0;
    loader.spool_folder.Assign(std::u16string(folder.begin(), folder.end()).c_str());
    loader.SetProgress(Record, log);
    CoreBitmap header;
    const ERetcode rc = loader.DecodeImage(&header);
    ReleaseHeapRaster(header.pixels);
    EXPECT_EQ(FilesIn(folder), 0U) << "spool files left behind";
    return rc;
  };

  ProgressLog whole;
  ASSERT_EQ(decode(&whole), kRCOK);
  int scans = 0;
  bool loading = false;
  int32_t last = 0;
  for (const ProgressCall& call : whole.calls) {
    SCOPED_TRACE(call.caption + " " + std::to_string(call.current));
    if (call.caption == "read scan") {
      EXPECT_FALSE(loading) << "a scan counted after the output began";
      EXPECT_EQ(call.total, height / 8);
      EXPECT_GT(call.spool_files, 0U);
      if (call.current == kProgressStart) {
        ++scans;
        last = 0;
      } else if (call.current == kProgressEnd) {
        // Each pass reaches its last stretch of bands (4 updates over 150 bands).
        EXPECT_GT(last, call.total - call.total / 4);
      } else {
        EXPECT_GT(call.current, last);
        EXPECT_LE(call.current, call.total);
        last = call.current;
      }
    } else {
      EXPECT_EQ(call.caption, "Loading...");
      loading = true;
    }
  }
  EXPECT_GT(scans, 2) << "cjpeg writes several scans for a progressive grey picture";
  ASSERT_FALSE(whole.calls.empty());
  EXPECT_EQ(whole.calls.back().caption, "Loading...");
  EXPECT_EQ(whole.calls.back().current, kProgressEnd);

  const struct {
    const char* caption;
    int run;
  } cancels[] = {{"read scan", 0}, {"read scan", 2}, {"Loading...", 0}};
  for (const auto& cancel : cancels) {
    SCOPED_TRACE(std::string(cancel.caption) + " " + std::to_string(cancel.run));
    ProgressLog log;
    log.cancel_caption = cancel.caption;
    log.cancel_run = cancel.run;
    EXPECT_EQ(decode(&log), kUSRA);
    ASSERT_FALSE(log.calls.empty());
    // Nothing is counted after the cancel but the end of the cancelled pass.
    EXPECT_EQ(log.calls.back().caption, cancel.caption);
    EXPECT_EQ(log.calls.back().current, kProgressEnd);
  }
}

// Rows go nowhere; their bytes are summed.
class SumStream : public VStream {
 public:
  size_t Write(const void* buffer, size_t size, size_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < size * count; ++i)
      sum = sum * 31 + p[i];
    bytes += size * count;
    return count;
  }
  uint64_t sum = 0;
  uint64_t bytes = 0;
};

// 6000 x 6000 grey, progressive: 73 MB of coefficient planes, above the default threshold.
// Decoded row by row, the decoder holds one band of them.
TEST_F(JpegSpoolOracle, LargeProgressiveFrameDecodesInABand) {
  const int side = 6000;
  const Bytes file =
      ReadBytes(Cjpeg("large", {"-progressive", "-grayscale", "-quality", "60"}, side, side, 1));
  ASSERT_FALSE(file.empty());
  auto decode = [&](uint64_t threshold, SumStream* rows) {
    Bytes copy = file;
    VMemStream in(copy.data(), copy.size());
    Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
    if (threshold != 0)
      loader.spool_threshold = threshold;
    CoreBitmap header;
    return loader.DecodePixmap(&header, rows);
  };
  ResetPeakResident();  // the peak from here on
  const long before = ProcStatusKb("VmRSS:");
  SumStream spooled;
  ASSERT_EQ(decode(0, &spooled), kRCOK);
  const long peak = ProcStatusKb("VmHWM:");
  EXPECT_EQ(spooled.bytes, uint64_t{side} * side);
  EXPECT_LT(peak - before, 32 * 1024) << "KB resident beyond the start";
  // The same rows with the planes in memory, which the bound above tells apart.
  ResetPeakResident();
  const long memory_before = ProcStatusKb("VmRSS:");
  SumStream memory;
  ASSERT_EQ(decode(UINT64_MAX, &memory), kRCOK);
  EXPECT_GT(ProcStatusKb("VmHWM:") - memory_before, 64 * 1024);
  EXPECT_EQ(spooled.sum, memory.sum);
}

}  // namespace
}  // namespace glib::Libjpeg
