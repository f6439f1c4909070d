// The five demosaicing methods on a 12 MP synthetic Bayer buffer (4000 x 3000). No outside
// tool demosaics the same buffer, so each method is reported against our bilinear pass as
// "vs_bilinear".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/BenchRun.h"
#include "bench/BenchmarkRuns.h"
#include "imaging/tiff/camera/RawDeveloper.h"

namespace {

using glib::Libtiff::CfaColor;
using glib::Libtiff::DevelopRequest;
using glib::Libtiff::RawDeveloper;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr uint32_t kFilters = 0x94949494;

const std::vector<uint16_t>& Mosaic() {
  static const std::vector<uint16_t> raw = [] {
    std::vector<uint16_t> buf(size_t{kWidth} * kHeight * 4, 0);
    uint32_t seed = 1;
    for (int r = 0; r < kHeight; ++r) {
      for (int c = 0; c < kWidth; ++c) {
        seed = seed * 1664525 + 1013904223;
        // Smooth gradients, a few edges and a little noise.
        const int base = ((r / 300 + c / 400) & 1 ? 30000 : 9000) + (r * 7 + c * 3) % 4000;
        buf[(size_t{static_cast<uint32_t>(r)} * kWidth + c) * 4 + CfaColor(kFilters, r, c)] =
            static_cast<uint16_t>(base + (seed >> 22));
      }
    }
    return buf;
  }();
  return raw;
}

double Run(int method) {
  std::vector<uint16_t> work = Mosaic();
  RawDeveloper dev(nullptr, nullptr);
  DevelopRequest req;
  req.buffer = work.data();
  req.width = kWidth;
  req.height = kHeight;
  req.filters = kFilters;
  req.method = method;
  const auto start = std::chrono::steady_clock::now();
  tsl::bench::Require(dev.Develop(req).ok(), "demosaic");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double BilinearSeconds() {
  static const double seconds = Run(0);
  return seconds;
}

void BM_Demosaic(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  tsl::bench::TimeRunsAgainst(
      state, "vs_bilinear", [&] { return Run(method); }, BilinearSeconds);
}

BENCHMARK(BM_Demosaic)
    ->ArgName("method")
    ->DenseRange(0, 4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
