#include "tests/pdf/render/Jbig2Oracle.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdlib>
#include <vector>

#include "tests/support/Testing.h"

namespace jbig2test {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Page(uint32_t w, uint32_t h, int default_pixel, int op) {
  return Segment(1, 48, {}, 1, PageInfo(w, h, default_pixel, op));
}

namespace {

std::string Pdftool() {
  return tsl::testing::BuiltFile("pdftool");
}

}  // namespace

void ExpectSameAsReference(const Bytes& page,
                           const Bytes& globals,
                           const std::string& what,
                           Bytes* reference) {
  ASSERT_TRUE(tsl::testing::HasOracle("jbig2dec"));
  tsl::testing::TempDir dir;
  const std::string page_path = dir.File("page.jb2"), globals_path = dir.File("globals.jb2");
  ASSERT_TRUE(WriteFile(page_path, page));
  std::vector<std::string> ref = {"jbig2dec", "-e", "-q", "-t", "pbm", "-o", dir.File("ref.pbm")};
  std::vector<std::string> ours = {Pdftool(), "jbig2", page_path, dir.File("ours.pbm")};
  if (globals.empty()) {
    ref.emplace_back("/dev/null");
  } else {
    ASSERT_TRUE(WriteFile(globals_path, globals));
    ref.push_back(globals_path);
    ours.emplace_back("--globals");
    ours.push_back(globals_path);
  }
  ref.push_back(page_path);
  tsl::testing::RunProgram(ref);  // its exit code says nothing about dropped segments
  const tsl::testing::ProgramResult r = tsl::testing::RunProgram(ours);
  ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
  const Bytes want = ReadFile(dir.File("ref.pbm"));
  const Bytes got = ReadFile(dir.File("ours.pbm"));
  ASSERT_GT(want.size(), 10u) << what << ": jbig2dec wrote no page";
  EXPECT_TRUE(want == got) << what << ": the pages differ";
  if (reference != nullptr)
    *reference = want;
}

size_t BlackPixels(const Bytes& pbm) {
  // The header is three lines: P4, the width and height.
  size_t at = 0;
  for (int lines = 0; lines < 2 && at < pbm.size(); ++at)
    if (pbm[at] == '\n')
      ++lines;
  size_t n = 0;
  for (; at < pbm.size(); ++at)
    n += std::bitset<8>(pbm[at]).count();
  return n;
}

}  // namespace jbig2test
