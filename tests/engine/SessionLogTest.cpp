// The HTML session log: header, page sections with their markers and times, the hidden PDF
// password, the file mode, folder changes and concurrent jobs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/log/SessionLog.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/settings/Settings.h"
#include "imaging/formats/ImageFunctions.h"
#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "tests/engine/FakeDriver.h"

namespace {

using namespace engine;
using tsl::testing::FakeDriver;
namespace fs = std::filesystem;

// The log is one object for the whole process, so it is reset before and after each test;
// otherwise a file opened by one test would still be in use in the next. TearDown runs before the
// members are destroyed, so the log is reset while its folder still exists.
class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    glib::BindImageFormats();
    SessionLog::Instance().ResetForTesting();
    SetLogFolder(dir_.path() + "/log");
  }
  void TearDown() override {
    SessionLog::Instance().ResetForTesting();
    ResetMacroEvaluatorForTesting();
  }
  // The assertion leaves only this helper when it fails: the calling test runs on, with the
  // failure recorded.
  void SetLogFolder(const std::string& folder) {
    std::u16string wide = win::WidePath(folder);
    // The size is in bytes and takes in the terminating NUL: a folder of 10 UTF-16 units is
    // written as (10 + 1) * 2 = 22 bytes.
    ASSERT_TRUE(
        WriteSetting(u"TempPath", wide.c_str(), static_cast<DWORD>((wide.size() + 1) * 2), false));
  }
  void SetLog(DWORD on) { ASSERT_TRUE(WriteSetting(u"Log", &on, sizeof(on), false)); }
  // The log as UTF-8, decoded by iconv.
  std::string LogText(const std::string& path) {
    // Given plain "UTF-16", iconv takes the byte order from the byte order mark and drops the
    // mark, so the returned text starts with the page itself.
    auto result = tsl::testing::RunProgram({"iconv", "-f", "UTF-16", "-t", "UTF-8", path});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }
  // Runs a whole job of one 30 x 20 page at 24 bits, from Create to Finish. It keeps its driver
  // local, which lets several threads call it at once.
  void PrintOne(BYTE format = kFormatBmp, const std::u16string& password = u"") {
    FakeDriver driver(dir_.path());
    driver.SetFormat(format, 24);
    if (!password.empty()) {
      driver.settings.format_block[13] = 2;  // protected
      // Copies the characters without a terminator, so the password ends where the block already
      // holds a zero.
      std::copy(password.begin(), password.end(),
                reinterpret_cast<char16_t*>(driver.settings.format_block + 14));
    }
    ASSERT_TRUE(driver.Create());
    driver.PrintPage(30, 20, tsl::testing::Gradient);
    driver.Finish();
  }

  // Declared before dir_, so it is set up first and destroyed last.
  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
};

