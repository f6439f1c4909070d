// The PostScript calculator: a table of programs with their outputs and how each run ended,
// the limits, the diagnostics, and Type 4 functions evaluated through the PDF library.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/GenError.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/functions/Functions.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/BindRenderServices.h"
#include "pdf/render/pscalc/Evaluator.h"
#include "pdf/render/pscalc/PSCalc.h"
#include "tests/pdf/core/ParsedObject.h"
#include "tests/pdf/core/ProgramFolderTest.h"
#include "tests/pdf/core/TextTable.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using pdftest::ParsedObject;

using Values = std::vector<double>;

struct CalcRun {
  Values outputs;
  int result = 0;  // what ended the run (Evaluator::result)
  std::string diagnostic;
};

CalcRun Calc(const std::string& program, const Values& inputs = {0.5}) {
  gen::array<double> in;
  for (double v : inputs)
    in.Push(v);
  gen::array<double> out;
  CalcRun run;
  LibPSCalc::Evaluator evaluator(program, &run.diagnostic);
  evaluator.Evaluate(in, &out);
  run.result = evaluator.result();
  for (double v : out)
    run.outputs.push_back(v);
  return run;
}

constexpr int kLex = 100;  // result of a lexer error: 100 + its code
constexpr double kIntMin = -2147483648.0;

