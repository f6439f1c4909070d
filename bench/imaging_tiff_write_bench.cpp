// TIFF writing of an A4 page at 300 dpi (2480 x 3508) from memory: 24-bit LZW with Predictor
// 2 and 1-bit Group 4, against tiffcp -c lzw:2 and tiffcp -c g4 on the same uncompressed page,
// less a tiffcp -c none run (the reading and writing both sides share). Files go to tmpfs.
// Reports our time over the reference's as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchTempDir.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/tiff/write/Writer.h"

namespace {

// Writes a synthetic page through the TIFF writer and compares the time with tiffcp compressing
// the same page. The main function first sets the shared folder and fills the two pixel buffers,
// then writes both pages uncompressed as tiffcp's input. Each benchmark then encodes from those
// buffers in memory, so the globals must be ready before the benchmarks run.
constexpr uint32_t kWidth = 2480;
constexpr uint32_t kHeight = 3508;

std::string g_dir;
std::vector<uint8_t> g_rgb;
std::vector<uint8_t> g_bits;

// A page with text-like strokes, flat areas and a gradient.
void MakePage() {
  g_rgb.resize(size_t{kWidth} * kHeight * 3);
  g_bits.assign(size_t{(kWidth + 7) / 8} * kHeight, 0);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool ink = (y % 60 < 30 && (x * 7 + y * 3) % 23 < 5) || (y > 2500 && x % 97 < 3);
      uint8_t* p = &g_rgb[(size_t{y} * kWidth + x) * 3];
      // The gradient replaces ink in the colour page alone; the bilevel page still gets its
      // strokes in these rows.
      if (y > 2800) {
        p[0] = static_cast<uint8_t>(x * 255 / kWidth);
        p[1] = static_cast<uint8_t>(y & 0xFF);
        p[2] = 128;
      } else {
        p[0] = p[1] = p[2] = ink ? 0 : 255;
      }
      if (ink) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1 of its row.
        g_bits[size_t{y} * ((kWidth + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
}

// The clock covers opening the file, setting tags, writing rows and closing. A failed open or
// write aborts the process, so it cannot pass for a fast run.
double WriteSeconds(const std::string& path, uint32_t compression, bool color, uint32_t predictor) {
  const auto start = std::chrono::steady_clock::now();
  VStdioFileStream file;
  if (!file.Open(path.c_str(), "wb"))
    std::abort();
  glib::Libtiff::Writer writer(nullptr, &file, false, true, false, false, nullptr);
  if (!writer.Open())
    std::abort();
  const uint32_t samples = color ? 3 : 1;
  const uint32_t bits = color ? 8 : 1;
  writer.SetNumber(256, kWidth);
  writer.SetNumber(257, kHeight);
  const uint16_t bps[3] = {static_cast<uint16_t>(bits), static_cast<uint16_t>(bits),
                           static_cast<uint16_t>(bits)};
  // The length is in bytes, two per sample: 6 for colour, 2 for bilevel.
  writer.SetItem(258, 3, bps, uint64_t{2} * samples);
  writer.SetNumber(259, compression);
  // 2 is RGB; 0 means white is zero, matching the buffer where a set bit is ink.
  writer.SetNumber(262, color ? 2 : 0);
  writer.SetNumber(277, samples);
  writer.SetNumber(
      278, glib::Libtiff::ComputeRowsPerStrip(kWidth, kHeight, bits * samples, compression));
  writer.SetNumber(284, 1);
  // Without the tag, TIFF readers assume predictor 1, meaning none.
  if (predictor == 2)
    writer.SetNumber(317, 2);
  // Rounded up to whole bytes: 7440 for colour, 310 for bilevel.
  const size_t row_bytes = (size_t{kWidth} * bits * samples + 7) / 8;
  const std::vector<uint8_t>& pixels = color ? g_rgb : g_bits;
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < kHeight; ++y) {
    // WriteRow gets a scratch copy, so the shared page stays intact for later iterations whatever
    // happens to the row buffer.
    std::copy_n(pixels.data() + y * row_bytes, row_bytes, row.data());
    if (!writer.WriteRow(row.data()).ok())
      std::abort();
  }
  if (!writer.WriteDirectory().ok())
    std::abort();
  file.Close();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ToolSeconds(const std::string& args) {
  const std::string command = "tiffcp " + args;
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0)
    std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(benchmark::State& state, bool color) {
  const std::string source = g_dir + (color ? "/page24.tif" : "/page1.tif");
  const std::string out = g_dir + "/out.tif";
  const std::string method = color ? "lzw:2" : "g4";
  const std::string compressed = "-c " + method + " " + source + " " + out;
  const std::string uncompressed = "-c none " + source + " " + out;
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += WriteSeconds(out, color ? 5 : 4, color, color ? 2 : 1);
    state.PauseTiming();
    // Subtracting the uncompressed copy also cancels process startup: 0.30 s less 0.10 s would
    // count as 0.20 s. Timing is paused so that these runs stay out of the reported milliseconds.
    theirs += ToolSeconds(compressed) - ToolSeconds(uncompressed);
    state.ResumeTiming();
  }
  // A ratio of sums over the iterations, not a mean of per-iteration ratios.
  state.counters["ratio"] = ours / theirs;
}

void BM_Lzw24Predictor(benchmark::State& state) {
  Run(state, true);
}
void BM_G4Bilevel(benchmark::State& state) {
  Run(state, false);
}
BENCHMARK(BM_Lzw24Predictor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_G4Bilevel)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // Must outlive the benchmark runs, since g_dir holds just the path of this folder.
  const tsl::bench::BenchTempDir temp("tiff_write_bench", "/dev/shm");
  g_dir = temp.path();
  if (g_dir.empty())
    return 1;
  MakePage();
  WriteSeconds(g_dir + "/page24.tif", 1, true, 1);
  WriteSeconds(g_dir + "/page1.tif", 1, false, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
