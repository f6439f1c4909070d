// Every program as a user meets it: no arguments, --help, --version, a wrong option, a missing
// input file and a file it cannot read, with the exit codes and the words each must show.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::BuiltFile;
using tsl::testing::RunProgram;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kExitCodes[] = "Exit codes: 0 done, 1 failed, 2 wrong arguments.";

// "{missing}" stands for a file that does not exist, "{junk}" for a text file with an image's
// name, "{out}" for a file name in the test's folder.
struct ToolCase {
  std::string tool;
  std::vector<std::string> missing;  // arguments naming a missing input; empty: none taken
  std::string missing_text;
  std::vector<std::string> unreadable;  // arguments naming the junk file; empty: none taken
  std::string unreadable_text;
  // For a tool that works without arguments: what it says when that work fails here.
  std::string no_arguments_failure = {};
};

const char kNoFile[] = "The system cannot find the file specified (2)";

const ToolCase kTools[] = {
    {"imgtool",
     {"convert", "{missing}", "{out}.bmp"},
     "Input file missing (MISS)",
     {"convert", "{junk}", "{out}.bmp"},
     "File format not supported (NSUP)"},
    {"pdftool",
     {"write", "{out}.pdf", "{missing}"},
     "Input file missing (MISS)",
     {"write", "{out}.pdf", "{junk}"},
     "File format not supported (NSUP)"},
    {"tslimgprint", {"--printer", "Tessaline", "{missing}"}, kNoFile, {}, ""},
    {"tslspool", {"add-monitor", "Monitor", "{missing}"}, kNoFile, {}, ""},
    {"devmode", {"dump", "{missing}"}, kNoFile, {"dump", "{junk}"}, "a device mode has at least"},
    {"jobfeed",
     {"--ppm", "{missing}"},
     kNoFile,
     {"--ppm", "{junk}"},
     "no binary PPM image",
     "jobfeed: no engine runs for this session: start one with --start"},
    {"tslreg", {"import", "{missing}"}, kNoFile, {"import", "{junk}"}, "missing header line"},
    {"tslwin", {"text", "--from", "utf-8", "--to", "utf-16le", "{missing}"}, kNoFile, {}, ""},
    {"xcvdata", {}, "", {}, ""},
    {"tsldlg", {"info", "{missing}"}, kNoFile, {"info", "{junk}"}, "{junk}: "},
};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override { tsl::testing::WriteFile(junk_, "this is no image\n"); }

  std::string Expand(std::string text) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{missing}", missing_},
                                     {"{junk}", junk_},
                                     {"{out}", dir_.File("out")}}) {
      for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    }
    return text;
  }
  tsl::testing::ProgramResult Run(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BuiltFile(tool)};
    for (const std::string& arg : args)
      argv.push_back(Expand(arg));
    return RunProgram(argv);
  }

  // A machine root of its own, where no spooler runs.
  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  std::string missing_ = dir_.File("nothing-here.png");
  std::string junk_ = dir_.File("junk.png");
};