TEST(PSCalc, ProgramTable) {
  struct Case {
    const char* program;
    Values inputs;
    Values outputs;
    int result;
  } cases[] = {
      // Inputs stay below what the program pushes; booleans and other objects are no outputs.
      {"2 3 add ", {0.5}, {0.5, 5}, 0},
      {"true ", {0.25}, {0.25}, 0},
      {"pop (s) /n [1 2] {3} 7 ", {1}, {7}, 0},
      // Numbers: 1.0 is an integer (so the sum wraps), 1.5 a real, radix numbers.
      {"pop 1.0 2147483647 add ", {0}, {kIntMin}, 0},
      {"pop 1.5 2147483647 add ", {0}, {2147483648.5}, 0},
      {"pop 16#FF 2#1010 36#z 16#FFFFFFFF .5 -.5 5. ", {0}, {255, 10, 35, -1, 0.5, -0.5, 5}, 0},
      {"pop 1e+2 2.5E-1 ", {0}, {100, 0.25}, 0},
      {"pop 1 1e5 ", {0}, {1}, kLex + 5},
      {"pop 37#1 ", {0}, {}, kLex + 5},
      {"pop 8#9 ", {0}, {}, kLex + 5},
      {"pop -16#F ", {0}, {}, kLex + 5},
      {"pop 16#100000000 ", {0}, {}, kLex + 5},
      {"pop 1e+999 ", {0}, {}, kLex + 5},
      // Arithmetic.
      {"7 2 div ", {0}, {0, 3.5}, 0},
      {"pop 7 2 idiv -7 2 mod 7 -2 mod ", {0}, {3, -1, 1}, 0},
      {"pop 2147483647 1 add 65536 65536 mul -2147483648 1 sub ", {0}, {kIntMin, 0, 2147483647}, 0},
      {"pop -2147483648 neg -2147483648 abs -5 abs 2.5 neg ", {0}, {kIntMin, kIntMin, 5, -2.5}, 0},
      {"pop -2147483648 -1 idiv -2147483648 -1 mod ", {0}, {kIntMin, 0}, 0},
      {"pop 2.5 round -2.5 round 2.3 ceiling -2.3 floor -2.7 truncate 3 round ",
       {0},
       {3, -2, 3, -3, -2, 3},
       0},
      // Zero divisors, results outside the domain.
      {"1 0 div ", {2}, {2, 1, 0}, LibPSCalc::kUndefined},
      {"1 0.0 div ", {2}, {2, 1, 0}, LibPSCalc::kUndefined},
      {"1 0 idiv ", {2}, {2, 1, 0}, LibPSCalc::kUndefined},
      {"1 0 mod ", {2}, {2, 1, 0}, LibPSCalc::kUndefined},
      {"-1 sqrt ", {2}, {2, -1}, LibPSCalc::kUndefined},
      {"0 ln ", {2}, {2, 0}, LibPSCalc::kUndefined},
      {"-8 0.5 exp ", {2}, {2, -8, 0.5}, LibPSCalc::kUndefined},
      // Wrong kinds.
      {"1.5 idiv ", {3}, {3, 1.5}, LibPSCalc::kTypeCheck},
      {"true 1 add ", {3}, {3, 1}, LibPSCalc::kTypeCheck},
      {"(a) neg ", {3}, {3}, LibPSCalc::kTypeCheck},
      {"{1} if ", {3}, {3}, LibPSCalc::kTypeCheck},
      {"true 1 if ", {3}, {3, 1}, LibPSCalc::kError},
      {"{1} {2} ifelse ", {3}, {3}, LibPSCalc::kTypeCheck},
      {"(a) 1 eq ", {3}, {3, 1}, LibPSCalc::kTypeCheck},
      {"[1] [1] eq ", {3}, {3}, LibPSCalc::kTypeCheck},
      {"true bitshift ", {3}, {3}, LibPSCalc::kTypeCheck},
      {"/n cvi ", {3}, {3}, LibPSCalc::kTypeCheck},
      // Too few operands.
      {"pop add ", {1}, {}, LibPSCalc::kStackUnderflow},
      {"exch ", {1}, {1}, LibPSCalc::kStackUnderflow},
      {"3 copy ", {1}, {1}, LibPSCalc::kStackUnderflow},
      {"if ", {1}, {1}, LibPSCalc::kError},
      // Mathematics in degrees.
      {"pop 90 sin 0 cos 0 1 atan 1 0 atan -1 0 atan 2 10 exp 100 log 4 sqrt ",
       {0},
       {1, 1, 0, 90, 270, 1024, 2, 2},
       0},
      // Conversions.
      {"pop 3.7 cvi -3.7 cvi 1e+10 cvi (42abc) cvi (-2.5e+1x) cvr 3 cvr ",
       {0},
       {3, -3, kIntMin, 42, -25, 3},
       0},
      // Relations and logic; le and lt answer the negation of gt and ge.
      {"1 1.0 eq {1} {0} ifelse (ab) (abc) lt {1} {0} ifelse (\\377) (a) gt {1} {0} ifelse "
       "3 2 le {1} {0} ifelse ",
       {9},
       {9, 1, 1, 1, 0},
       0},
      {"true true xor {1} {0} ifelse 5 not 12 10 and 12 10 or 12 10 xor 3 true and ",
       {9},
       {9, 0, -6, 8, 14, 6, 3},
       0},
      {"pop 8 -1 bitshift 1 3 bitshift 1 31 bitshift 1 32 bitshift -8 -1 bitshift "
       "-8 -40 bitshift 8 -40 bitshift 1 1.9 bitshift ",
       {0},
       {4, 8, kIntMin, 0, -4, -1, 0, 2},
       0},
      // Stack operators.
      {"pop 1 2 3 3 1 roll ", {0}, {3, 1, 2}, 0},
      {"pop 1 2 3 3 -1 roll ", {0}, {2, 3, 1}, 0},
      {"pop 1 2 3 3 2147483647 roll ", {0}, {3, 1, 2}, 0},
      {"pop 1 2 3 0 5 roll ", {0}, {1, 2, 3}, 0},
      {"pop 1 2 2 copy 0 copy 3 index exch dup ", {0}, {1, 2, 1, 1, 2, 2}, 0},
      {"1 2 -1 copy ", {0}, {0, 1, 2}, LibPSCalc::kTypeCheck},
      // Strings: escapes, nesting and hexadecimal forms compare equal.
      {"(a\\)b\\(c) <61 29 622863> eq (x(y)z) <78287929 7a> eq and {1} {0} ifelse ",
       {0},
       {0, 1},
       0},
      {"(\\101\\n\\z) <410A7A> eq <4> <40> eq and {1} {0} ifelse ", {0}, {0, 1}, 0},
      // The end of the program: a comment, a stray closing delimiter, a last token with nothing
      // after it.
      {"1 % 2\n 3 ", {0}, {0, 1}, 0},
      {"1 ) 3 ", {0}, {0, 1}, 0},
      {"1 /(3) 4 ", {0}, {0, 1}, 0},
      {"2 3 add", {0}, {0, 2, 3}, 0},
      {"{ % a comment inside\n 1 } pop 4 ", {0}, {0, 4}, 0},
      // Lexer errors keep what ran before them.
      {"1 [1 } ", {0}, {0, 1}, kLex + 8},
      {"1 {1 2 ", {0}, {0, 1}, kLex + 1},
      {"1 <4G> ", {0}, {0, 1}, kLex + 0},
      // Unknown names.
      {"1 foo 2 ", {0}, {0, 1}, LibPSCalc::kError},
      {". ", {0}, {0}, LibPSCalc::kError},
  };
  for (const Case& c : cases) {
    const CalcRun run = Calc(c.program, c.inputs);
    EXPECT_EQ(run.result, c.result) << c.program << " " << run.diagnostic;
    ASSERT_EQ(run.outputs.size(), c.outputs.size()) << c.program << " " << run.diagnostic;
    for (size_t i = 0; i < c.outputs.size(); ++i)
      EXPECT_NEAR(run.outputs[i], c.outputs[i], 1e-9) << c.program << " output " << i;
  }
}

