// JBIG2 decoding of an A4 page at 300 dpi (the page of the JBIG bench) in three forms: an
// arithmetic generic region (template 0, typical prediction), an MMR generic region (tiffcp's
// G4 data) and a symbol dictionary with a text region. Each form is decoded by us and by
// jbig2dec in the same run; reports our time over theirs as "ratio".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pdf/render/BindRenderServices.h"
#include "pdf/render/jbig2/JBIG2Stream.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"

namespace {

using jbig2test::Bytes;
using jbig2test::Image;

std::string g_dir;
Image g_page;
struct Form {
  std::string page_path, globals_path;
  Bytes page, globals;
};
std::map<int, Form> g_forms;  // 0 generic, 1 MMR, 2 text

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

bool ReadPbm(const std::string& path, Image* out) {
  const Bytes file = jbig2test::ReadFile(path);
  int w = 0, h = 0, n = 0;
  if (std::sscanf(reinterpret_cast<const char*>(file.data()), "P4 %d %d%n", &w, &h, &n) != 2)
    return false;
  const size_t start = size_t(n) + 1, stride = (size_t(w) + 7) / 8;
  if (file.size() < start + stride * size_t(h))
    return false;
  *out = Image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out->set(x, y, (file[start + size_t(y) * stride + size_t(x) / 8] >> (7 - x % 8)) & 1);
  return true;
}

// The single strip of a classic little- or big-endian TIFF.
Bytes TiffStrip(const Bytes& t) {
  const bool le = t[0] == 'I';
  auto u16 = [&](size_t o) {
    return le ? uint32_t(t[o] | t[o + 1] << 8) : uint32_t(t[o] << 8 | t[o + 1]);
  };
  auto u32 = [&](size_t o) {
    return le ? uint32_t(t[o]) | uint32_t(t[o + 1]) << 8 | uint32_t(t[o + 2]) << 16 |
                    uint32_t(t[o + 3]) << 24
              : uint32_t(t[o]) << 24 | uint32_t(t[o + 1]) << 16 | uint32_t(t[o + 2]) << 8 |
                    uint32_t(t[o + 3]);
  };
  const size_t ifd = u32(4);
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + i * 12;
    const uint32_t value = u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8);
    if (u16(e) == 273)
      offset = value;
    if (u16(e) == 279)
      count = value;
  }
  return Bytes(t.begin() + offset, t.begin() + offset + count);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool MakeForms() {
  const char* tmp = std::getenv("TMPDIR");
  g_dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/tsl_jbig2_bench";
  const std::string pbm = g_dir + "/page.pbm";
  const std::string command =
      "mkdir -p " + g_dir +
      " && /usr/bin/convert -size 2480x3508 xc:white -fill black -pointsize 40"
      " -draw \"text 200,300 'Lorem ipsum dolor sit amet, consectetur adipiscing elit.'\""
      " -draw \"text 200,400 'Sed do eiusmod tempor incididunt ut labore et dolore.'\""
      " -draw \"rectangle 200,600 2200,700\" -draw \"circle 1240,1800 1240,1200\""
      " \\( -size 2000x800 gradient:white-black -ordered-dither o8x8 \\)"
      " -geometry +240+2500 -composite -monochrome " +
      pbm + " && pnmtotiff " + pbm + " > " + g_dir + "/a.tif && tiffcp -c g4 -r 100000 " + g_dir +
      "/a.tif " + g_dir + "/g4.tif";
  if (!Run(command) || !ReadPbm(pbm, &g_page))
    return false;
  const uint32_t w = uint32_t(g_page.w), h = uint32_t(g_page.h);
  const Bytes page_info = jbig2test::Segment(1, 48, {}, 1, jbig2test::PageInfo(w, h));
  jbig2test::GenericOptions o;
  o.tpgdon = true;
  g_forms[0].page =
      Cat({page_info,
           jbig2test::Segment(2, 38, {}, 1, jbig2test::GenericRegionData(g_page, 0, 0, 0, o))});
  Bytes mmr = jbig2test::RegionInfo(w, h, 0, 0, 0);
  mmr.push_back(1);
  const Bytes strip = TiffStrip(jbig2test::ReadFile(g_dir + "/g4.tif"));
  mmr.insert(mmr.end(), strip.begin(), strip.end());
  g_forms[1].page = Cat({page_info, jbig2test::Segment(2, 38, {}, 1, mmr)});
  // Symbols: the distinct non-blank 32 x 32 tiles of the page, placed where they occur.
  std::map<std::vector<uint8_t>, uint32_t> ids;
  std::vector<Image> symbols;
  std::vector<jbig2test::Instance> instances;
  for (int32_t ty = 0; ty + 32 <= g_page.h; ty += 32)
    for (int32_t tx = 0; tx + 32 <= g_page.w; tx += 32) {
      Image tile(32, 32);
      bool blank = true;
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          tile.set(x, y, g_page.at(tx + x, ty + y));
          blank = blank && !tile.at(x, y);
        }
      if (blank)
        continue;
      auto it = ids.emplace(tile.px, uint32_t(symbols.size())).first;
      if (it->second == symbols.size())
        symbols.push_back(tile);
      instances.push_back({it->second, tx, ty});
    }
  g_forms[2].globals = jbig2test::Segment(0, 0, {}, 0, jbig2test::SymbolDictData(symbols, 0));
  g_forms[2].page =
      Cat({page_info,
           jbig2test::Segment(2, 6, {0}, 1,
                              jbig2test::TextRegionData(w, h, 0, 0, 0, symbols, instances, {}))});
  for (auto& [kind, f] : g_forms) {
    f.page_path = g_dir + "/form" + std::to_string(kind) + ".jb2";
    jbig2test::WriteFile(f.page_path, f.page);
    f.globals_path = "/dev/null";
    if (!f.globals.empty()) {
      f.globals_path = g_dir + "/form" + std::to_string(kind) + ".glob";
      jbig2test::WriteFile(f.globals_path, f.globals);
    }
  }
  return true;
}

double OurSeconds(const Form& f) {
  const auto start = std::chrono::steady_clock::now();
  pdf::JBIG2Stream stream(f.page.data(), f.page.size(),
                          f.globals.empty() ? nullptr : f.globals.data(), f.globals.size());
  const pdf::JBIG2Bitmap* page = stream.page();
  if (page == nullptr || page->width() != g_page.w || page->height() != g_page.h)
    std::abort();
  benchmark::DoNotOptimize(page->data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TheirSeconds(const Form& f) {
  const std::string command =
      "jbig2dec -e -q -t pbm -o /dev/null " + f.globals_path + " " + f.page_path;
  const auto start = std::chrono::steady_clock::now();
  if (!Run(command))
    std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Jbig2DecodeA4(benchmark::State& state) {
  const Form& f = g_forms[int(state.range(0))];
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours += OurSeconds(f);
    state.PauseTiming();
    theirs += TheirSeconds(f);
    state.ResumeTiming();
  }
  state.counters["ratio"] = ours / theirs;
  state.counters["bytes"] = double(f.page.size() + f.globals.size());
}
// 0: arithmetic generic region, 1: MMR, 2: symbol dictionary and text region.
BENCHMARK(BM_Jbig2DecodeA4)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  pdf::BindRenderServices();
  if (!MakeForms()) {
    std::fprintf(stderr, "cannot make the test page\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