TEST_F(SessionLogTest, PagesGetSectionsWithMarkersAndTimes) {
  SetLog(1);
  PrintOne();
  // The second job goes to the same log, so the text read below must hold the BMP section and the
  // PDF section together.
  PrintOne(kFormatPdf, u"s3cret pass");
  std::string path = win::NativePath(SessionLog::Instance().path());
  ASSERT_FALSE(path.empty());
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_EQ(tsl::testing::ReadFile(path).substr(0, 2), "\xFF\xFE");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = LogText(path);
  // Each part is searched from the start of the text, so the list proves presence, not order. Line
  // ends count: the "Save to" heading ends in \r\n, the "(RZ::Start) started" line in a bare \n.
  for (const char* part : {"<title> Log of TSL </title>",
                           "Windows version\t= \"",
                           "Physical memory\t= ",
                           "Disk = \"C\", Capacity = ",
                           "******* Session #",
                           "Save to \"BMP\":\r\n\tdim\t\t= 30 x 20",
                           "\tcompression\t= None",
                           "\tpage mode\t= Single",
                           "\tZoom\t\t= OFF",
                           "\tCrop\t\t= OFF",
                           "\tWatermark\t= OFF",
                           "(RZ::Start) started\n",
                           "(RZ::AddStripe) finished\n",
                           "OE1; tmpFile=",
                           "tmpfile is OK\n",
                           "OE2,OE3,OE4,OE5,OE6-STF1,OE7,OE8,OE9,OEnd\n",
                           "\tCreate tempfile\t\t= ",
                           "\tSave to file\t\t= ",
                           "SaveToFile ret = '",
                           "Total Time = ",
                           "******* End of Session *******",
                           "\tPDF settings\t= password=\"***\", opening=1, printing=0"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // The masked password found above shows that the PDF settings were logged, so this absence is
  // not just a missing line.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  SessionLog::Instance().Close();
  // The end mark and the closing tag are looked for only after Close, through the path copied
  // earlier.
  EXPECT_NE(LogText(path).find("---END OF LOG---\r\n</pre>"), std::string::npos);
}

// The job writes under a hidden name until the output is whole; the message a user reads and
// the log name the output as it will be found.
TEST_F(SessionLogTest, MessagesAndTheLogNameTheOutputNotItsPart) {
  SetLog(1);
  const std::string out = dir_.path() + "/out/doc.tif";
  fs::create_directories(dir_.path() + "/out");
  // The target must exist before the job starts and must not be a TIFF, so that appending the page
  // fails.
  tsl::testing::WriteFile(out, "not a TIFF file");
  FakeDriver driver(dir_.path());
  driver.SetFormat(kFormatTiff, 24, 0, 3);  // appended to the existing file
  driver.SetOutput(win::WidePath(out));
  ASSERT_TRUE(driver.Create());
  EXPECT_FALSE(driver.PrintPage(30, 20, tsl::testing::Gradient).ended);
  const std::u16string detail = driver.job()->result().detail;
  EXPECT_EQ(driver.job()->result().code, 0xE101000Au);
  EXPECT_NE(detail.find(u"Unable to append new page to file \"" + win::WidePath(out) + u"\""),
            std::u16string::npos)
      << win::Utf16ToUtf8(detail);
  driver.Finish();
  // A failed append leaves the existing file byte for byte as it was.
  EXPECT_EQ(tsl::testing::ReadFile(out), "not a TIFF file");
  const std::string text = LogText(win::NativePath(SessionLog::Instance().path()));
  EXPECT_NE(text.find("Target Filename = \"" + out + "\""), std::string::npos) << text;
  // Searches the whole log, so the hidden name may not turn up in any other line either.
  EXPECT_EQ(text.find(".part"), std::string::npos) << text;
}

// The log is not reset between the three jobs, so each change of a setting has to be noticed by
// the running process at the next job.
TEST_F(SessionLogTest, LogSwitchedOnLaterAndFolderChanges) {
  SetLog(0);
  PrintOne();
  EXPECT_TRUE(SessionLog::Instance().path().empty());
  SetLog(1);
  PrintOne();
  std::string first = win::NativePath(SessionLog::Instance().path());
  ASSERT_FALSE(first.empty());
  SetLogFolder(dir_.path() + "/log2");
  PrintOne();
  std::string second = win::NativePath(SessionLog::Instance().path());
  ASSERT_FALSE(second.empty());
  // Compares folders, not whole paths: file names carry the time only to the second, so two quick
  // jobs may get the same name.
  EXPECT_NE(fs::path(first).parent_path(), fs::path(second).parent_path());
  // Nothing here calls Close, so the end mark shows that moving to the new folder finished the
  // first log properly.
  EXPECT_NE(LogText(first).find("---END OF LOG---"), std::string::npos);
  EXPECT_NE(LogText(second).find("******* Session #"), std::string::npos);
}

TEST_F(SessionLogTest, NeverFollowsALink) {
  SetLog(1);
  // Every name the log could take this minute points elsewhere.
  fs::create_directories(dir_.path() + "/log");
  std::string target = dir_.File("victim");
  std::ofstream(target) << "keep";
  std::time_t now = std::time(nullptr);
  // Links for now to now + 4 seconds, so Open still meets one if the clock moves on before it
  // runs.
  for (int s = 0; s < 5; ++s) {
    std::time_t t = now + s;
    std::tm local{};
    localtime_r(&t, &local);
    char name[128];
    // Local time as month-day-year: 5 March 2024, 14:07:09 gives
    // "/tsl5_03-05-24_14-07-09.log.html". tm_mon counts from 0, hence the + 1, and tm_year from
    // 1900, so 124 % 100 gives 24.
    std::snprintf(name, sizeof(name), "/tsl5_%02d-%02d-%02d_%02d-%02d-%02d.log.html",
                  local.tm_mon + 1, local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min,
                  local.tm_sec);
    fs::create_symlink(target, dir_.path() + "/log" + name);
  }
  SessionLog::Instance().Open();
  EXPECT_TRUE(SessionLog::Instance().path().empty());
  // An empty path alone would not show that nothing was written through the link; the unchanged
  // content does.
  EXPECT_EQ(tsl::testing::ReadFile(target), "keep");
}

TEST_F(SessionLogTest, ConcurrentJobsAndFolderChangesShareOneLog) {
  SetLog(1);
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    for (int i = 0; !stop; ++i) {
      // Even rounds choose logB and odd ones logA, so every round is a real change of folder.
      SetLogFolder(dir_.path() + (i % 2 ? "/logA" : "/logB"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the pace of the changes
    }
  });
  std::vector<std::thread> jobs;
  jobs.reserve(3);
  for (int t = 0; t < 3; ++t) {
    jobs.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        PrintOne();
      }
    });
  }
  for (auto& job : jobs) {
    job.join();
  }
  // Set only after all 24 jobs (3 threads of 8) have ended, so the folder keeps changing while
  // they run. The switcher must then be joined, as destroying a joinable std::thread terminates
  // the program.
  stop = true;
  switcher.join();
  EXPECT_FALSE(SessionLog::Instance().path().empty());
}

}  // namespace
