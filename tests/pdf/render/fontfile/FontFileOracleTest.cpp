// The fonts pdftool fontfile builds, judged by fontTools, fontconfig and the OpenType
// sanitiser; our CFF tables against fontTools' lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/render/fontfile/CffPrimitives.h"
#include "tests/pdf/render/FixtureScript.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::RunProgram;

std::string Pdftool() {
  return tsl::testing::BuiltFile("pdftool");
}

std::string Script() {
  return tsl::testing::TestDataPath("pdf/fontfile/font_oracle.py");
}

// Runs the fontTools script; its output when it succeeded, else a failure.
std::string Oracle(const std::vector<std::string>& args) {
  // The first argument is the script's subcommand; file paths and options follow it.
  std::vector<std::string> argv = {tsl::testing::OraclePython(), Script()};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsl::testing::ProgramResult r = RunProgram(argv);
  // ASSERT macros need a void function, so a failed run is recorded here and the caller still gets
  // whatever was printed. The test fails even when the caller's own comparison happens to hold, as
  // with two empty outputs.
  EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.out << r.err;
  return r.out;
}

// The arguments are the program kind, the input, the output and then options. At least two are
// needed, since a failure is reported with args[1], the input path.
void Build(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Pdftool(), "fontfile"};
  argv.insert(argv.end(), args.begin(), args.end());
  const tsl::testing::ProgramResult r = RunProgram(argv);
  ASSERT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
}

