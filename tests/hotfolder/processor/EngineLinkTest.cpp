// The processor's engine link against tslcore over the spooler with the real driver: a rule's
// settings written into the printer's profile are what another process reads back, and
// without an engine the rule waits for the next cycle.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "hotfolder/processor/EngineLink.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::ProcessorFixture;

// Without TSL_BINARY_DIR the path is relative to the working directory: Bin("tslcom") gives
// "./bin/tslcom".
std::string Bin(const std::string& name) {
  const char* dir = std::getenv("TSL_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/" + name;
}

// An unset TSL_ROOT comes back as an empty string, which EnginePids takes to mean that there is
// nothing to look for.
std::string Root() {
  const char* root = std::getenv("TSL_ROOT");
  return root ? root : "";
}

// The engine registered in the machine root and the spooler with the real driver as
// "Tessaline".
class EngineLinkTest : public ::testing::Test {
 protected:
  // Saved before each test body, so the rule is in place when a processor loads it. The first test
  // finds 7 and 150 again in the printer's profile.
  void SetUp() override {
    f_.general.MaxPrintTime = 30;
    f_.rule.ImageFileFormat = 7;
    f_.rule.ImageFileColorDepth = 0;
    f_.rule.PrintQualityX = 150;
    f_.rule.PrintQualityY = 150;
    f_.Save();
  }
  // Runs even when an assertion has ended the test body early, so no engine or spooler process
  // outlives its test.
  void TearDown() override {
    for (pid_t pid : EnginePids())
      kill(pid, SIGKILL);
    if (spooler_ > 0)
      tsl::testing::StopSpoolerProcess(spooler_);
  }

  // Returns void because the ASSERT macros need it. The steps depend on each other: tslcore
  // registers itself from the driver folder, so it is copied first, and the spooler must be
  // running before the monitor, driver and printer are added.
  void InstallEngine() {
    const std::string driver = Root() + "/spool/drivers/x64/3";
    fs::create_directories(driver);
    // copy_file throws when the target already exists, so this needs a root without an earlier
    // installation.
    for (const char* file : {"tslcore", "tslcore.tlb"})
      fs::copy_file(Bin(file), driver + "/" + file);
    fs::copy_file(TSL_MACRO_SCRIPT, driver + "/tsl.us");
    auto reg = tsl::testing::RunProgram({driver + "/tslcore", "-RegServer"});
    ASSERT_EQ(reg.exit_code, 0) << reg.err;
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0);
    fs::copy_file(Bin("libtsl_spooler_dummy_monitor.so"), Root() + "/system/dummymon.so");
    chmod((Root() + "/system/dummymon.so").c_str(), 0644);
    MONITOR_INFO_2W monitor{const_cast<LPWSTR>(u"Dummy Monitor"), nullptr,
                            const_cast<LPWSTR>(u"dummymon.so")};
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
    // The driver structure only points into this string, so it has to stay alive until
    // AddPrinterDriverExW returns.
    std::u16string driver_path = win::Utf8ToUtf16(Bin("tslprn.so"));
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(u"Tessaline");
    info.pDriverPath = driver_path.data();
    ASSERT_TRUE(
        AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&info), APD_COPY_ALL_FILES))
        << GetLastError();
    // A DEVMODEW built by offset. The device name takes 32 two-byte characters and two version
    // fields follow, which puts the size at 64 + 4 = 68; the orientation is at 76. Everything else
    // stays zero.
    std::vector<uint8_t> dm(220);
    const uint16_t size = 220, portrait = 1;
    std::memcpy(dm.data() + 68, &size, 2);
    std::memcpy(dm.data() + 76, &portrait, 2);
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = const_cast<LPWSTR>(u"Tessaline");
    printer.pPortName = const_cast<LPWSTR>(u"DUMMY:");
    printer.pDriverName = const_cast<LPWSTR>(u"Tessaline");
    printer.pDevMode = reinterpret_cast<LPDEVMODEW>(dm.data());
    HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    ASSERT_NE(handle, nullptr) << GetLastError();
    ClosePrinter(handle);
  }

  // Takes the process ids from file names: split at the dots, a name must have five parts, and the
  // fourth is the id. "a.b.c.4711.e" gives 4711; names with another number of parts are skipped.
  std::vector<pid_t> EnginePids() {
    std::vector<pid_t> pids;
    std::string folder = Root() + "/run/com";
    // An empty root would turn the folder into the machine's own /run/com, and directory_iterator
    // throws on a missing folder.
    if (Root().empty() || !fs::exists(folder))
      return pids;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::vector<std::string> parts;
      std::stringstream s(entry.path().filename().string());
      for (std::string part; std::getline(s, part, '.');)
        parts.push_back(part);
      if (parts.size() == 5)
        pids.push_back(static_cast<pid_t>(std::atoi(parts[3].c_str())));
    }
    return pids;
  }

  // A profile value as tslcom reads it in its own process.
  std::string Read(const std::string& path) {
    auto r = tsl::testing::RunProgram(
        {Bin("tslcom"), "call", "TSL.APIWrapper", "Printers(\"Tessaline\").Profile." + path});
    // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal form.
    EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }

  ProcessorFixture f_;
  tsl::testing::ScopedEnv session_{"TSL_SESSION_ID", "3"};
  // Stays -1 in a test that never starts a spooler, and TearDown then has none to stop.
  int spooler_ = -1;
};

