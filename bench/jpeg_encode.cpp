// JPEG encoding speed on an A4 page at 300 dpi (2480 x 3508 RGB): baseline q75 4:2:0 and
// progressive. Reports our Mpixel/s, our time over tjbench's (its compression alone, in its
// process, against our saver alone in ours) and the whole imgtool jpeg-save process over the
// whole cjpeg process on the same PPM file (libjpeg-turbo-progs). Either side failing ends the
// bench with exit code 1.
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
    std::string p = TempDir() + "/page.ppm";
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
  tsl::bench::Require(pclose(pipe) == 0, "tjbench");
  std::istringstream fields(out);
  std::string token;
  for (int i = 0; i < 7 && fields >> token; ++i) {
  }
  return std::atof(token.c_str());
}

// Medians of the whole imgtool jpeg-save process and the whole cjpeg process, interleaved,
// page file to JPEG file.
tsl::bench::Pair ProcessSeconds(bool progressive) {
  const std::string frame = progressive ? " -progressive" : "";
  const std::string cjpeg = "cjpeg -quality 75 -sample 2x2" + frame + " -outfile " + TempDir() +
                            "/theirs.jpg " + PagePath();
  const std::string ours = tsl::bench::ToolDir() + "/imgtool jpeg-save " + PagePath() + " " +
                           TempDir() + "/ours.jpg --quality 75 --sampling 22111100" +
                           (progressive ? " --frame progressive" : "");
  return tsl::bench::Interleaved(
      5, [&] { return tsl::bench::TimedCommand(ours); },
      [&] { return tsl::bench::TimedCommand(cjpeg); });
}

// Like tjbench, which compresses into one buffer of the worst-case size allocated before
// its timing, the encoder writes into a buffer allocated and touched once and reused by every
// iteration, so that growing a fresh output stream is not counted as encoding.
std::vector<uint8_t>& Sink() {
  static std::vector<uint8_t> buffer(size_t{kWidth} * kHeight * 4 + 65536, 0);
  return buffer;
}

void Encode(benchmark::State& state, int frame) {
  glib::Libjpeg::SourceImage source;
  source.pixels = Page().data();
  source.width = kWidth;
  source.height = kHeight;
  source.row_bytes = int64_t{kWidth} * 3;
  source.format = glib::EFormat::kRgb24;
  auto save = [&](VMemStream* out) {
    glib::Libjpeg::Saver saver;
    saver.frame_kind = frame;
    saver.sampling[0] = 0x22;
    saver.swap_channels = false;
    // A full sink would show as a write failure.
    return saver.Save(source, nullptr, out, glib::EFormat::kYCbCr24, false).ok() &&
           out->Tell() > 0 && out->Tell() < Sink().size();
  };
  {
    // One encode outside the timing, as tjbench warms up: the encoder's working memory has
    // then been touched once, and the timed runs measure encoding rather than page faults.
    VMemStream out(Sink().data(), Sink().size());
    tsl::bench::Require(save(&out), "our JPEG encode");
  }
  double seconds = 0;
  for (auto _ : state) {
    VMemStream out(Sink().data(), Sink().size());
    const auto start = std::chrono::steady_clock::now();
    tsl::bench::Require(save(&out), "our JPEG encode");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double ours = double{kWidth} * kHeight * state.iterations() / seconds / 1e6;
  const bool progressive = frame == glib::Libjpeg::kFrameProgressive;
  state.counters["Mpixel/s"] = ours;
  const double tj = TjbenchMpixels(progressive);
  tsl::bench::Require(tj > 0, "tjbench printed no speed");
  state.counters["tjbench_time_ratio"] = tj / ours;
  // Milliseconds per page of each side, for scripts/bench's table.
  state.counters["ours_ms"] = double{kWidth} * kHeight / ours / 1e3;
  state.counters["theirs_ms"] = double{kWidth} * kHeight / tj / 1e3;
  if (std::getenv("TSL_BENCH_IN_PROCESS_ONLY") == nullptr)
    state.counters["cjpeg_process_ratio"] = ProcessSeconds(progressive).ratio();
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
