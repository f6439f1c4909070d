// JBIG2 decoding, our side of the JBIG2 row of scripts/bench, which runs this program and
// jbig2dec as processes on the same files and checks that both write the same page.
//   pdf_jbig2_bench --make FOLDER   writes an A4 page at 300 dpi in three forms: form0.jb2 (an
//                                   arithmetic generic region, template 0, typical prediction),
//                                   form1.jb2 (an MMR generic region: tiffcp's G4 data) and
//                                   form2.jb2 with form2.glob (a symbol dictionary and a text
//                                   region), made with the tests' small encoder
//   pdf_jbig2_bench --decode PAGE GLOBALS OUT   decodes PAGE (GLOBALS: its global segments, or
//                                   /dev/null) and writes the page as a PBM to OUT
// The decoder is used directly, as jbig2dec uses its library: the program binds none of the
// renderer's services and loads only the shared libraries the decoder needs, so that process
// start costs the same on both sides of the row.
// Exit codes: 0 done, 1 failed, 2 wrong arguments.
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "pdf/render/jbig2/JBIG2Stream.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"

namespace {

using jbig2test::Bytes;
using jbig2test::Image;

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

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Form {
  Bytes page, globals;
};

bool MakeForms(const std::string& g_dir) {
  const std::string pbm = g_dir + "/page.pbm";
  Image g_page;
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
  std::map<int, Form> g_forms;  // 0 generic, 1 MMR, 2 text
  jbig2test::GenericOptions o;
  o.tpgdon = true;
  g_forms[0].page =
      Cat({page_info,
           jbig2test::Segment(2, 38, {}, 1, jbig2test::GenericRegionData(g_page, 0, 0, 0, o))});
  Bytes mmr = jbig2test::RegionInfo(w, h, 0, 0, 0);
  mmr.push_back(1);
  const Bytes strip = jbig2test::TiffStrip(jbig2test::ReadFile(g_dir + "/g4.tif"));
  if (strip.empty())
    return false;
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
  for (const auto& [kind, f] : g_forms) {
    const std::string name = g_dir + "/form" + std::to_string(kind);
    if (!jbig2test::WriteFile(name + ".jb2", f.page) ||
        (!f.globals.empty() && !jbig2test::WriteFile(name + ".glob", f.globals)))
      return false;
  }
  return true;
}

// The whole file in one read (the tests' reader takes a byte at a time), or empty.
Bytes Slurp(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return out;
  uint8_t buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// Our decode of one form, written as a PBM (1 = black), as jbig2dec -t pbm writes it.
bool Decode(const std::string& page_path, const std::string& globals_path, const std::string& out) {
  const Bytes page = Slurp(page_path);
  const Bytes globals = Slurp(globals_path);
  if (page.empty()) {
    std::fprintf(stderr, "pdf_jbig2_bench: cannot read %s\n", page_path.c_str());
    return false;
  }
  try {
    pdf::JBIG2Stream stream(page.data(), page.size(), globals.empty() ? nullptr : globals.data(),
                            globals.size());
    const pdf::JBIG2Bitmap* bitmap = stream.page();
    if (bitmap == nullptr) {
      std::fprintf(stderr, "pdf_jbig2_bench: %s holds no page\n", page_path.c_str());
      return false;
    }
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr)
      return false;
    const size_t stride = (size_t(bitmap->width()) + 7) / 8;
    bool ok = std::fprintf(f, "P4\n%d %d\n", bitmap->width(), bitmap->height()) > 0;
    for (int32_t y = 0; y < bitmap->height() && ok; ++y)
      ok = std::fwrite(bitmap->row(y), 1, stride, f) == stride;
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
      std::fprintf(stderr, "pdf_jbig2_bench: cannot write %s\n", out.c_str());
    return ok;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdf_jbig2_bench: %s: %s\n", page_path.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "pdf_jbig2_bench: %s: decoding failed\n", page_path.c_str());
  }
  return false;
}

constexpr char kUsage[] =
    "usage: pdf_jbig2_bench --make FOLDER\n"
    "       pdf_jbig2_bench --decode PAGE GLOBALS OUT\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--make") {
    if (MakeForms(args[1]))
      return 0;
    std::fprintf(stderr, "pdf_jbig2_bench: cannot make the forms in %s\n", args[1].c_str());
    return 1;
  }
  if (args.size() == 4 && args[0] == "--decode")
    return Decode(args[1], args[2], args[3]) ? 0 : 1;
  std::fputs(kUsage, stderr);
  return 2;
}
