// PDF writing of A4 pages at 300 dpi (2480 x 3508), 20 pages made from a fixed seed:
//  - RGB pages, ours with Flate against img2pdf on the same pages as quality-75 JPEGs (which it
//    embeds unchanged);
//  - 1-bit text-like pages, ours with CCITT G4 against tiff2pdf on a 20-page G4 TIFF (whose
//    strips it passes through).
// Ours runs twice: all pages in one SavePDFImageData call, and the engine's road, page by page
// through SavePDFPixmapData (a new file, then appends). Prints times, ratios and file sizes.
// Usage: pdf_write [pages]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchRun.h"

namespace {

// The program draws pages into a new temporary folder, lets outside tools turn them into BMPs for
// pdftool and JPEGs or TIFFs for the reference writers, and then times three commands for each
// kind of page. All conversion is finished before the first timing. The file lists are built in
// page order, so both sides write the same pages in the same sequence. The folder is removed after
// the reports and also when the conversion fails.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// A linear congruential generator that relies on unsigned wrap-around at 32 bits. The low eight
// bits are dropped because they repeat after short periods. Seed 1000 gives the state 4003629569
// and returns 15639178.
struct Rng {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

// A photo-like page: gradients, a few flat blocks and a little noise.
bool WriteRgbPage(const std::string& path, int index) {
  Rng rng{static_cast<uint32_t>(1000 + index)};
  std::vector<uint8_t> p(size_t{kWidth} * kHeight * 3);
  // The ranges keep the 1000 x 1200 block inside the page: it ends at most at column 2199 and row
  // 3199. For page 0 the first draw gives bx = 15639178 % 1200 = 778.
  const int bx = static_cast<int>(rng.Next() % 1200), by = static_cast<int>(rng.Next() % 2000);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* px = &p[(size_t(y) * kWidth + x) * 3];
      const bool block = x >= bx && x < bx + 1000 && y >= by && y < by + 1200;
      // Drawn for every pixel, inside the block or not, so the sequence does not depend on where
      // the block lies.
      const uint32_t noise = rng.Next() & 7;
      px[0] = block ? 200 : static_cast<uint8_t>(x * 255 / kWidth);
      px[1] = block ? 40 : static_cast<uint8_t>(y * 255 / kHeight);
      // Blue ignores the block, so even the flat areas carry stripes and noise. The sum is at most
      // 127 + 7 = 134 and fits a byte.
      px[2] = static_cast<uint8_t>(((x + y + index * 50) & 255) / 2 + noise);
    }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  std::fprintf(f, "P6 %d %d 255\n", kWidth, kHeight);
  const bool ok = std::fwrite(p.data(), 1, p.size(), f) == p.size();
  // fclose stands first so that the file is closed even after a failed write. Its result counts
  // because buffered data may reach the disk only here.
  return std::fclose(f) == 0 && ok;
}

// A text-like page: lines of short black strokes on white.
bool WriteTextPage(const std::string& path, int index) {
  Rng rng{static_cast<uint32_t>(5000 + index)};
  const int stride = (kWidth + 7) / 8;
  // In a P4 file a 1 bit is black, so the zero fill makes a white page. Each row takes 310 bytes.
  std::vector<uint8_t> p(size_t(stride) * kHeight, 0);
  // Lines start at row 300 and then every 60 rows, the last at 3120.
  for (int line = 300; line + 40 < kHeight - 300; line += 60) {
    int x = 250;
    while (x < kWidth - 300) {
      // A word is 20 to 179 pixels wide and starts at column 2179 at the latest, so its last pixel
      // is at most 2357 and stays within the row.
      const int word = 20 + static_cast<int>(rng.Next() % 160);
      // The strokes come from a checkerboard of cells 7 pixels wide and 5 high, in which about one
      // dark pixel in four stays white. The random draw precedes the cell test, so it happens for
      // light cells too. The leftmost pixel is the highest bit of its byte.
      for (int y = line; y < line + 34; ++y)
        for (int i = x; i < x + word; ++i)
          if ((rng.Next() & 3) != 0 && ((i / 7 + y / 5) & 1) != 0)
            p[size_t(y) * stride + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      x += word + 25;
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  std::fprintf(f, "P4 %d %d\n", kWidth, kHeight);
  const bool ok = std::fwrite(p.data(), 1, p.size(), f) == p.size();
  return std::fclose(f) == 0 && ok;
}

// A missing tool counts as a failure too, because the shell then exits with a nonzero status.
bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Reads the file sizes itself, so the commands must have finished before the call. A file that is
// not there shows as -1 bytes. A ratio below 1 means that pdftool was faster.
void Report(const char* what,
            double ours,
            double spooled,
            double theirs,
            const char* reference,
            const std::string& ours_file,
            const std::string& spooled_file,
            const std::string& theirs_file) {
  std::printf("%s\n", what);
  std::printf("  pdftool (all pages)    %8.3f s  %10lld bytes\n", ours, FileSize(ours_file));
  std::printf("  pdftool --spooled      %8.3f s  %10lld bytes\n", spooled, FileSize(spooled_file));
  std::printf("  %-22s %8.3f s  %10lld bytes\n", reference, theirs, FileSize(theirs_file));
  std::printf("  ratio ours/ref         %8.2f (spooled %.2f)\n", ours / theirs, spooled / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which the range check then rejects.
  const int pages = argc > 1 ? std::atoi(argv[1]) : 20;
  if (pages < 1 || pages > 200) {
    std::fprintf(stderr, "pdf_write: pages must be 1..200\n");
    return 2;
  }
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/tsl_pdf_bench_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "pdf_write: no temporary directory\n");
    return 1;
  }
  const std::string dir = pattern;
  const std::string tool = tsl::bench::ToolDir() + "/pdftool";
  std::string rgb_bmps, jpegs, text_bmps, tiffs;
  bool ok = true;
  for (int i = 0; i < pages && ok; ++i) {
    // Counting from 100 keeps every number at three digits, up to 299 for 200 pages.
    const std::string n = dir + "/p" + std::to_string(100 + i);
    const std::string t = dir + "/t" + std::to_string(100 + i);
    ok = WriteRgbPage(n + ".ppm", i) && WriteTextPage(t + ".pbm", i) &&
         Run(tsl::bench::Concat("convert-im6.q16 ", n, ".ppm bmp3:", n, ".bmp")) &&
         Run(tsl::bench::Concat("cjpeg -quality 75 -outfile ", n, ".jpg ", n, ".ppm")) &&
         Run(tsl::bench::Concat("convert-im6.q16 ", t, ".pbm -type bilevel bmp3:", t, ".bmp")) &&
         Run(tsl::bench::Concat("convert-im6.q16 ", t, ".pbm -compress None ", t, ".tif"));
    rgb_bmps.append(" ").append(n).append(".bmp");
    jpegs.append(" ").append(n).append(".jpg");
    text_bmps.append(" ").append(t).append(".bmp");
    tiffs.append(" ").append(t).append(".tif");
    // Removed page by page, since one PPM alone takes about 26 MB.
    std::remove((n + ".ppm").c_str());
    std::remove((t + ".pbm").c_str());
  }
  ok = ok && Run("tiffcp -c g4" + tiffs + " " + dir + "/text.tif");
  if (!ok) {
    std::fprintf(stderr, "pdf_write: making the pages failed (convert-im6.q16, cjpeg, tiffcp)\n");
    Run("rm -rf " + dir);
    return 1;
  }
  std::printf("pdf_write: %d A4 pages at 300 dpi (%dx%d)\n", pages, kWidth, kHeight);
  const std::string o = dir + "/";
  // The timed commands are arguments, so all of them run before Report starts. Their order is up
  // to the compiler, which does no harm because each writes its own file.
  Report("RGB, Flate against img2pdf on JPEG pages",
         tsl::bench::TimedCommand(tool + " write " + o + "rgb.pdf" + rgb_bmps +
                                  " --filter flate --dpi 300"),
         tsl::bench::TimedCommand(tool + " write " + o + "rgb_s.pdf" + rgb_bmps +
                                  " --filter flate --dpi 300 --spooled"),
         tsl::bench::TimedCommand("img2pdf -o " + o + "rgb_ref.pdf" + jpegs), "img2pdf (JPEG)",
         o + "rgb.pdf", o + "rgb_s.pdf", o + "rgb_ref.pdf");
  Report("1-bit, CCITT G4 against tiff2pdf on a G4 TIFF",
         tsl::bench::TimedCommand(tool + " write " + o + "bw.pdf" + text_bmps +
                                  " --bits 1 --filter g4 --dpi 300"),
         tsl::bench::TimedCommand(tool + " write " + o + "bw_s.pdf" + text_bmps +
                                  " --bits 1 --filter g4 --dpi 300 --spooled"),
         tsl::bench::TimedCommand("tiff2pdf -o " + o + "bw_ref.pdf " + o + "text.tif"),
         "tiff2pdf (G4)", o + "bw.pdf", o + "bw_s.pdf", o + "bw_ref.pdf");
  Run("rm -rf " + dir);
  return 0;
}