TEST_F(EngineLinkTest, TheRuleIsWrittenIntoThePrintersProfile) {
  InstallEngine();
  auto p = f_.Start();
  ASSERT_TRUE(p->LoadRule(String(kRulesKey) + u"\\Rule1"));
  TEngineLink link(*p);
  ASSERT_TRUE(link.ConnectEngineApi()) << f_.ErrorLog();
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
  EXPECT_EQ(Read("FileFormat.ActualFormat"), "7");
  EXPECT_EQ(Read("FileFormat.PDF.ColorSpace"), "1");
  EXPECT_EQ(Read("FileFormat.PDF.Compression"), "2") << "CCITT group 4 for black and white";
  EXPECT_EQ(Read("FileFormat.PDF.Multipage"), "2");
  EXPECT_EQ(Read("PageSetup.ResolutionX"), "150");
  EXPECT_EQ(Read("OutputLocation.Mode"), "1");
  EXPECT_EQ(Read("OutputLocation.FolderPath"), f_.Dir("out") + "/");
  EXPECT_EQ(Read("OutputLocation.FileName"), "&[DocName(0)].&[ImageType]");
  EXPECT_EQ(Read("PostProcessing.Mode"), "0");

  // True colour gives Flate; a landscape page goes in millimetres.
  p->CurrentRule().depth = 5;
  // The loaded rule is changed in memory, so the profile follows only after another
  // SetupEngineProfile call.
  p->CurrentRule().page_width = 297;
  p->CurrentRule().page_height = 210;
  p->CurrentRule().orientation = 1;
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
  link.SetPageParams(u"/in/report.docx");
  // These were 1 and 2 after the first set-up, so the second one must replace the values already
  // there.
  EXPECT_EQ(Read("FileFormat.PDF.ColorSpace"), "24");
  EXPECT_EQ(Read("FileFormat.PDF.Compression"), "4");
  EXPECT_EQ(Read("PageSetup.Units"), "1");
  EXPECT_EQ(Read("PageSetup.Orientation"), "1");
  EXPECT_EQ(f_.ErrorLog().find("Error setting"), std::string::npos) << f_.ErrorLog();
}

// Without an engine the set-up fails every cycle (the rule waits) and says so once.
TEST_F(EngineLinkTest, WithoutTheEngineTheRuleWaits) {
  tsl::testing::WriteFile(f_.Dir("in/a.pdf"), "%PDF-1.4");
  auto p = std::make_unique<TProcessor>(MakeProcessorLinks());
  p->SetRetryForTesting(2, 10);
  p->StartProcessor([] { return false; });
  // Two cycles are needed to tell a message logged once from one logged every time. A cycle whose
  // rule has to wait still counts as run.
  for (int cycle = 0; cycle < 2; ++cycle)
    ASSERT_EQ(p->MainTimerTick(), TProcessor::TickResult::kRan);
  EXPECT_TRUE(fs::exists(f_.Dir("in/a.pdf"))) << "the input stays for the next cycle";
  std::string log = f_.ErrorLog();
  EXPECT_EQ(f_.Count(log, "TSL interface is not found!"), 1) << log;
  // Waiting must not be logged as a failed conversion of the input.
  EXPECT_EQ(f_.Count(log, "Not Converted"), 0) << log;
}

}  // namespace
}  // namespace sg
