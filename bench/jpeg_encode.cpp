// JPEG encoding speed on an A4 page at 300 dpi (2480 x 3508 RGB): baseline q75 4:2:0 and
// progressive. Reports our Mpixel/s and the ratios against tjbench's compression speed and
// cjpeg's wall time on the same page (libjpeg-turbo-progs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchTempDir.h"
#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/Saver.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

const std::vector<uint8_t>& Page() {
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> p(size_t{kWidth} * kHeight * 3);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1103515245u + 12345u;
        uint8_t* px = &p[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3];
        px[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 61.0) * std::cos(y / 83.0));
        px[1] = static_cast<uint8_t>(x * 255 / kWidth);
        px[2] = static_cast<uint8_t>(((noise >> 16) & 7) + y * 200 / kHeight);
      }
    }
    return p;
  }();
  return page;
}

// The bench's private folder, made on first use and removed at exit.
const std::string& TempDir() {
  static const tsl::bench::BenchTempDir dir("jpeg_encode");
  return dir.path();
}

std::string PagePath() {
  static const std::string path = [] {
    if (TempDir().empty())
      return std::string();
    const std::string p = TempDir() + "/page.ppm";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (f != nullptr) {
      std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
      std::fwrite(Page().data(), 1, Page().size(), f);  // red, green, blue
      std::fclose(f);
    }
    return p;
  }();
  return path;
}

// tjbench's compression speed in Mpixel/s, 0 when it cannot be run.
double TjbenchMpixels(bool progressive) {
  const std::string command = "tjbench " + PagePath() + " 75 -subsamp 420" +
                              (progressive ? " -progressive" : "") +
                              " -benchtime 2 -quiet -nowrite 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return 0;
  }
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    out = buffer[0] != '\n' ? std::string(buffer) : out;
  }
  pclose(pipe);
  std::istringstream fields(out);
  std::string token;
  for (int i = 0; i < 7 && fields >> token; ++i) {
  }
  return std::atof(token.c_str());
}

// cjpeg's wall time in seconds for the page.
double CjpegSeconds(bool progressive) {
  const std::string command = "cjpeg -quality 75 -sample 2x2" +
                              std::string(progressive ? " -progressive" : "") + " " + PagePath() +
                              " > /dev/null 2>&1";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    return 0;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Encode(benchmark::State& state, int frame) {
  glib::Libjpeg::SourceImage source;
  source.pixels = Page().data();
  source.width = kWidth;
  source.height = kHeight;
  source.row_bytes = kWidth * 3;
  source.format = glib::EFormat::kRgb24;
  double seconds = 0;
  for (auto _ : state) {
    glib::Libjpeg::Saver saver;
    saver.frame_kind = frame;
    saver.sampling[0] = 0x22;
    saver.swap_channels = false;
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    const auto start = std::chrono::steady_clock::now();
    if (!saver.Save(source, nullptr, &out, glib::EFormat::kYCbCr24, false).ok()) {
      state.SkipWithError("save failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ours = double{kWidth} * kHeight * state.iterations() / seconds / 1e6;
  const bool progressive = frame == glib::Libjpeg::kFrameProgressive;
  state.counters["Mpixel/s"] = ours;
  const double tj = TjbenchMpixels(progressive);
  state.counters["tjbench_ratio"] = tj > 0 ? ours / tj : 0;
  const double cjpeg = CjpegSeconds(progressive);
  state.counters["cjpeg_time_ratio"] = cjpeg > 0 ? (seconds / state.iterations()) / cjpeg : 0;
}

void BM_BaselineQ75Subsampled(benchmark::State& state) {
  Encode(state, glib::Libjpeg::kFrameBaseline);
}
void BM_Progressive(benchmark::State& state) {
  Encode(state, glib::Libjpeg::kFrameProgressive);
}

BENCHMARK(BM_BaselineQ75Subsampled)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Progressive)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
