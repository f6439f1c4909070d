// The calculator against ghostscript: programs of the calculator subset that end without an
// error leave the same numbers on the stack in both. ghostscript runs all of them in one
// process, each after "clear" with its inputs, and prints the stack with pstack (top first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/render/pscalc/PSCalc.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

struct Program {
  const char* inputs;
  const char* code;
};

// Integer overflow and integral reals such as 1.0 are left out: ghostscript makes reals of
// them, the calculator keeps 32-bit integers.
constexpr Program kPrograms[] = {
    {"0.5", "2 3 add"},
    {"0.5", "1.5 16#FF 8#17 2#1011 36#Z"},
    {"0", "90 sin 30 sin 0 cos 60 cos"},
    {"0", "0 1 atan 1 0 atan -1 0 atan 1 -1 atan 3 4 atan"},
    {"0", "7 2 div 7 2 idiv -7 2 mod 7 -2 mod -7 2 idiv"},
    {"0", "true true xor {1} {0} ifelse 8 -1 bitshift 1 3 bitshift -8 -1 bitshift"},
    {"0", "12 10 and 12 10 or 12 10 xor 5 not -1 not"},
    {"0", "2.5 round -2.5 round 2.3 ceiling -2.3 ceiling 2.7 floor -2.7 floor -2.7 truncate"},
    {"0", "3.7 cvi -3.7 cvi 3 cvr 5 neg -4.5 neg -3 abs -2.5 abs"},
    {"0", "2 10 exp 2 0.5 exp 100 log 1 ln 4 sqrt 2 sqrt"},
    {"0.25 0.75", "2 copy gt {exch} if 1 index sub"},
    {"1 2 3 4", "4 1 roll 3 -2 roll 2 index 1 copy"},
    {"0.3", "dup 0.5 lt {2 mul} {dup 0.75 gt {1 exch sub} {0.5 sub} ifelse} ifelse"},
    {"0.9", "dup 0.5 lt {2 mul} {dup 0.75 gt {1 exch sub} {0.5 sub} ifelse} ifelse"},
    {"0.2 0.4 0.6", "3 copy add add 3 div 4 1 roll pop pop pop"},
    {"0", "1 2 eq 1 1 eq and 2 1 gt or 3 3 ge 3 4 le 4 3 lt 5 5 ne {1} {0} ifelse"},
    {"0", "(ab) (abc) lt {1} {0} ifelse (b) (abc) gt {1} {0} ifelse (x) (x) eq {1} {0} ifelse"},
    {"0.6 0.2 0.1 0.3", "4 1 roll 3 index add 1 exch sub 4 1 roll pop pop"},
};

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    char* end = nullptr;
    const double v = std::strtod(line.c_str(), &end);
    if (end != line.c_str() && *end == '\0')
      out.push_back(v);
  }
  return out;
}

TEST(PSCalcOracle, AgreesWithGhostscript) {
  ASSERT_TRUE(tsl::testing::HasOracle("gs"));
  std::string script;
  for (const Program& p : kPrograms)
    script += std::string("clear ") + p.inputs + " { " + p.code +
              " } stopped { (ERROR) = } if pstack (==END==) =\n";
  const tsl::testing::ProgramResult gs =
      tsl::testing::RunProgram({"gs", "-q", "-dNODISPLAY", "-dBATCH", "-dSAFER", "-"}, script);
  ASSERT_EQ(gs.exit_code, 0) << gs.err;
  std::vector<std::string> blocks;
  std::string::size_type from = 0, at;
  while ((at = gs.out.find("==END==\n", from)) != std::string::npos) {
    blocks.push_back(gs.out.substr(from, at - from));
    from = at + 8;
  }
  ASSERT_EQ(blocks.size(), std::size(kPrograms)) << gs.out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Program& p = kPrograms[i];
    ASSERT_EQ(blocks[i].find("ERROR"), std::string::npos) << p.code;
    std::vector<double> want = Numbers(blocks[i]);
    std::reverse(want.begin(), want.end());  // pstack prints the top first
    gen::array<double> in, out;
    std::istringstream words(p.inputs);
    for (double v; words >> v;)
      in.Push(v);
    const std::string text = std::string(p.code) + " ";
    ASSERT_EQ(PSCalcRun(text.data(), text.size(), in, &out), 0) << p.code;
    ASSERT_EQ(out.Count(), want.size()) << p.code << "\n" << blocks[i];
    for (uint32_t k = 0; k < out.Count(); ++k) {
      // pstack prints six significant digits.
      EXPECT_NEAR(out[k], want[k], 1e-5 * std::max(1.0, std::fabs(want[k])))
          << p.code << " output " << k;
    }
  }
}

}  // namespace
}  // namespace pdf
