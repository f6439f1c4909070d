// The print job in-process: output naming through the job, the save prompt, results of
// refused pages and the post-print program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine/job/PostPrint.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/progress/Sinks.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/shell/Path.h"
#include "platform/user/Testing.h"
#include "platform/win/Handle.h"
#include "tests/engine/FakeDriver.h"
#include "tests/support/imaging/TestBmp.h"

namespace {

using namespace engine;
using tsl::testing::FakeDriver;
namespace fs = std::filesystem;

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    user::ResetScript();
    tsl::testing::BindTestBmp();
  }
  void TearDown() override {
    WaitForPostPrintThreads();
    ResetMacroEvaluatorForTesting();
  }
  std::string Out(const std::string& name) { return dir_.path() + "/out/" + name; }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
};

TEST_F(JobTest, PagesAreNumberedOverwrittenOrAppended) {
  fs::create_directories(dir_.path() + "/out");
  std::ofstream(Out("page.bmp")) << "existing";
  {
    FakeDriver driver(dir_.path());
    ASSERT_TRUE(driver.Create());
    for (int i = 0; i < 2; ++i) {
      auto page = driver.PrintPage(40, 30, tsl::testing::Gradient);
      EXPECT_TRUE(page.started && page.ended);
    }
    EXPECT_EQ(driver.job()->page_number(), 3u);
  }
  EXPECT_EQ(tsl::testing::ReadFile(Out("page.bmp")), "existing");
  EXPECT_GT(fs::file_size(Out("page(1).bmp")), 3600u);
  EXPECT_GT(fs::file_size(Out("page(2).bmp")), 3600u);
  {
    FakeDriver driver(dir_.path());
    driver.SetOutput(win::WidePath(Out("page.bmp")), kOutputOverwrite);
    ASSERT_TRUE(driver.Create());
    EXPECT_TRUE(driver.PrintPage(40, 30, tsl::testing::Gradient).ended);
  }
  EXPECT_GT(fs::file_size(Out("page.bmp")), 3600u);
  EXPECT_FALSE(fs::exists(Out("page(3).bmp")));
}

TEST_F(JobTest, ReservedCharactersAndFoldersInTheTemplate) {
  FakeDriver driver(dir_.path());
  driver.SetOutput(win::WidePath(dir_.path()) + u"/a/b/c/&[DocName(0)].&[ImageType]");
  driver.SetDocument(u"Report: Q1?");
  ASSERT_TRUE(driver.Create());
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  EXPECT_TRUE(fs::exists(dir_.path() + "/a/b/c/Report_ Q1_.bmp"));
}

TEST_F(JobTest, PromptOpensInTheDeepestExistingFolder) {
  fs::create_directories(dir_.path() + "/out");
  user::Script(user::Expect().Title(u"Specify filename for output image").PickFile(u"chosen.bmp"));
  FakeDriver driver(dir_.path());
  driver.SetOutput(win::WidePath(dir_.path()) + u"/out/missing/deeper/x.bmp", kOutputPrompt);
  ASSERT_TRUE(driver.Create());
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(1000, &error)) << error;
  EXPECT_TRUE(fs::exists(Out("chosen.bmp")));
  // The second page takes the chosen name without asking again.
  EXPECT_TRUE(driver.PrintPage(16, 8, tsl::testing::Gradient).ended);
  EXPECT_TRUE(fs::exists(Out("chosen(1).bmp")));
}

TEST_F(JobTest, CancelledPromptRefusesThePageButEndsIt) {
  user::Script(user::Expect().Title(u"Specify filename for output image").Cancel());
  FakeDriver driver(dir_.path());
  driver.SetOutput(win::WidePath(dir_.path()) + u"/out/x.bmp", kOutputPrompt);
  ASSERT_TRUE(driver.Create());
  auto page = driver.PrintPage(16, 130, tsl::testing::Gradient);
  EXPECT_FALSE(page.started);
  ASSERT_EQ(page.stripes.size(), 3u);
  for (bool stripe : page.stripes) {
    EXPECT_FALSE(stripe);
  }
  EXPECT_TRUE(page.ended);
  EXPECT_EQ(driver.job()->result().code, kResultCancelled);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(1000, &error)) << error;
  EXPECT_FALSE(fs::exists(dir_.path() + "/out/x.bmp"));
}

TEST_F(JobTest, UnwrittenReservationIsGivenBack) {
  // A page that fails after naming leaves no empty file behind.
  FakeDriver driver(dir_.path());
  driver.SetFormat(kFormatJpeg, 32);  // refused by the format check
  driver.SetOutput(win::WidePath(Out("r.jpg")));
  ASSERT_TRUE(driver.Create());
  auto page = driver.PrintPage(16, 8, tsl::testing::Gradient);
  EXPECT_FALSE(page.started);
  driver.Finish();
  EXPECT_FALSE(fs::exists(Out("r.jpg")));
}

// Page records and bands from the driver are checked before any pixel is read.
TEST_F(JobTest, BadPageRecordsAndBandsAreRefused) {
  struct Case {
    const char* name;
    DWORD stride_delta;
    DWORD band_bytes;
    DWORD band_count;
    DWORD section_bytes;
    DWORD stripe;
  };
  const DWORD stride = ((16 * 24 + 31) / 8) & ~3u;  // 48
  const Case cases[] = {
      {"stride not words", 2, stride * 4, 2, stride * 4, stride},
      {"stride short", DWORD(-4), stride * 4, 2, stride * 4, stride},
      {"empty band", 0, 0, 2, stride * 4, stride},
      {"no bands", 0, stride * 4, 0, stride * 4, stride},
      {"view past section", 0, stride * 4, 2, stride * 2, stride},
      {"band past view", 0, stride * 4, 2, stride * 4, stride * 5},
      {"band not rows", 0, stride * 4, 2, stride * 4, stride + 3},
      {"band past page", 0, stride * 4, 2, stride * 4, stride * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver driver(dir_.path());
    ASSERT_TRUE(driver.Create());
    PageRecord page{16, 3, 0, 0, stride + c.stride_delta, c.band_bytes, c.band_count};
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        c.section_bytes, nullptr);
    bool started = driver.job()->StartPage(page, section);
    bool stripe = driver.job()->AddStripe(c.stripe);
    EXPECT_FALSE(started && stripe);
    EXPECT_EQ(driver.job()->result().code, kResultInternalDriverError);
  }
}

TEST_F(JobTest, ProgramRunsOncePerPageWithItsArgumentsIntact) {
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
  // Let the last child write its line.
  for (int i = 0; i < 50 && tsl::testing::ReadFile(log).find("[3]") == std::string::npos; ++i) {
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
    std::string expected = "[a \"b\" c][" + std::to_string(i + 1) + "][x]";
    EXPECT_EQ(lines[i].substr(0, expected.size()), expected);
    times.push_back(std::stoll(lines[i].substr(lines[i].rfind(' ') + 1)));
  }
  EXPECT_GE(times[1] - times[0], 190'000'000LL);
  EXPECT_GE(times[2] - times[1], 190'000'000LL);
}

TEST_F(JobTest, ArgumentQuotingRoundTrips) {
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