// The family and full name fontconfig reads from a font.
std::string FcNames(const std::string& path) {
  // The vertical bar separates the two names, so the callers can compare both in a single string.
  const tsl::testing::ProgramResult r =
      RunProgram({"fc-scan", "--format", "%{family}|%{fullname}\n", path});
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

void ExpectSanitised(const std::string& path) {
  // A machine without the sanitiser fails the test instead of skipping the check. The sanitised
  // copy goes to /dev/null because only the exit code matters.
  ASSERT_TRUE(tsl::testing::HasOracle("ots-sanitize"));
  const tsl::testing::ProgramResult r = RunProgram({"ots-sanitize", path, "/dev/null"});
  EXPECT_EQ(r.exit_code, 0) << path << ": " << r.out << r.err;
}

// The directory constants end in a slash because file names are appended to them directly.
const char kUrw[] = "/usr/share/fonts/type1/urw-base35/";
const char kUrwPfb[] = "/usr/share/fonts/X11/Type1/";
const char kUrwOtf[] = "/usr/share/fonts/opentype/urw-base35/";
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(FontFileOracle, Type1ProgramsConvert) {
  tsl::testing::TempDir dir;
  const std::string inputs[] = {
      std::string(kUrw) + "D050000L.t1", std::string(kUrw) + "StandardSymbolsPS.t1",
      std::string(kUrwPfb) + "D050000L.pfb", std::string(kUrwPfb) + "StandardSymbolsPS.pfb",
      "/usr/share/groff/current/font/devps/freeeuro.pfa"};
  int i = 0;
  for (const std::string& in : inputs) {
    const std::string out = dir.File("t1-" + std::to_string(i++) + ".otf");
    // The counter was already advanced for the output name, so t1-0.otf holds ABCDEF+Converted1.
    // Each input gets its own font name, and fontconfig must report exactly that one.
    const std::string name = "ABCDEF+Converted" + std::to_string(i);
    Build({"type1", in, out, "--name", name, "--family", "Converted"});
    EXPECT_EQ(Oracle({"check", out}), "ok\n") << in;
    // Only the leading "ok " is compared, because the script prints more after it.
    EXPECT_EQ(Oracle({"type1", in, out}).substr(0, 3), "ok ") << in;
    EXPECT_EQ(FcNames(out), "Converted|" + name + "\n") << in;
  }
}

TEST(FontFileOracle, CffProgramsRepack) {
  tsl::testing::TempDir dir;
  for (const char* face : {"NimbusSans-Regular", "StandardSymbolsPS"}) {
    const std::string source = std::string(kUrwOtf) + face + ".otf";
    const std::string cff = dir.File(std::string(face) + ".cff");
    const std::string out = dir.File(std::string(face) + ".otf");
    // The builder is fed a bare CFF program, so the table is first taken out of its OpenType file.
    EXPECT_EQ(Oracle({"extract", source, cff}), "ok\n");
    // The number before the colon is the first code and the widths follow in code order: code 32
    // gets 278, code 33 also 278 and code 34 gets 355.
    Build({"cff", cff, out, "--name", std::string("XYZABC+") + face, "--family", face, "--widths",
           "32:278,278,355"});
    EXPECT_EQ(Oracle({"check", out}), "ok\n") << face;
    // Every source glyph is kept.
    EXPECT_EQ(Oracle({"cffglyphs", out}), Oracle({"cffglyphs", source})) << face;
    EXPECT_EQ(FcNames(out), std::string(face) + "|XYZABC+" + face + "\n");
    ExpectSanitised(out);
  }
}

// A CID-keyed program whose glyphs sit in the local subroutines of two Font DICTs with their
// own width defaults: every glyph of the rebuilt font draws what fontTools draws from the
// source.
TEST(FontFileOracle, CidKeyedProgramsKeepEachFontDictsSubroutines) {
  tsl::testing::TempDir dir;
  // A fatal failure inside a helper only ends that helper. This wrapper stops the test as well,
  // before it goes looking for a fixture that was not made.
  ASSERT_NO_FATAL_FAILURE(
      rendertest::RunFixtureScript("make-pdf-font-fixtures", {dir.path(), "--composite"}));
  const std::string cff = dir.File("cid-keyed.cff");
  const std::string out = dir.File("cid-keyed.otf");
  // No --widths option is passed, unlike in the other CFF test, so the widths have to come from
  // the program and its Font DICTs.
  Build({"cff", cff, out, "--name", "ABCDEF+Keyed", "--family", "Keyed"});
  EXPECT_EQ(Oracle({"check", out}), "ok\n");
  EXPECT_EQ(Oracle({"cidcff", cff, out}), "ok 5\n");
  ExpectSanitised(out);
}

TEST(FontFileOracle, TrueTypeProgramsRebuild) {
  tsl::testing::TempDir dir;
  // Codes 30 to 35 get 0, 0, 500, 500, 0 and 600, which mixes zero and nonzero entries. The same
  // string goes to the tool and to the checking script, so both work from one list.
  const std::string widths = "30:0,0,500,500,0,600";
  struct Case {
    const char* kind;  // a subset made with fontTools, or the whole font
  } cases[] = {{"noname"}, {"symbol"}, {"format12"}, {"whole"}};
  for (const Case& c : cases) {
    std::string source = kDejaVu;
    // The whole font is read where it is installed; the other kinds are first cut from it by the
    // script, which receives the kind as its last argument.
    if (std::string(c.kind) != "whole") {
      source = dir.File(std::string(c.kind) + "-in.ttf");
      EXPECT_EQ(Oracle({"subset", kDejaVu, source, c.kind}), "ok\n");
    }
    const std::string out = dir.File(std::string(c.kind) + ".ttf");
    const std::string name = std::string("QWERTY+Sans") + c.kind;
    Build({"truetype", source, out, "--name", name, "--family", "Sans", "--widths", widths});
    EXPECT_EQ(Oracle({"check", out}), "ok\n") << c.kind;
    EXPECT_EQ(Oracle({"truetype", source, out, widths}), "ok\n") << c.kind;
    EXPECT_EQ(FcNames(out), "Sans|" + name + "\n") << c.kind;
    ExpectSanitised(out);
  }
}

TEST(FontFileOracle, StandardTablesMatchFontTools) {
  // Each line of the script's output is a table's kind followed by its glyph names, separated by
  // blanks.
  std::istringstream lines(Oracle({"tables"}));
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    std::vector<std::string> names;
    while (words >> word)
      names.push_back(word);
    std::vector<std::string> ours;
    if (kind == "standard") {
      // The position in this list is the SID, so a missing or swapped string shows up as a
      // difference.
      for (int sid = 0; sid < pdf::cff::kStdStringCount; ++sid)
        ours.emplace_back(pdf::cff::StdString(sid));
    } else {
      // A kind that is neither isoadobe nor expert selects charset 2.
      const int which = kind == "isoadobe" ? 0 : kind == "expert" ? 1 : 2;
      // PredefinedCharset starts after glyph 0, so .notdef is put in front to line up with the
      // script's list.
      ours.emplace_back(".notdef");
      for (uint16_t sid : pdf::cff::PredefinedCharset(which))
        ours.emplace_back(pdf::cff::StdString(sid));
    }
    EXPECT_EQ(ours, names) << kind;
    ++seen;
  }
  // One line for the standard strings and three for the charsets. Without this count an empty
  // output would pass, because the loop would compare nothing.
  EXPECT_EQ(seen, 4);
}

TEST(FontFileOracle, GlyphTableDump) {
  tsl::testing::TempDir dir;
  const tsl::testing::ProgramResult r =
      RunProgram({Pdftool(), "fontfile", "type1", std::string(kUrw) + "NimbusSans-Regular.t1",
                  dir.File("g.otf"), "--widths", "65:667,667", "--glyphs"});
  // The search below only means something for a run that succeeded, so a failed one stops here and
  // shows its error text.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "A" is reached by code 65 and takes the PDF width.
  EXPECT_NE(r.out.find("Unicode=65(0x0041),[A(SID=34)],W=667"), std::string::npos) << r.out;
}

}  // namespace
