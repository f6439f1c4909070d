// TIFF reading of A4 pages at 300 dpi (2480 x 3508): RGB with LZW (with and without Predictor
// 2), Deflate and PackBits, and bilevel Group 4 and Group 3, each converted to an uncompressed TIFF
// by imgtool save against tiffcp -c none on the same file (median wall time of several runs each),
// with the ratios. With --pages DIR it only writes the two pages into DIR.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchTempDir.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kRuns = 5;

// A page of gradients with a little noise, as binary PPM (or PBM of a threshold of it).
bool WritePage(const std::string& path, bool bilevel) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  std::fprintf(f, "%s\n%d %d\n%s", bilevel ? "P4" : "P6", kWidth, kHeight, bilevel ? "" : "255\n");
  uint32_t noise = 12345;
  std::vector<uint8_t> row(bilevel ? (kWidth + 7) / 8 : size_t{kWidth} * 3);
  for (int y = 0; y < kHeight; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int v =
          (x * 255 / kWidth + y * 255 / kHeight) / 2 + static_cast<int>((noise >> 16) & 15);
      if (bilevel) {
        if (((x / 40 + y / 40) & 1) != 0 && v > 100)
          row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        row[size_t(x) * 3] = static_cast<uint8_t>(v);
        row[size_t(x) * 3 + 1] = static_cast<uint8_t>(255 - v);
        row[size_t(x) * 3 + 2] = static_cast<uint8_t>(x * 255 / kWidth);
      }
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --pages DIR only writes the two pages (page.ppm, page.pbm) into DIR, for scripts/bench.
  if (argc == 3 && std::string(argv[1]) == "--pages") {
    const std::string out = argv[2];
    return WritePage(out + "/page.ppm", false) && WritePage(out + "/page.pbm", true) ? 0 : 1;
  }
  const tsl::bench::BenchTempDir temp("tiff_read_bench");
  const std::string& dir = temp.path();
  if (dir.empty() || !WritePage(dir + "/page.ppm", false) || !WritePage(dir + "/page.pbm", true)) {
    std::fprintf(stderr, "imaging_tiff_read_bench: cannot write the pages\n");
    return 1;
  }
  struct Case {
    const char* name;
    const char* source;
    const char* compression;
  };
  const Case cases[] = {{"RGB LZW, Predictor 2", "page.ppm", "lzw:2"},
                        {"RGB LZW", "page.ppm", "lzw"},
                        {"RGB Deflate", "page.ppm", "zip"},
                        {"RGB PackBits", "page.ppm", "packbits"},
                        {"bilevel Group 4", "page.pbm", "g4"},
                        {"bilevel Group 3", "page.pbm", "g3"}};
  std::printf(
      "imaging_tiff_read_bench: A4 300 dpi pages (%dx%d) to uncompressed TIFF, median of "
      "%d runs\n",
      kWidth, kHeight, kRuns);
  for (const Case& c : cases) {
    const std::string in = tsl::bench::Concat(dir, "/", c.compression, ".tif");
    const std::string plain = dir + "/plain.tif";
    const std::string make =
        tsl::bench::Concat("pnmtotiff ", dir, "/", c.source, " > ", plain,
                           " 2>/dev/null && tiffcp -c ", c.compression, " ", plain, " ", in);
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "imaging_tiff_read_bench: cannot make %s\n", in.c_str());
      return 1;
    }
    // Like tiffcp, bilevel pages are written as 1-bit pages.
    const bool bilevel = std::string(c.source) == "page.pbm";
    const std::string ours =
        tsl::bench::Concat(tsl::bench::ToolDir(), "/imgtool save ", in, " ", dir,
                           "/ours.tif --tiff compression=1", bilevel ? " --bpp 1 --gray" : "");
    const std::string theirs = tsl::bench::Concat("tiffcp -c none ", in, " ", dir, "/theirs.tif");
    const tsl::bench::Pair t = tsl::bench::Interleaved(
        kRuns, [&] { return tsl::bench::TimedCommand(ours); },
        [&] { return tsl::bench::TimedCommand(theirs); });
    const double t_ours = t.ours;
    const double t_theirs = t.theirs;
    std::printf("  %-22s imgtool %7.3f s  tiffcp %7.3f s  ratio %6.2f\n", c.name, t_ours, t_theirs,
                t_ours / t_theirs);
  }
  return 0;
}
