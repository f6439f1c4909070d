// JPEG decoding speed on an A4 page at 300 dpi (2480 x 3508 RGB) that cjpeg wrote: baseline
// q75 4:2:0 and progressive. Reports our Mpixel/s, our time over tjbench's (its decompression
// alone, in its process, against our loader alone in ours) and the whole imgtool jpeg-load
// process over the whole djpeg process on the same file (libjpeg-turbo-progs). Either side
// failing ends the bench with exit code 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchTempDir.h"
#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Loader.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// The bench's private folder, made on first use and removed at exit.
const std::string& TempDir() {
  static const tsl::bench::BenchTempDir dir("jpeg_decode");
  return dir.path();
}

std::string WritePage() {
  if (TempDir().empty())
    return {};
  std::string path = TempDir() + "/page.ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return {};
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<uint8_t> row(size_t{kWidth} * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      row[size_t(x) * 3] =
          static_cast<uint8_t>(128 + 100 * std::sin(x / 61.0) * std::cos(y / 83.0));
      row[x * 3 + 1] = static_cast<uint8_t>(x * 255 / kWidth);
      row[x * 3 + 2] = static_cast<uint8_t>(((noise >> 16) & 7) + y * 200 / kHeight);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return path;
}

// The page as a JPEG file written by cjpeg; empty when cjpeg cannot be run.
std::string JpegPath(bool progressive) {
  static const std::string page = WritePage();
  if (page.empty())
    return {};
  const std::string path = TempDir() + (progressive ? "/page_p.jpg" : "/page.jpg");
  const std::string command = "cjpeg -quality 75 -sample 2x2" +
                              std::string(progressive ? " -progressive" : "") + " -outfile " +
                              path + " " + page + " 2>/dev/null";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// tjbench's decompression speed in Mpixel/s, 0 when it cannot be run.
double TjbenchMpixels(const std::string& jpeg) {
  const std::string command = "tjbench " + jpeg + " -benchtime 2 -quiet 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return 0;
  std::string last;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    if (buffer[0] != '\n')
      last = buffer;
  }
  tsl::bench::Require(pclose(pipe) == 0, "tjbench");
  // "BGR (TD) YCbCr 4:2:0 W H N/A N/A DECOMP"
  std::istringstream fields(last);
  std::string token;
  std::string value;
  while (fields >> token)
    value = token;
  return std::atof(value.c_str());
}

// Medians of the whole imgtool jpeg-load process and the whole djpeg process, interleaved,
// JPEG file to PPM file.
tsl::bench::Pair ProcessSeconds(const std::string& jpeg) {
  const std::string dir = jpeg.substr(0, jpeg.rfind('/'));
  const std::string djpeg = "djpeg -outfile " + dir + "/theirs.ppm " + jpeg;
  const std::string ours =
      tsl::bench::ToolDir() + "/imgtool jpeg-load " + jpeg + " " + dir + "/ours.ppm >/dev/null";
  return tsl::bench::Interleaved(
      5, [&] { return tsl::bench::TimedCommand(ours); },
      [&] { return tsl::bench::TimedCommand(djpeg); });
}

// Like tjbench, the output buffer is allocated once and reused by every iteration, so that
// the first touch of fresh pages (expensive under virtualisation) is not counted as decoding.
std::vector<uint8_t>& Reused() {
  static std::vector<uint8_t> buffer;
  return buffer;
}

uint8_t* Allocate(int32_t width, int32_t height, uint32_t bits, bool aligned) {
  uint64_t row = (uint64_t{static_cast<uint32_t>(width)} * bits + 7) / 8;
  if (aligned)
    row = (row + 3) & ~uint64_t{3};
  const uint64_t size = row * static_cast<uint32_t>(height) + 1;
  if (Reused().size() < size)
    Reused().resize(size);
  return Reused().data();
}

void Release(uint8_t* /*raster*/) {}

void Decode(benchmark::State& state, bool progressive) {
  const std::string jpeg = JpegPath(progressive);
  tsl::bench::Require(!jpeg.empty(), "making the JPEG file with cjpeg");
  std::vector<uint8_t> bytes = ReadAll(jpeg);
  Reused().resize(size_t{kWidth} * kHeight * 4 + 1);  // touched once, outside the timing
  {
    // One decode outside the timing, as tjbench warms up: the decoder's working memory is
    // then touched too, and the timed runs measure decoding rather than page faults.
    VMemStream input(bytes.data(), bytes.size());
    glib::Libjpeg::Loader loader(&input, Allocate, Release);
    glib::CoreBitmap header;
    header.bytes_per_line = -1;
    tsl::bench::Require(loader.DecodeImage(&header) == glib::kRCOK, "our JPEG decode");
  }
  double seconds = 0;
  for (auto _ : state) {
    VMemStream input(bytes.data(), bytes.size());
    glib::Libjpeg::Loader loader(&input, Allocate, Release);
    glib::CoreBitmap header;
    header.bytes_per_line = -1;
    const auto start = std::chrono::steady_clock::now();
    const glib::ERetcode rc = loader.DecodeImage(&header);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Release(header.pixels);
    tsl::bench::Require(rc == glib::kRCOK, "our JPEG decode");
  }
  const double ours = double{kWidth} * kHeight * state.iterations() / seconds / 1e6;
  state.counters["Mpixel/s"] = ours;
  const double tj = TjbenchMpixels(jpeg);
  tsl::bench::Require(tj > 0, "tjbench printed no speed");
  state.counters["tjbench_time_ratio"] = tj / ours;
  // Milliseconds per page of each side, for scripts/bench's table.
  state.counters["ours_ms"] = double{kWidth} * kHeight / ours / 1e3;
  state.counters["theirs_ms"] = double{kWidth} * kHeight / tj / 1e3;
  if (std::getenv("TSL_BENCH_IN_PROCESS_ONLY") == nullptr)
    state.counters["djpeg_process_ratio"] = ProcessSeconds(jpeg).ratio();
}

void BM_BaselineQ75Subsampled(benchmark::State& state) {
  Decode(state, false);
}
void BM_Progressive(benchmark::State& state) {
  Decode(state, true);
}

BENCHMARK(BM_BaselineQ75Subsampled)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Progressive)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