TEST(PSCalc, LengthLimitsOfTokens) {
  EXPECT_EQ(Calc(std::string(63, '1') + " ").result, 0);  // a real: too big for an integer
  EXPECT_EQ(Calc(std::string(64, '1') + " ").result, kLex + 4);
  EXPECT_EQ(Calc(std::string(1024, 'a') + " ").result, LibPSCalc::kError);  // unknown name
  EXPECT_EQ(Calc(std::string(1025, 'a') + " ").result, kLex + 2);
  EXPECT_EQ(Calc("(" + std::string(16382, 'a') + ") ").result, 0);
  EXPECT_EQ(Calc("(" + std::string(16383, 'a') + ") ").result, kLex + 3);
  EXPECT_EQ(Calc("<" + std::string(size_t{2} * 16383, 'a') + "> ").result, kLex + 3);
}

TEST(PSCalc, StackAndNestingLimits) {
  // The stack holds 1000 objects: the push beyond ends the run with what the stack holds.
  std::string dups;
  for (int i = 0; i < 1100; ++i)
    dups += "dup ";
  CalcRun run = Calc(dups);
  EXPECT_EQ(run.result, LibPSCalc::kError);
  EXPECT_EQ(run.outputs.size(), LibPSCalc::Evaluator::kMaxStack);
  // copy doubling the stack stops at the same limit.
  run = Calc("1 copy 2 copy 4 copy 8 copy 16 copy 32 copy 64 copy 128 copy 256 copy 512 copy ");
  EXPECT_EQ(run.result, LibPSCalc::kError);
  EXPECT_EQ(run.outputs.size(), 512u);
  // Procedures nest 100 deep in the text, not 101.
  const auto nested = [](int depth) {
    return "true " + std::string(static_cast<size_t>(depth), '{') + " 7 " +
           std::string(static_cast<size_t>(depth), '}') + " if ";
  };
  run = Calc(nested(100));
  EXPECT_EQ(run.result, 0);
  run = Calc(nested(101));
  EXPECT_EQ(run.result, kLex + 9);
  // A procedure that runs a copy of itself ends at the nesting limit, and one that runs itself
  // twice at each level at the step budget, both at once.
  run = Calc("{dup true exch if} dup true exch if ");
  EXPECT_EQ(run.result, LibPSCalc::kError);
  run = Calc("{dup dup true exch if true exch if} dup true exch if ");
  EXPECT_EQ(run.result, LibPSCalc::kError);
}

TEST(PSCalc, IndexAndRollOutsideTheStackFailTheCaller) {
  for (const char* program : {"5 index ", "-1 index ", "5 1 roll ", "-1 1 roll "}) {
    gen::array<double> in, out;
    in.Push(1);
    const std::string text = program;
    EXPECT_THROW(PSCalcRun(text.data(), text.size(), in, &out), gen::genlib_out_of_range)
        << program;
  }
}

TEST(PSCalc, RunAnswersAndDiagnostics) {
  gen::array<double> in, out;
  EXPECT_EQ(PSCalcRun(nullptr, 4, in, &out), 1);
  EXPECT_EQ(PSCalcRun("1 ", 0, in, &out), 1);
  EXPECT_EQ(PSCalcRun("1 ", 2, in, &out), 1);  // no inputs
  in.Push(2);
  out.Push(99);  // emptied first
  EXPECT_EQ(PSCalcRun("3 mul foo ", 10, in, &out), 0);
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0], 6);

  std::string diagnostic;
  const std::string div = "1 0 div ";
  EXPECT_EQ(PSCalcRunDiagnosed(div.data(), div.size(), in, &out, &diagnostic), 0);
  EXPECT_EQ(diagnostic, "div: Undefined [div ]");
  diagnostic.clear();
  const std::string lex = "1 1e5 ";
  PSCalcRunDiagnosed(lex.data(), lex.size(), in, &out, &diagnostic);
  EXPECT_EQ(diagnostic, "Lex: rc=5; pos=2 [1e5 ]");
  diagnostic.clear();
  const std::string unknown = "1 frob 2 ";
  PSCalcRunDiagnosed(unknown.data(), unknown.size(), in, &out, &diagnostic);
  EXPECT_EQ(diagnostic.rfind("Unknown cmd: \"frob\"", 0), 0u) << diagnostic;
  // An error inside a procedure names its operator first, then the if that ran it.
  diagnostic.clear();
  const std::string inner = "true {pop pop} if ";
  PSCalcRunDiagnosed(inner.data(), inner.size(), in, &out, &diagnostic);
  EXPECT_EQ(diagnostic.rfind("pop: stackunderflow [", 0), 0u) << diagnostic;
  EXPECT_NE(diagnostic.find("; if: stackunderflow ["), std::string::npos) << diagnostic;
}

