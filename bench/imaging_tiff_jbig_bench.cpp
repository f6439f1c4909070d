// JBIG decoding of an A4 page at 300 dpi (a sequential BIE made by pbmtojbg -q, and one with
// three differential layers made by pbmtojbg -d 3) against JBIG-KIT's decoder called in this
// process on the same bytes; reports our time over theirs as "ratio". Either side failing to
// decode the page ends the benchmark with exit code 1.
#include <benchmark/benchmark.h>
extern "C" {
#include <jbig.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/BenchRun.h"
#include "bench/BenchTempDir.h"
#include "imaging/base/VMemStream.h"
#include "imaging/tiff/JBIGDecoder.h"

namespace {

// One coded page: its bytes and its file.
struct Entity {
  std::string bie;
  std::string path;
};
Entity g_sequential;
Entity g_layered;

bool Load(Entity* entity) {
  std::ifstream in(entity->path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  entity->bie = buffer.str();
  return !entity->bie.empty();
}

bool MakePage() {
  static const tsl::bench::BenchTempDir temp("jbig_bench");
  const std::string& dir = temp.path();
  if (dir.empty()) {
    return false;
  }
  const std::string pbm = dir + "/page.pbm";
  g_sequential.path = dir + "/page.jbg";
  g_layered.path = dir + "/layered.jbg";
  // 2480 x 3508: A4 at 300 dpi, text lines and a halftone block.
  const std::string command =
      "/usr/bin/convert -size 2480x3508 xc:white -fill black -pointsize 40"
      " -draw \"text 200,300 'Lorem ipsum dolor sit amet, consectetur adipiscing elit.'\""
      " -draw \"text 200,400 'Sed do eiusmod tempor incididunt ut labore et dolore.'\""
      " -draw \"rectangle 200,600 2200,700\" -draw \"circle 1240,1800 1240,1200\""
      " \\( -size 2000x800 gradient:white-black -ordered-dither o8x8 \\)"
      " -geometry +240+2500 -composite -monochrome " +
      pbm + " && pbmtojbg -q " + pbm + " " + g_sequential.path + " && pbmtojbg -d 3 " + pbm + " " +
      g_layered.path;
  if (std::system(command.c_str()) != 0) {
    return false;
  }
  return Load(&g_sequential) && Load(&g_layered);
}

double DecodeSeconds(Entity& entity) {
  const auto start = std::chrono::steady_clock::now();
  VMemStream stream(entity.bie.data(), entity.bie.size());
  glib::JBIGDecoder decoder(&stream, nullptr);
  uint32_t w, h, p;
  uint32_t column, lines, layer_height;
  tsl::bench::Require(
      decoder.Decode(&w, &h, &p).ok() && !decoder.GetPartialInfo(&column, &lines, &layer_height),
      "our JBIG decode");
  benchmark::DoNotOptimize(decoder.GetPlane(0));
  return tsl::bench::SecondsSince(start);
}

// The whole BIE through jbg_dec_in, to the full-resolution plane.
double ReferenceSeconds(Entity& entity) {
  const auto start = std::chrono::steady_clock::now();
  jbg_dec_state state;
  jbg_dec_init(&state);
  size_t used = 0;
  const int rc = jbg_dec_in(&state, reinterpret_cast<unsigned char*>(entity.bie.data()),
                            entity.bie.size(), &used);
  const bool ok = rc == JBG_EOK && jbg_dec_getwidth(&state) == 2480 &&
                  jbg_dec_getheight(&state) == 3508 && jbg_dec_getimage(&state, 0) != nullptr;
  benchmark::DoNotOptimize(jbg_dec_getimage(&state, 0));
  jbg_dec_free(&state);
  tsl::bench::Require(ok, "JBIG-KIT decode");
  return tsl::bench::SecondsSince(start);
}

void Compare(benchmark::State& state, Entity& entity) {
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    ours += DecodeSeconds(entity);
    state.PauseTiming();
    theirs += ReferenceSeconds(entity);
    state.ResumeTiming();
  }
  state.counters["ratio"] = ours / theirs;
  state.counters["bytes"] = static_cast<double>(entity.bie.size());
}

void BM_JbigDecodeA4(benchmark::State& state) {
  Compare(state, g_sequential);
}
BENCHMARK(BM_JbigDecodeA4)->Unit(benchmark::kMillisecond)->Iterations(10);

// The layered page goes through JBIG-KIT inside our decoder.
void BM_JbigDecodeA4Layered(benchmark::State& state) {
  Compare(state, g_layered);
}
BENCHMARK(BM_JbigDecodeA4Layered)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (!MakePage()) {
    std::fprintf(stderr, "cannot make the test page\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
