// Post-print actions: the folder or file opened for the first page, a program run per page
// with its arguments kept whole (no shell), and the quoting that carries them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/job/PostPrint.h"
#include "engine/macros/MacroEvaluator.h"
#include "imaging/formats/ImageFunctions.h"
#include "platform/kernel/Process.h"
#include "platform/shell/Path.h"
#include "platform/shell/ShellExecute.h"
#include "platform/win/CodePage.h"
#include "tests/engine/FakeDriver.h"

namespace {

using namespace engine;
using tsl::testing::FakeDriver;
namespace fs = std::filesystem;

class PostPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    glib::BindImageFormats();
  }
  void TearDown() override {
    WaitForPostPrintThreads();
    ResetMacroEvaluatorForTesting();
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
};

TEST_F(PostPrintTest, FolderOrFileIsOpenedForTheFirstPageOnly) {
  win::SetShellExecuteRecording(true);
  for (DWORD mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    win::TakeShellExecuteRecords();
    FakeDriver driver(dir_.path());
    driver.settings.post_print.mode = mode;
    ASSERT_TRUE(driver.Create());
    driver.PrintPage(8, 4, tsl::testing::Gradient);
    const std::u16string first = driver.job()->output_file();
    driver.PrintPage(8, 4, tsl::testing::Gradient);
    driver.Finish();
    WaitForPostPrintThreads();
    auto records = win::TakeShellExecuteRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verb, "open");
    std::string expected = win::Utf16ToUtf8(first);
    if (mode == 1) {
      expected = expected.substr(0, expected.rfind('/') + 1);
    }
    EXPECT_EQ(records[0].file, expected);
  }
  win::SetShellExecuteRecording(false);
}

TEST_F(PostPrintTest, ProgramRunsOncePerPageWithItsArgumentsIntact) {
  const std::string script = dir_.path() + "/record.sh";
  const std::string log = dir_.path() + "/runs.txt";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " << log
                        << "; done\ndate +' %s%N' >> " << log << "\n";
  fs::permissions(script, fs::perms::owner_all);
  FakeDriver driver(dir_.path());
  driver.settings.post_print.mode = 3;
  std::u16string program = win::WidePath(script);
  std::copy(program.begin(), program.end(), driver.settings.post_print.app_path);
  std::u16string params = u"&[DocName(0)] \"&[PageNo]\" x";
  std::copy(params.begin(), params.end(), driver.settings.post_print.app_params);
  driver.SetDocument(u"a \"b\" c");
  ASSERT_TRUE(driver.Create());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(driver.PrintPage(8, 4, tsl::testing::Gradient).ended);
  }
  driver.Finish();
  WaitForPostPrintThreads();
  // The children run on after their threads: polls until the three lines are whole; 60 s is
  // the bound on a child that never writes.
  auto whole_lines = [&] {
    std::ifstream in(log);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  for (int i = 0; i < 3000 && whole_lines() < 3; ++i) {
    // Poll pause; the count of rounds is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(log);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u);
  std::vector<long long> times;
  for (int i = 0; i < 3; ++i) {
    // DocName gives the quotes as "_": a document name never adds quoting of its own.
    std::string expected = "[a _b_ c][" + std::to_string(i + 1) + "][x]";
    EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
    times.push_back(std::stoll(lines[i].substr(lines[i].rfind(' ') + 1)));
  }
  // The engine waits 200 ms after each start; the children's own clocks add start-up jitter
  // of a loaded machine, so each gap gets some slack and the whole run none.
  EXPECT_GE(times[1] - times[0], 150'000'000LL);
  EXPECT_GE(times[2] - times[1], 150'000'000LL);
  EXPECT_GE(times[2] - times[0], 390'000'000LL);
}

TEST_F(PostPrintTest, ArgumentQuotingRoundTrips) {
  for (const std::u16string& argument :
       {std::u16string(u"plain"), std::u16string(u"a \"b\" c"), std::u16string(u"tail\\"),
        std::u16string(u"x\\\"y"), std::u16string(u"")}) {
    std::u16string line = u"prog " + QuoteArgument(argument);
    auto parts = win::SplitCommandLine(line);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], argument);
  }
}

}  // namespace