TEST_F(CommandLine, EveryToolAnswersHelpVersionAndWrongArguments) {
  for (const ToolCase& c : kTools) {
    SCOPED_TRACE(c.tool);
    const std::string usage = "usage: " + c.tool;

    auto none = Run(c.tool, {});
    if (c.no_arguments_failure.empty()) {
      EXPECT_EQ(none.exit_code, 2);
      EXPECT_TRUE(Has(none.err, usage) && Has(none.err, kExitCodes)) << none.err;
      EXPECT_EQ(none.out, "");
    } else {
      EXPECT_EQ(none.exit_code, 1);
      EXPECT_TRUE(Has(none.err, c.no_arguments_failure)) << none.err;
    }

    auto help = Run(c.tool, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(Has(help.out, usage) && Has(help.out, kExitCodes)) << help.out;
    EXPECT_EQ(help.err, "");

    auto version = Run(c.tool, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind(c.tool + " (Tessaline) ", 0), 0u) << version.out;

    auto wrong = Run(c.tool, {"--no-such-option"});
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_TRUE(Has(wrong.err, usage)) << wrong.err;
    EXPECT_EQ(wrong.out, "");
  }
}

TEST_F(CommandLine, FailuresNameTheFileTheMessageAndTheCode) {
  for (const ToolCase& c : kTools) {
    SCOPED_TRACE(c.tool);
    if (!c.missing.empty()) {
      auto r = Run(c.tool, c.missing);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(Has(r.err, c.tool + ": " + missing_ + ": " + c.missing_text)) << r.err;
    }
    if (!c.unreadable.empty()) {
      auto r = Run(c.tool, c.unreadable);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(Has(r.err, c.tool + ": ")) << r.err;
      EXPECT_TRUE(Has(r.err, Expand(c.unreadable_text))) << r.err;
    }
  }
  // An image nobody reads gets the formats that are read.
  auto r = Run("imgtool", {"info", "{junk}"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "imgtool: images are read from BMP, GIF, JPEG, TIFF")) << r.err;
  // An output extension no format has gets the formats that are written.
  r = Run("imgtool",
          {"convert", tsl::testing::TestDataPath("platform/gdi/ui_panel.png"), "{out}.xyz"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "imgtool: " + dir_.File("out.xyz") +
                             ": no image format has this "
                             "extension"))
      << r.err;
  EXPECT_TRUE(Has(r.err, "imgtool: images are written as BMP, GIF, JPEG")) << r.err;
}

// "imgtool COMMAND --help" shows that command's usage with the options it takes.
TEST_F(CommandLine, ImgtoolCommandsAnswerHelpWithTheirOwnOptions) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
      {"convert", {"--page N", "--dpi D", "every page"}},
      {"detect", {"FILE...", "exit 1"}},
      {"save", {"--load-thumbnail", "--profile-mode N", "--tiff KEY=VALUE", "counted from 0"}},
      {"thumb", {"--box WxH", "--fallback"}},
      {"info", {"FILE"}},
      {"jpeg-save", {"--quality N", "--restart ROWS"}},
      {"jpeg-load", {"--ssss16"}},
      {"tiff-save", {"--compression N", "--no-producer"}},
      {"crop", {"imgtool crop IN OUT X Y W H"}},
      {"raw2img", {"--no-dither", "F is a pixel format value"}},
      {"watermark", {"--picture FILE", "--margins X Y"}},
  };
  for (const auto& [command, options] : commands) {
    SCOPED_TRACE(command);
    auto r = Run("imgtool", {command, "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: imgtool ", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, kExitCodes)) << r.out;
    for (const std::string& option : options)
      EXPECT_TRUE(Has(r.out, option)) << option << "\n" << r.out;
  }
  // Past "--" a "--help" is an argument like any other.
  auto r = Run("imgtool", {"detect", "--", "--help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "--help: - MISS\n");
}

TEST_F(CommandLine, WithoutASpoolerTheToolsSayHowToStartIt) {
  const std::string hint = "the print spooler is not running: start it with `tslspool start`";
  const std::vector<std::pair<std::string, std::vector<std::string>>> calls = {
      {"tslspool", {"printers"}},
      {"tslimgprint",
       {"--printer", "Tessaline", tsl::testing::TestDataPath("platform/gdi/ui_panel.png")}},
      {"devmode", {"output", "Tessaline", "{out}.bmp"}},
      {"xcvdata", {"AddPort"}},
  };
  for (const auto& [tool, args] : calls) {
    SCOPED_TRACE(tool);
    auto r = Run(tool, args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.err, "The RPC server is unavailable (1722)")) << r.err;
    EXPECT_TRUE(Has(r.err, std::string(tool).append(": ").append(hint))) << r.err;
  }
}

TEST_F(CommandLine, AnUnknownPrinterGetsHowToInstallTessaline) {
  const int spooler = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(spooler, 0);
  auto r = Run("tslimgprint",
               {"--printer", "Tessaline", tsl::testing::TestDataPath("platform/gdi/ui_panel.png")});
  tsl::testing::StopSpoolerProcess(spooler);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "tslimgprint: printer \"Tessaline\": ")) << r.err;
  EXPECT_TRUE(Has(r.err, "shows how to install \"Tessaline\"")) << r.err;
}

TEST_F(CommandLine, TextOnAPageBringsNoFontCacheWarning) {
  // Fonts are scanned with a fresh cache folder, as on a first run.
  tsl::testing::TempDir cache;
  tsl::testing::ScopedEnv xdg("XDG_CACHE_HOME", cache.path().c_str());
  auto r = Run("imgtool",
               {"watermark", tsl::testing::TestDataPath("platform/gdi/ui_panel.png"), "{out}.bmp",
                "--text", "Tessaline", "--font", "Arial", "--size", "20", "--angle", "0"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
