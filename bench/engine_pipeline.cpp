// The main road of the engine: one A4 300-dpi page (2480 x 3508, 24-bit, bands of 64 rows)
// through EngineJob to the output formats whose savers are bound, in pages per second, with
// the time ratio to ImageMagick's convert writing the same format and depth from the raw page
// (and vips where installed). Ratios are ours / theirs; below 1 is faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/macros/MacroEvaluator.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/FilterManager.h"
#include "platform/shell/Path.h"
#include "tests/engine/FakeDriver.h"
#include "tests/support/Testing.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

void Page(int x, int y, uint8_t* p) {
  const bool stroke = (y / 40) % 3 == 0 && (x * 7 + y * 3) % 23 < 4;
  const bool margin = x < 150 || x >= kWidth - 150 || y < 150 || y >= kHeight - 150;
  if (margin) {
    p[0] = p[1] = p[2] = 255;
    return;
  }
  p[0] = stroke ? 0 : static_cast<uint8_t>(x * 240 / kWidth);
  p[1] = stroke ? 0 : static_cast<uint8_t>(y * 240 / kHeight);
  p[2] = stroke ? 0 : static_cast<uint8_t>((x + y) * 240 / (kWidth + kHeight));
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Config {
  const char* name;
  BYTE format;
  DWORD bits;
  BYTE tiff_compression;
  uint32_t format_id;
  std::vector<std::string> convert;  // output arguments of convert
  const char* vips_out;
};

double Theirs(const std::vector<std::string>& argv) {
  double best = 1e9;
  for (int i = 0; i < 2; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = tsl::testing::RunProgram(argv);
    if (r.exit_code != 0) {
      return 0.0;
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

}  // namespace

int main() {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::TempDir dir;
  glib::BindImageFormats();
  const std::string raw = dir.File("page.bgr");
  {
    auto page = tsl::testing::FakeDriver::Render(kWidth, kHeight, Page);
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(page.data()),
               static_cast<std::streamsize>(page.size()));
  }
  const std::vector<Config> configs = {
      {"BMP 24-bit", kFormatBmp, 24, 0, glib::kFormatBMP, {"BMP3:" + dir.File("m.bmp")}, "v.bmp"},
      {"PNG 24-bit", kFormatPng, 24, 0, glib::kFormatPNG, {"PNG24:" + dir.File("m.png")}, "v.png"},
      {"TIFF LZW 24-bit",
       kFormatTiff,
       24,
       4,
       glib::kFormatTIF,
       {"-compress", "LZW", dir.File("m.tif")},
       "v.tif[compression=lzw]"},
      {"TIFF G4 1-bit",
       kFormatTiff,
       1,
       3,
       glib::kFormatTIF,
       {"-monochrome", "-compress", "Group4", dir.File("g.tif")},
       "v.tif[compression=ccittfax4]"},
  };
  const std::string convert = tsl::testing::OracleTool("convert-im6.q16");
  const bool vips = tsl::testing::HasOracle("vips");
  for (const Config& c : configs) {
    if (glib::BoundFunctions(c.format_id).save_pixmap_data == nullptr) {
      std::printf("%-16s  no saver bound in this build\n", c.name);
      continue;
    }
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      tsl::testing::FakeDriver driver(dir.path());
      driver.SetFormat(c.format, c.bits);
      driver.settings.format_block[10] = c.tiff_compression;
      driver.SetOutput(win::WidePath(dir.path()) + u"/out/page.x", 2 /* overwrite */);
      if (!driver.Create()) {
        std::fprintf(stderr, "job failed\n");
        return 1;
      }
      const auto start = std::chrono::steady_clock::now();
      auto outcome = driver.PrintPage(kWidth, kHeight, Page);
      const double seconds = Seconds(start);
      if (!outcome.ended || driver.job()->result().code != 0) {
        std::fprintf(stderr, "%s: page failed (%08X)\n", c.name, driver.job()->result().code);
        break;
      }
      driver.Finish();
      best = std::min(best, seconds);
    }
    std::vector<std::string> argv = {convert, "-size", "2480x3508", "-depth", "8", "bgr:" + raw};
    argv.insert(argv.end(), c.convert.begin(), c.convert.end());
    const double magick = Theirs(argv);
    std::printf("%-16s  %.2f pages/s  ratio to convert %.2f", c.name, 1.0 / best,
                magick > 0 ? best / magick : 0.0);
    if (vips) {
      const double v = Theirs({"vips", "rawload", raw, dir.File(c.vips_out), "2480", "3508", "3"});
      std::printf("  ratio to vips %.2f", v > 0 ? best / v : 0.0);
    }
    std::printf("\n");
  }
  engine::ResetMacroEvaluatorForTesting();
  return 0;
}
