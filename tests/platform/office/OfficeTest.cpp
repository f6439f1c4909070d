// The Office stand-in objects over a scripted converter: a private copy is converted, the page
// boxes come from the installed inspector, failures and hangs give "Error opening: ..." and
// leave no process behind, and Quit removes the private folder.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/office/Office.h"
#include "platform/win/CodePage.h"
#include "tests/platform/office/FakePdf.h"
#include "tests/support/Testing.h"

namespace office {
namespace {

namespace fs = std::filesystem;

// A converter script: records its arguments, then acts as MODE says ("pages W H W H ...",
// "fail" or "hang").
constexpr char kConverter[] = R"(#!/bin/sh
printf '%s\n' "$@" > "$TSL_TEST_ARGS"
outdir=""; input=""
while [ $# -gt 0 ]; do
  case "$1" in
    --outdir) outdir="$2"; shift ;;
    -*) ;;
    *) input="$1" ;;
  esac
  shift
done
touch "$(dirname "$input")/.~lock.$(basename "$input")#"
case "$TSL_TEST_MODE" in
  fail) exit 1 ;;
  hang) sleep 60 & echo $! > "$TSL_TEST_ARGS.child"; wait; exit 0 ;;
esac
name=$(basename "$input"); name="${name%.*}"
{ echo "%PDF-1.4"; for box in $TSL_TEST_MODE; do echo "$box"; done; } > "$outdir/$name.pdf"
)";

class OfficeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    converter_ = dir_.File("soffice");
    tsl::testing::WriteFile(converter_, kConverter);
    chmod(converter_.c_str(), 0755);
    input_ = dir_.File("Report 1.docx");
    tsl::testing::WriteFile(input_, "PK document");
    SetPdfInspector(ReadBoxes);
  }
  void TearDown() override {
    SetPdfInspector(nullptr);
    SetPortResolver(nullptr);
  }
  std::vector<std::string> Args() {
    std::vector<std::string> args;
    std::ifstream in(dir_.File("args"));
    for (std::string line; std::getline(in, line);)
      args.push_back(line);
    return args;
  }
  bool Open(TOfficeApplication& app, const char* mode, std::u16string* error, int timeout = 5000) {
    tsl::testing::ScopedEnv program("TSL_SOFFICE", converter_.c_str());
    tsl::testing::ScopedEnv args("TSL_TEST_ARGS", dir_.File("args").c_str());
    tsl::testing::ScopedEnv test_mode("TSL_TEST_MODE", mode);
    return app.Open(win::Utf8ToUtf16(input_), timeout, nullptr, error);
  }

  tsl::testing::TempDir dir_;
  std::string converter_, input_;
};

TEST_F(OfficeTest, OpenConvertsAPrivateCopyAndReadsItsPages) {
  TOfficeApplication app;
  std::u16string error;
  ASSERT_TRUE(Open(app, "595x842 842x595 842x595 595x842", &error)) << win::Utf16ToUtf8(error);
  const std::vector<std::string> args = Args();
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "--headless");
  EXPECT_EQ(args[1], "--norestore");
  EXPECT_EQ(args[2].rfind("-env:UserInstallation=file:///", 0), 0u) << args[2];
  // The suite names its own pipe after the profile's path: the profile has a random name in the
  // private folder, not one that listing the temporary folder would tell.
  const std::string profile = fs::path(args[2]).filename().string();
  EXPECT_EQ(profile.rfind("profile-", 0), 0u) << args[2];
  EXPECT_EQ(profile.size(), std::string("profile-").size() + 32) << args[2];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.begin() + 6),
            (std::vector<std::string>{"--convert-to", "pdf", "--outdir"}));
  // The converter saw a copy in a private folder: its lock file is not beside the input.
  EXPECT_NE(fs::path(args[7]).parent_path(), fs::path(input_).parent_path());
  EXPECT_EQ(fs::path(args[7]).filename(), "Report 1.docx");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3);

  ASSERT_EQ(app.Pages().size(), 4u);
  // Word's sections: runs of pages of one size and orientation.
  const std::vector<TSection> sections = SectionsOf(app.Pages());
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].Orientation, 0);
  EXPECT_EQ(sections[1].Orientation, 1);
  EXPECT_DOUBLE_EQ(sections[1].PageWidth, 842);
  EXPECT_EQ(sections[2].Orientation, 0);
  EXPECT_EQ(TOfficeApplication::Version(), u"16.0");

  const fs::path folder = fs::path(args[7]).parent_path().parent_path();
  EXPECT_TRUE(fs::exists(folder));
  app.Quit();
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(OfficeTest, AFailedConversionIsAnOpeningError) {
  struct Case {
    const char* mode;
    const char* reason;
  } cases[] = {
      {"fail", "the document converter wrote no PDF (exit code 1)"},
      {"", "the converted PDF has no pages"},
  };
  for (const Case& c : cases) {
    TOfficeApplication app;
    std::u16string error;
    EXPECT_FALSE(Open(app, c.mode, &error));
    EXPECT_EQ(win::Utf16ToUtf8(error), "Error opening: " + input_ + " - " + c.reason);
  }
  // Without an inspector nothing is claimed to have opened.
  SetPdfInspector(nullptr);
  TOfficeApplication app;
  std::u16string error;
  EXPECT_FALSE(Open(app, "595x842", &error));
  EXPECT_EQ(win::Utf16ToUtf8(error),
            "Error opening: " + input_ + " - no PDF inspector is installed");
}

TEST_F(OfficeTest, AHangingConverterIsEndedWithItsChildren) {
  TOfficeApplication app;
  std::u16string error;
  // Long enough for the script to start its child on a loaded machine.
  EXPECT_FALSE(Open(app, "hang", &error, 1500));
  EXPECT_EQ(win::Utf16ToUtf8(error),
            "Error opening: " + input_ + " - the document converter did not finish in time");
  const std::string child = tsl::testing::ReadFile(dir_.File("args.child"));
  ASSERT_FALSE(child.empty());
  const pid_t pid = std::stoi(child);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = kill(pid, 0) != 0 ||
           tsl::testing::ReadFile("/proc/" + child.substr(0, child.size() - 1) + "/stat")
                   .find(") Z") != std::string::npos;
    if (!gone)
      // Poll pause for the child's end; the count of rounds is the bound.
      usleep(10000);
  }
  EXPECT_TRUE(gone);
}

TEST_F(OfficeTest, ActivePrinterNamesItsPortAndPrintOutNeedsADocument) {
  TOfficeApplication app;
  app.SetActivePrinter(u"Tessaline");
  EXPECT_EQ(app.ActivePrinter(), u"Tessaline");
  SetPortResolver([](const std::u16string& printer) {
    return printer == u"Tessaline" ? std::u16string(u"TSL:") : std::u16string();
  });
  EXPECT_EQ(app.ActivePrinter(), u"Tessaline on TSL:");
  std::u16string error;
  EXPECT_FALSE(app.PrintOut(&error));
  EXPECT_EQ(error, u"no document is open");
  EXPECT_EQ(app.BackgroundPrintingStatus(), 0);
}

}  // namespace
}  // namespace office
