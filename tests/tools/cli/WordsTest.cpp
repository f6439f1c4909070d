// What imgtool and pdftool say when they cannot do what they were asked: the file that failed
// and why, never a bare code or a library's internal words.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::TestDataPath;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `program` (a path) with its arguments under a time bound generous for a loaded machine,
// as uid and gid 65534 when `as_nobody`.
ProgramResult RunBounded(const std::string& program,
                         const std::vector<std::string>& args,
                         bool as_nobody = false) {
  std::vector<std::string> argv = {"timeout", "-k", "10", "120"};
  if (as_nobody)
    argv.insert(argv.end(), {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"});
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return tsl::testing::RunProgram(argv);
}

// "{in}" stands for a PNG, "{pdf}" for a one-page PDF made from it, "{dir}" for the output
// folder; `said` is the line expected on standard error, after "<tool>: ".
struct WordsCase {
  std::string tool;
  std::vector<std::string> args;
  std::string said;
};

class ToolWords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    tsl::testing::WriteFile(png_,
                            tsl::testing::ReadFile(TestDataPath("platform/gdi/ui_panel.png")));
    const ProgramResult made =
        RunBounded(tsl::testing::BuiltFile("pdftool"), {"write", pdf_, png_});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_EQ(chmod(png_.c_str(), 0644), 0);
    ASSERT_EQ(chmod(pdf_.c_str(), 0644), 0);
  }

  void Check(const WordsCase& c,
             const std::string& program,
             const std::string& dir,
             bool as_nobody) {
    auto expand = [&](std::string text) {
      for (const auto& [key, value] :
           {std::pair<std::string, std::string>{"{in}", png_}, {"{pdf}", pdf_}, {"{dir}", dir}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;)
          text.replace(at, key.size(), value);
      }
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(expand(arg));
    const ProgramResult r = RunBounded(program, args, as_nobody);
    SCOPED_TRACE(c.tool + " " + c.args[0]);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, c.tool + ": " + expand(c.said) + "\n")) << r.err;
  }

  tsl::testing::TempDir dir_;
  std::string png_ = dir_.File("in.png");
  std::string pdf_ = dir_.File("in.pdf");
};

// A folder this account may not write to: the output is named with the folder and the
// system's reason, whichever saver met it.
TEST_F(ToolWords, AFolderThatCannotBeWrittenIsNamedWithTheReasonAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  const tsl::testing::ReachablePrograms programs({"imgtool", "pdftool"});
  const std::string closed = dir_.File("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  const std::string why =
      ": Write error: the folder {dir} cannot be written: Permission denied "
      "(WERR)";
  const WordsCase cases[] = {
      {"imgtool", {"convert", "{in}", "{dir}/o.bmp"}, "{dir}/o.bmp" + why},
      {"imgtool", {"convert", "{pdf}", "{dir}/o.tif"}, "{dir}/o.tif" + why},
      {"imgtool", {"save", "{in}", "{dir}/o.png"}, "{dir}/o.png" + why},
      {"pdftool", {"write", "{dir}/o.pdf", "{in}"}, "{dir}/o.pdf" + why},
      {"pdftool", {"render", "{pdf}", "{dir}/o.png"}, "{dir}/o.png" + why},
      {"pdftool", {"images", "{pdf}", "1", "{dir}"}, "{dir}/img-000.png" + why},
  };
  for (const WordsCase& c : cases)
    Check(c, programs.Program(c.tool), closed, true);
}

TEST_F(ToolWords, FailuresSayWhatWentWrong) {
  const std::string missing = dir_.File("no-such-folder");
  const WordsCase cases[] = {
      {"imgtool",
       {"convert", "{in}", "{dir}/o.bmp"},
       "{dir}/o.bmp: Write error: the folder {dir} does not exist (WERR)"},
      {"pdftool",
       {"write", "{dir}/o.pdf", "{in}"},
       "{dir}/o.pdf: Write error: the folder {dir} does not exist (WERR)"},
      {"pdftool",
       {"images", "{pdf}", "1", "{dir}"},
       "{dir}/img-000.png: Write error: the folder {dir} does not exist (WERR)"},
      // A page the document does not have.
      {"pdftool", {"content", "{pdf}", "2"}, "{pdf}: has 1 page, no page 2"},
      {"pdftool", {"images", "{pdf}", "3", dir_.path()}, "{pdf}: has 1 page, no page 3"},
      {"pdftool", {"fonts", "{pdf}", "2"}, "{pdf}: has 1 page, no page 2"},
  };
  for (const WordsCase& c : cases)
    Check(c, tsl::testing::BuiltFile(c.tool), missing, false);
}

}  // namespace
