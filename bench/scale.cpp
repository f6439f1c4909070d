// Smooth scaling of an A4 300-dpi page (2480 x 3508, 24- and 32-bit, made once from a fixed
// seed) to 50% (the resampler) and 200% (streaming bilinear), process against process:
// imgtool scale against ImageMagick's -resize, both reading the same BMP page and writing BMP.
// Prints the medians and our time over theirs (below 1 is faster); either side failing ends
// with exit code 1.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchTempDir.h"

namespace {

constexpr int32_t kWidth = 2480;
constexpr int32_t kHeight = 3508;
constexpr int kRuns = 5;

// Gradients with noise and dark strokes, so that neither a flat page nor pure noise is timed.
std::vector<uint8_t> MakePage(uint32_t bytes_pp) {
  std::mt19937 gen(2480);
  std::vector<uint8_t> page(size_t(kWidth) * kHeight * bytes_pp);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &page[(size_t(y) * kWidth + x) * bytes_pp];
      const bool stroke = (y / 40) % 3 == 0 && (x * 7 + y * 3) % 23 < 4;
      const uint32_t n = gen() & 15;
      p[0] = stroke ? 20 : static_cast<uint8_t>(x * 240 / kWidth + n);
      p[1] = stroke ? 20 : static_cast<uint8_t>(y * 240 / kHeight + n);
      p[2] = stroke ? 30 : static_cast<uint8_t>((x + y) * 240 / (kWidth + kHeight) + n);
      if (bytes_pp == 4) {
        p[3] = static_cast<uint8_t>(255 - n);
      }
    }
  }
  return page;
}

}  // namespace

int main() {
  const tsl::bench::BenchTempDir dir("scale_bench");
  tsl::bench::Require(!dir.path().empty(), "no temporary directory");
  const std::string imgtool = tsl::bench::ToolDir() + "/imgtool";
  std::printf("scale_bench: A4 300 dpi page, BMP to BMP, median of %d runs\n", kRuns);
  for (const uint32_t bytes_pp : {3u, 4u}) {
    // The page as BMP, made once and not timed.
    const std::string raw = dir.path() + "/page.raw";
    const std::string page = dir.path() + "/page.bmp";
    {
      const std::vector<uint8_t> rows = MakePage(bytes_pp);
      FILE* f = std::fopen(raw.c_str(), "wb");
      tsl::bench::Require(f != nullptr &&
                              std::fwrite(rows.data(), 1, rows.size(), f) == rows.size() &&
                              std::fclose(f) == 0,
                          "writing the raw page");
    }
    tsl::bench::TimedCommand(tsl::bench::Concat(
        imgtool, " raw2img --width ", std::to_string(kWidth), " --height ", std::to_string(kHeight),
        " --format ", std::to_string(bytes_pp * 8), " ", raw, " ", page));
    const char* name = bytes_pp == 3 ? "24-bit" : "32-bit";
    for (const int percent : {50, 200}) {
      const std::string size = tsl::bench::Concat(std::to_string(kWidth * percent / 100), "x",
                                                  std::to_string(kHeight * percent / 100));
      const std::string ours = tsl::bench::Concat(imgtool, " scale ", page, " ", dir.path(),
                                                  "/ours.bmp ", size, " >/dev/null");
      const std::string theirs = tsl::bench::Concat("convert-im6.q16 ", page, " -resize ", size,
                                                    "! ", dir.path(), "/theirs.bmp >/dev/null");
      const tsl::bench::Pair t = tsl::bench::Interleaved(
          kRuns, [&] { return tsl::bench::TimedCommand(ours); },
          [&] { return tsl::bench::TimedCommand(theirs); });
      std::printf("  %s %3d%%  imgtool %7.3f s  convert %7.3f s  ratio %6.2f\n", name, percent,
                  t.ours, t.theirs, t.ratio());
    }
  }
  return 0;
}
