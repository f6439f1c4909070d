// BMP writing of an A4 page at 300 dpi (2480 x 3508, 24 bits) from the same raw rows:
// imgtool raw2img against ImageMagick's convert (median wall time of several runs each), and
// SaveBMPPixmapData alone in MB/s (rows and output in memory).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchTempDir.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/bmp/Bmp.h"
#include "imaging/options/ImageSave.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kRuns = 5;

std::vector<uint8_t> Page() {
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 3);
  uint32_t noise = 12345;
  for (size_t i = 0; i < p.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>((i / 3 % kWidth) * 255 / kWidth + ((noise >> 16) & 15));
  }
  return p;
}

int Run() {
  const std::vector<uint8_t> page = Page();
  const tsl::bench::BenchTempDir dir("bmp_bench");
  if (dir.path().empty()) {
    std::fprintf(stderr, "bmp_write: no temporary directory\n");
    return 1;
  }
  const std::string raw = dir.path() + "/page.raw";
  FILE* f = std::fopen(raw.c_str(), "wb");
  if (f == nullptr || std::fwrite(page.data(), 1, page.size(), f) != page.size()) {
    std::fprintf(stderr, "bmp_write: cannot write %s\n", raw.c_str());
    return 1;
  }
  std::fclose(f);
  const std::string size = std::to_string(kWidth) + " --height " + std::to_string(kHeight);
  const std::string ours = tsl::bench::ToolDir() + "/imgtool raw2img --width " + size +
                           " --format 24 " + raw + " " + dir.path() + "/ours.bmp";
  const std::string theirs = "convert-im6.q16 -size " + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + " -depth 8 bgr:" + raw +
                             " bmp3:" + dir.path() + "/theirs.bmp";
  const tsl::bench::Pair t = tsl::bench::Interleaved(
      kRuns, [&] { return tsl::bench::TimedCommand(ours); },
      [&] { return tsl::bench::TimedCommand(theirs); });
  const double t_ours = t.ours;
  const double t_theirs = t.theirs;

  // The saver alone.
  std::vector<double> c;
  for (int i = 0; i < kRuns; ++i) {
    VMemStream rows(const_cast<uint8_t*>(page.data()), page.size());
    VMemStream out(nullptr, nullptr, nullptr, page.size() + 4096, 0);
    glib::BMPSave options;
    glib::PixmapSaveContext context;
    context.bitmap.width = kWidth;
    context.bitmap.height = kHeight;
    context.bitmap.bytes_per_line = 0;
    context.bitmap.format = glib::EFormat::kRgb24;
    context.rows = &rows;
    context.output = &out;
    context.save = &options;
    context.xDpi = context.yDpi = 300;
    const auto start = std::chrono::steady_clock::now();
    const glib::ERetcode rc = glib::SaveBMPPixmapData(&context);
    if (!rc.ok()) {
      std::fprintf(stderr, "bmp_write: SaveBMPPixmapData failed: %08X\n",
                   static_cast<unsigned>(rc.value()));
      return 1;
    }
    c.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double mb = static_cast<double>(page.size()) / 1e6;
  std::printf("bmp_write: A4 300 dpi 24-bit page (%dx%d), median of %d runs\n", kWidth, kHeight,
              kRuns);
  std::printf("  imgtool raw2img     %8.3f s\n", t_ours);
  std::printf("  convert bmp3:       %8.3f s\n", t_theirs);
  std::printf("  ratio ours/convert  %8.2f\n", t_ours / t_theirs);
  std::printf("  SaveBMPPixmapData   %8.1f MB/s\n", mb / tsl::bench::Median(c));
  return 0;
}

}  // namespace

// A failed allocation or string operation ends the run with a message, not an abort.
int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bmp_write: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "bmp_write: the run failed\n");
  }
  return 1;
}
