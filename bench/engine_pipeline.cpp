// The main road of the engine: one A4 300-dpi page (2480 x 3508, 24-bit, bands of 64 rows)
// through EngineJob to the output formats whose savers are bound, in pages per second. No
// reference tool does this work (a page handed over in bands, through the job, to a file), and
// timing it against a whole converter process would compare unlike work, so this bench prints
// no ratio: the savers' own speed is compared with the reference libraries in the codec benches.
// A page that fails ends the bench with exit code 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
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
};

}  // namespace

int main() {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::TempDir dir;
  glib::BindImageFormats();
  const std::vector<Config> configs = {
      {"BMP 24-bit", kFormatBmp, 24, 0, glib::kFormatBMP},
      {"PNG 24-bit", kFormatPng, 24, 0, glib::kFormatPNG},
      {"TIFF LZW 24-bit", kFormatTiff, 24, 4, glib::kFormatTIF},
      {"TIFF G4 1-bit", kFormatTiff, 1, 3, glib::kFormatTIF},
  };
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
        return 1;
      }
      driver.Finish();
      best = std::min(best, seconds);
    }
    std::printf("%-16s  %.2f pages/s\n", c.name, 1.0 / best);
  }
  engine::ResetMacroEvaluatorForTesting();
  return 0;
}
