// imgtool refuses an output that reaches its input's file (the same name, a hard link or a
// symbolic link to it) before it opens anything for writing: the input keeps every byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

TEST(OutputOverInput, RefusedBeforeTheInputIsTouched) {
  tsl::testing::TempDir dir;
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  // Three pages each: a convert to the same name wrote page 1 over the file and then failed
  // to read page 2 from what was left.
  const std::string tif = dir.File("three.tif");
  const ProgramResult made = RunProgram({tsl::testing::OracleTool("convert"), "-size", "64x48",
                                         "xc:red", "xc:green", "xc:blue", tif});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string dcx = dir.File("three.dcx");
  const std::string pdf = dir.File("three.pdf");
  for (const std::string& out : {dcx, pdf}) {
    const ProgramResult r = RunProgram({imgtool, "convert", tif, out});
    ASSERT_EQ(r.exit_code, 0) << out << ": " << r.err;
  }
  struct Case {
    std::vector<std::string> args;  // {command, IN, OUT, options...}; OUT reaches IN
  };
  std::vector<Case> cases;
  for (const std::string& in : {tif, dcx, pdf}) {
    const std::string hard = in + ".hard" + in.substr(in.rfind('.'));
    const std::string soft = in + ".soft" + in.substr(in.rfind('.'));
    ASSERT_EQ(link(in.c_str(), hard.c_str()), 0) << hard;
    ASSERT_EQ(symlink(in.c_str(), soft.c_str()), 0) << soft;
    for (const std::string& out : {in, hard, soft})
      cases.push_back({{"convert", in, out}});
  }
  cases.push_back({{"save", tif, tif}});
  cases.push_back({{"thumb", tif, tif}});
  cases.push_back({{"rotate", tif, tif, "90"}});
  cases.push_back({{"scale", dcx, dcx, "32x24"}});
  for (const Case& c : cases) {
    const std::string& in = c.args[1];
    const std::string before = tsl::testing::ReadFile(in);
    std::vector<std::string> argv = {imgtool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunProgram(argv);
    const std::string what = c.args[0] + " " + in + " " + c.args[2];
    EXPECT_EQ(r.exit_code, 1) << what << ": " << r.err;
    EXPECT_NE(r.err.find("imgtool: " + c.args[2] + ": is the input file " + in), std::string::npos)
        << what << ": " << r.err;
    EXPECT_EQ(tsl::testing::ReadFile(in), before) << what << " changed the input";
  }
  // Another name is written as before.
  const ProgramResult other = RunProgram({imgtool, "convert", tif, dir.File("other.tif")});
  EXPECT_EQ(other.exit_code, 0) << other.err;
}

}  // namespace