// Type 4 functions through the PDF library once the render services are bound.
std::string Type4(const std::string& domain, const std::string& range, const std::string& code) {
  return "<< /FunctionType 4 /Domain [" + domain + "] /Range [" + range + "] /Length " +
         std::to_string(code.size()) + " >>\nstream\n" + code + "\nendstream";
}

TEST(PSCalc, Type4FunctionsEvaluate) {
  BindRenderServices();
  // Two inputs, clipped to the Domain; three outputs, clipped to the Range.
  ParsedObject f(Type4("0 1 0 1", "0 1 0 1 -1 1", "{ 2 copy add 3 1 roll 2 copy sub exch pop }"));
  SFuncObj* fn = TreatFuncDict(f.object);
  float in[2] = {0.25f, 2.0f};
  float out[3] = {};
  ASSERT_TRUE(fn->Eval(in, out));
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // 0.25 + 1 clipped
  EXPECT_FLOAT_EQ(out[1], 0.25f);
  EXPECT_FLOAT_EQ(out[2], -0.75f);  // 0.25 - 1
  uint8_t bytes[3] = {};
  in[0] = 0.5f;
  in[1] = 0.0f;
  ASSERT_TRUE(fn->EvalBytes(in, bytes));
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[1], 127);
  ReleaseObject(fn);

  // index outside the stack fails the evaluation rather than answering.
  ParsedObject bad(Type4("0 1", "0 1", "{ 4 index }"));
  fn = TreatFuncDict(bad.object);
  float x = 0.5f, y = 0;
  EXPECT_THROW(fn->Eval(&x, &y), gen::genlib_out_of_range);
  ReleaseObject(fn);
}

class PSCalcColorSpace : public pdftest::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    BindRenderServices();
  }
  pdftest::TextTable table_;
};

TEST_F(PSCalcColorSpace, SeparationWithAType4Tint) {
  // Tint t to RGB (t, 1 - t, t / 2) through a Type 4 tint transform held as object 5.
  const std::string code = "{ dup 1 exch sub 1 index 2 div }";
  table_.AddStream(5, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>",
                   pdftest::Bytes(code.begin(), code.end()));
  SPDFObject* value = table_.Parse("[/Separation /Spot /DeviceRGB 5 0 R]");
  TColorSpaceList list(&table_);
  TColorSpace* space = list.TreatColorSpaceRight(value, "CS", 2, true);
  ReleaseObject(value);
  ASSERT_NE(space, nullptr);
  const uint8_t tints[3] = {0, 255, 102};
  uint8_t bgr[9 + 8] = {};
  ConvertToBGR(*space, tints, bgr, 3, 2, 8);
  // t = 0: (0, 1, 0); t = 1: (1, 0, 0.5); t = 0.4: (0.4, 0.6, 0.2), as BGR bytes.
  const uint8_t expected[9] = {0, 255, 0, 127, 0, 255, 51, 153, 102};
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(bgr[i], expected[i], 1) << i;

  // Two colorants into gray: their mean, one evaluation a pixel.
  const std::string mean = "{ add 2 div }";
  table_.AddStream(6, "<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1] >>",
                   pdftest::Bytes(mean.begin(), mean.end()));
  value = table_.Parse("[/DeviceN [/A /B] /DeviceGray 6 0 R]");
  TColorSpace* devn = list.TreatColorSpaceRight(value, "CN", 2, true);
  ReleaseObject(value);
  ASSERT_NE(devn, nullptr);
  const uint8_t pairs[4] = {255, 255, 0, 102};
  uint8_t gray[6 + 8] = {};
  ConvertToBGR(*devn, pairs, gray, 2, 2, 8);
  EXPECT_NEAR(gray[0], 255, 1);
  EXPECT_NEAR(gray[3], 51, 1);
}

}  // namespace
}  // namespace pdf
