// Colour reduction of an A4 300-dpi RGB page (2480 x 3508) to 256 colours, with and without
// error diffusion, process against process: imgtool raw2img --fast --bits 8 (the reducer's
// statistics pass, palette and mapping, written as BMP) against ImageMagick's -colors 256 with
// -dither FloydSteinberg and -dither None, both reading the same raw rows and writing BMP.
// Prints the medians and our time over theirs; either side failing ends with exit code 1.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchTempDir.h"

namespace {

constexpr int32_t kWidth = 2480;
constexpr int32_t kHeight = 3508;
constexpr int kRuns = 5;

// A page-like picture: smooth gradients with text-like dark strokes.
std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> page(size_t(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &page[(size_t(y) * kWidth + x) * 3];
      const bool stroke = (y / 40) % 3 == 0 && (x * 7 + y * 3) % 23 < 4;
      p[0] = stroke ? 20 : static_cast<uint8_t>(x * 255 / kWidth);
      p[1] = stroke ? 20 : static_cast<uint8_t>(y * 255 / kHeight);
      p[2] = stroke ? 30 : static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight));
    }
  }
  return page;
}

}  // namespace

int main() {
  const tsl::bench::BenchTempDir dir("color_reduce");
  tsl::bench::Require(!dir.path().empty(), "no temporary directory");
  const std::string raw = dir.path() + "/page.raw";
  {
    const std::vector<uint8_t> page = MakePage();
    FILE* f = std::fopen(raw.c_str(), "wb");
    tsl::bench::Require(f != nullptr &&
                            std::fwrite(page.data(), 1, page.size(), f) == page.size() &&
                            std::fclose(f) == 0,
                        "writing the raw page");
  }
  const std::string ours = tsl::bench::ToolDir() + "/imgtool raw2img --width " +
                           std::to_string(kWidth) + " --height " + std::to_string(kHeight) +
                           " --format 24 --fast --bits 8 ";
  const std::string theirs = "convert-im6.q16 -size " + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight) + " -depth 8 bgr:" + raw + " -dither ";
  std::printf("color_reduce: A4 300 dpi RGB page to 256 colours, median of %d runs\n", kRuns);
  for (const bool dither : {true, false}) {
    const std::string ours_command =
        tsl::bench::Concat(ours, dither ? "" : "--no-dither ", raw, " ", dir.path(), "/ours.bmp");
    const std::string theirs_command = theirs + (dither ? "FloydSteinberg" : "None") +
                                       " -colors 256 " + dir.path() + "/theirs.bmp";
    const tsl::bench::Pair t = tsl::bench::Interleaved(
        kRuns, [&] { return tsl::bench::TimedCommand(ours_command); },
        [&] { return tsl::bench::TimedCommand(theirs_command); });
    std::printf("  %-10s imgtool %7.3f s  convert %7.3f s  ratio %6.2f\n",
                dither ? "diffusion" : "plain", t.ours, t.theirs, t.ratio());
  }
  return 0;
}
