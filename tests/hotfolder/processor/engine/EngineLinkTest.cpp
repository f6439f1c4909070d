// The processor's engine link against tslcore over the spooler with the real driver: a rule's
// settings written into the printer's profile are what another process reads back, and
// without an engine the rule waits for the next cycle.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "hotfolder/processor/backends/OfficeServices.h"
#include "hotfolder/processor/engine/EngineLink.h"
#include "platform/spooler/WinSpool.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Printers.h"
#include "tests/support/RunningProgram.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::DwordSetting;
using testing::EngineSetting;
using testing::FilesIn;
using testing::ProcessorFixture;
using testing::ReadEngineSetting;
using testing::Root;
using testing::TextSetting;
using testing::WriteEngineSetting;

// A MaxPrintTime that only bounds a hang: the engine, the spooler and tslpdfprint run under the
// sanitizers and may share a loaded machine, so a print in order can take a minute.
constexpr int kHangOnlyPrintTime = 300;

// Writes MaxPrintTime (seconds) into the product's settings of the user.
void SetMaxPrintTime(int seconds) {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  ASSERT_TRUE(reg.OpenKey(kProductKey, false));
  reg.WriteInteger(u"MaxPrintTime", seconds);
  reg.CloseKey();
}

// A processor over the product's own links (the engine, the spooler, the converters), started;
// a failed set-up is retried after 10 ms, twice.
std::unique_ptr<TProcessor> StartOnProductLinks() {
  auto p = std::make_unique<TProcessor>(MakeProcessorLinks());
  p->SetRetryForTesting(2, 10);
  p->StartProcessor([] { return false; });
  return p;
}

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

// The engine registered in the machine root and the spooler with the real driver as
// "Tessaline".
class EngineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.general.MaxPrintTime = 30;
    f_.rule.ImageFileFormat = 7;
    f_.rule.ImageFileColorDepth = 0;
    f_.rule.PrintQualityX = 150;
    f_.rule.PrintQualityY = 150;
    f_.Save();
  }
  void TearDown() override {
    for (pid_t pid : EnginePids())
      kill(pid, SIGKILL);
    if (spooler_ > 0)
      tsl::testing::StopSpoolerProcess(spooler_);
    testing::EndEngines();
  }

  void InstallEngine() {
    ASSERT_NO_FATAL_FAILURE(testing::RegisterEngine());
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0);
    ASSERT_NO_FATAL_FAILURE(testing::AddPrinter());
  }

  std::vector<pid_t> EnginePids() {
    std::vector<pid_t> pids;
    std::string folder = Root() + "/run/com";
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
    EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }

  ProcessorFixture f_;
  int spooler_ = -1;
};

TEST_F(EngineLinkTest, TheUsersOwnSettingsComeBackWhenTheProcessorLetsGo) {
  InstallEngine();
  const char* fields[] = {"OutputLocation.FolderPath", "OutputLocation.FileName",
                          "FileFormat.ActualFormat",   "FileFormat.PDF.ColorSpace",
                          "PageSetup.ResolutionX",     "PageSetup.Width",
                          "Advanced.ShowProgressWnd"};
  std::vector<std::string> before;
  for (const char* field : fields)
    before.push_back(Read(field));
  auto p = f_.Start();
  ASSERT_TRUE(p->LoadRule(String(kRulesKey) + u"\\Rule1"));
  p->CurrentRule().page_width = 100;
  TEngineLink link(*p);
  ASSERT_TRUE(link.ConnectEngineApi()) << f_.ErrorLog();
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();  // a second rule's set-up
  link.SetPageParams(u"/in/report.docx");
  ASSERT_EQ(Read("OutputLocation.FolderPath"), f_.Dir("out") + "/");
  ASSERT_NE(before[0], f_.Dir("out") + "/");
  {
    // The user's desktop session keeps the user's settings meanwhile.
    tsl::testing::ScopedEnv session("TSL_SESSION_ID", "3");
    tsl::testing::ScopedEnv interactive("TSL_INTERACTIVE", "1");
    EXPECT_EQ(Read("OutputLocation.FolderPath"), before[0]);
    EXPECT_EQ(Read("FileFormat.ActualFormat"), before[2]);
  }
  link.FreeEngine(0);
  for (size_t i = 0; i < std::size(fields); ++i)
    EXPECT_EQ(Read(fields[i]), before[i]) << fields[i];
}

// Writing the profile through the engine also writes the user's "Log" (and the profile's
// options are overridden by "Log" and "TempPath" later): the processor gives back the values
// the user had, of their type, and leaves absent what was absent.
TEST_F(EngineLinkTest, TheUsersLogAndTempPathComeBackAsTheyWere) {
  InstallEngine();
  const EngineSetting absent;
  struct Case {
    const char* what;
    EngineSetting log, temp_path;
    int debug;  // the processor's own log flag, written into the profile
  } cases[] = {{"the user's own values", DwordSetting(1), TextSetting(f_.Dir("my-logs")), 0},
               {"no values at all", absent, absent, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"Log", c.log));
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"TempPath", c.temp_path));
    {
      vcl::TRegistry reg;
      reg.SetRootKey(HKEY_USERS);
      ASSERT_TRUE(reg.OpenKey(kProductKey, false));
      reg.WriteInteger(u"SG_DebugLog", c.debug);
    }
    auto p = f_.Start();
    ASSERT_TRUE(p->LoadRule(String(kRulesKey) + u"\\Rule1"));
    {
      TEngineLink link(*p);
      ASSERT_TRUE(link.ConnectEngineApi()) << f_.ErrorLog();
      ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
      link.SetPageParams(u"/in/report.docx");
      // The processor's own log flag is in force while it runs.
      const EngineSetting during = ReadEngineSetting(u"Log");
      ASSERT_TRUE(during.present);
      ASSERT_NE(during, c.log);
      link.FreeEngine(0);
    }
    EXPECT_EQ(ReadEngineSetting(u"Log"), c.log);
    EXPECT_EQ(ReadEngineSetting(u"TempPath"), c.temp_path);
  }
}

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
  p->CurrentRule().page_width = 297;
  p->CurrentRule().page_height = 210;
  p->CurrentRule().orientation = 1;
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
  link.SetPageParams(u"/in/report.docx");
  EXPECT_EQ(Read("FileFormat.PDF.ColorSpace"), "24");
  EXPECT_EQ(Read("FileFormat.PDF.Compression"), "4");
  EXPECT_EQ(Read("PageSetup.Units"), "1");
  EXPECT_EQ(Read("PageSetup.Orientation"), "1");

  // A black-and-white TIFF rule after it: the PDF object keeps its colour and its Flate.
  p->CurrentRule().format = 3;
  p->CurrentRule().depth = 0;
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
  EXPECT_EQ(Read("FileFormat.ActualFormat"), "3");
  EXPECT_EQ(Read("FileFormat.TIFF.ColorSpace"), "1");
  EXPECT_EQ(Read("FileFormat.PDF.ColorSpace"), "24");
  EXPECT_EQ(Read("FileFormat.PDF.Compression"), "4");
  EXPECT_EQ(f_.ErrorLog().find("Error setting"), std::string::npos) << f_.ErrorLog();

  // A set-up that fails is tried every cycle but logged (and mailed) once, until it succeeds.
  p->CurrentRule().format = 9;
  for (int cycle = 0; cycle < 3; ++cycle)
    EXPECT_FALSE(link.SetupEngineProfile());
  EXPECT_EQ(f_.Count(f_.ErrorLog(), "Error setting parameters: \"Rule one\""), 1) << f_.ErrorLog();
  p->CurrentRule().format = 7;
  ASSERT_TRUE(link.SetupEngineProfile()) << f_.ErrorLog();
  p->CurrentRule().format = 9;
  EXPECT_FALSE(link.SetupEngineProfile());
  EXPECT_EQ(f_.Count(f_.ErrorLog(), "Error setting parameters: \"Rule one\""), 2) << f_.ErrorLog();
}

// Without an engine the set-up fails every cycle (the rule waits) and says so once.
TEST_F(EngineLinkTest, WithoutTheEngineTheRuleWaits) {
  tsl::testing::WriteFile(f_.Dir("in/a.pdf"), "%PDF-1.4");
  auto p = StartOnProductLinks();
  for (int cycle = 0; cycle < 2; ++cycle)
    ASSERT_EQ(p->MainTimerTick(), TProcessor::TickResult::kRan);
  EXPECT_TRUE(fs::exists(f_.Dir("in/a.pdf"))) << "the input stays for the next cycle";
  std::string log = f_.ErrorLog();
  EXPECT_EQ(f_.Count(log, "TSL interface is not found!"), 1) << log;
  EXPECT_EQ(f_.Count(log, "Not Converted"), 0) << log;
}

std::string PdfInfo(const std::string& file) {
  auto r = tsl::testing::RunProgram({tsl::testing::OracleTool("pdfinfo"), file});
  return r.out + r.err;
}

// The first page's size in points as pdfinfo reports it; 0 x 0 when it reports none.
std::pair<double, double> PageSize(const std::string& info) {
  double w = 0, h = 0;
  size_t at = info.find("Page size:");
  if (at != std::string::npos)
    std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
  return {w, h};
}

// Runs the processor's timer until each of the `inputs` documents dropped into "in" has been
// decided (filed under Processed or in the non-converted folder), at most `max_ticks` ticks of
// 250 ms: an input leaves "in" before its job ends, so an empty "in" is not the end, and a
// loaded machine may need many seconds per document.
void TickUntilDecided(TProcessor& p, ProcessorFixture& f, size_t inputs, int max_ticks) {
  for (int tick = 0; tick < max_ticks; ++tick) {
    if (FilesIn(f.Dir("in")).empty() &&
        FilesIn(f.Dir("out/Processed")).size() + FilesIn(f.Dir("failed")).size() >= inputs)
      return;
    ASSERT_EQ(p.MainTimerTick(), TProcessor::TickResult::kRan);
    usleep(250000);  // the timer's pace; the count of ticks is the bound
  }
}

// The printer removed and installed again while the processor runs: the next document is
// followed on the new printer and filed as converted, not failed at the print time-out.
TEST_F(EngineLinkTest, APrinterInstalledAgainWhileTheProcessorRunsIsFollowed) {
  InstallEngine();
  auto image = [&](const std::string& name) {
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "Image.new('RGB', (120, 80), (20, 160, 60)).save(sys.argv[1], dpi=(150, 150))\n";
    auto made = tsl::testing::RunProgram(
        {tsl::testing::OraclePython(), "-c", script, f_.Dir("in/") + name});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  };
  ASSERT_NO_FATAL_FAILURE(SetMaxPrintTime(kHangOnlyPrintTime));
  ASSERT_NO_FATAL_FAILURE(image("first.png"));
  auto p = StartOnProductLinks();
  TickUntilDecided(*p, f_, 1, 240);
  ASSERT_EQ(FilesIn(f_.Dir("out/Processed")), std::vector<std::string>{"first.png"})
      << f_.ErrorLog();

  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE old_printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Tessaline", &old_printer, &all)) << GetLastError();
  ASSERT_TRUE(DeletePrinter(old_printer)) << GetLastError();
  ClosePrinter(old_printer);
  // The engine of the removed printer goes with it.
  testing::EndEngines();
  ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"TSL", u"Tessaline",
                                           tsl::testing::PortraitDevMode()));

  ASSERT_NO_FATAL_FAILURE(image("second.png"));
  const auto started = std::chrono::steady_clock::now();
  TickUntilDecided(*p, f_, 2, 480);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  p.reset();
  EXPECT_LT(seconds, kHangOnlyPrintTime) << "the document waited for the print time-out";
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")), (std::vector<std::string>{"first.png", "second.png"}))
      << f_.ErrorLog();
  EXPECT_TRUE(FilesIn(f_.Dir("failed")).empty()) << f_.ErrorLog();
  EXPECT_EQ(f_.ErrorLog().find("Output file not found!"), std::string::npos) << f_.ErrorLog();
}

// The engine the processor started has gone; the next document's job makes the spooler start
// another for the account. Its output, whichever engine wrote it, goes to its input's owner
// with the input's mode, and the input is filed as converted.
TEST_F(EngineLinkTest, AnEngineStartedAfterTheFirstWentHandsItsOutputToTheInputsOwnerAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "the input belongs to a second account (uid 65534): run as root";
  InstallEngine();
  auto image = [&](const std::string& name) {
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "Image.new('RGB', (120, 80), (20, 160, 60)).save(sys.argv[1], dpi=(150, 150))\n";
    auto made = tsl::testing::RunProgram(
        {tsl::testing::OraclePython(), "-c", script, f_.Dir("in/") + name});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  };
  ASSERT_NO_FATAL_FAILURE(SetMaxPrintTime(kHangOnlyPrintTime));
  ASSERT_NO_FATAL_FAILURE(image("first.png"));
  auto p = StartOnProductLinks();
  TickUntilDecided(*p, f_, 1, 240);
  ASSERT_EQ(FilesIn(f_.Dir("out/Processed")), std::vector<std::string>{"first.png"})
      << f_.ErrorLog();

  const std::string engine = Root() + "/spool/drivers/x64/3/tslcore";
  ASSERT_FALSE(tsl::testing::ProcessesRunning(engine).empty());
  testing::EndEngines();
  // Polls for the killed engines' end; 30 s is the bound.
  for (int i = 0; i < 600 && !tsl::testing::ProcessesRunning(engine).empty(); ++i)
    usleep(50000);
  ASSERT_TRUE(tsl::testing::ProcessesRunning(engine).empty());

  ASSERT_NO_FATAL_FAILURE(image("second.png"));
  ASSERT_EQ(chown(f_.Dir("in/second.png").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(f_.Dir("in/second.png").c_str(), 0640), 0);
  TickUntilDecided(*p, f_, 2, 480);
  EXPECT_FALSE(tsl::testing::ProcessesRunning(engine).empty()) << "no engine was started again";
  p.reset();
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")), (std::vector<std::string>{"first.png", "second.png"}))
      << f_.ErrorLog();
  std::vector<std::string> outputs;
  for (const std::string& file : FilesIn(f_.Dir("out")))
    if (file.rfind("second", 0) == 0)
      outputs.push_back(file);
  ASSERT_EQ(outputs.size(), 1u) << f_.ErrorLog();
  struct stat st {};
  ASSERT_EQ(lstat(f_.Dir("out/" + outputs[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u) << outputs[0] << "\n" << f_.ErrorLog();
  EXPECT_EQ(st.st_mode & 07777, 0640u) << outputs[0] << "\n" << f_.ErrorLog();
  EXPECT_NE(PdfInfo(f_.Dir("out/" + outputs[0])).find("Pages:           1"), std::string::npos);
}

// Images through the whole road: each frame one page at its physical size, the job followed
// until the engine wrote it, the input then filed under Processed; a corrupt image fails with
// its reason and goes to the non-converted folder.
TEST_F(EngineLinkTest, ImagesArePrintedAndTracked) {
  InstallEngine();
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "Image.new('RGB', (600, 300), (200, 30, 30)).save(sys.argv[1] + '/wide.png', dpi=(300, "
      "300))\n"
      "Image.new('L', (96, 48), 128).save(sys.argv[1] + '/plain.png')\n"
      "frames = [Image.new('P', (40, 30), i * 40) for i in range(4)]\n"
      "frames[0].save(sys.argv[1] + '/anim.gif', save_all=True, append_images=frames[1:],"
      " duration=100)\n"
      "data = open(sys.argv[1] + '/wide.png', 'rb').read()\n"
      "open(sys.argv[1] + '/broken.png', 'wb').write(data[:60])\n";
  auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, f_.Dir("in")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // A job's last event is a progress event back in ST_READY: each document is decided 3 s
  // after it, long before the fallback at MaxPrintTime + 3 s.
  ASSERT_NO_FATAL_FAILURE(SetMaxPrintTime(kHangOnlyPrintTime));
  auto p = StartOnProductLinks();
  const auto started = std::chrono::steady_clock::now();
  TickUntilDecided(*p, f_, 4, 480);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_LT(seconds, kHangOnlyPrintTime) << "the documents waited for the print time-out";
  p.reset();
  EXPECT_TRUE(FilesIn(f_.Dir("in")).empty()) << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")),
            (std::vector<std::string>{"anim.gif", "plain.png", "wide.png"}))
      << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("failed")), std::vector<std::string>{"broken.png"});
  std::string errors = f_.ErrorLog();
  EXPECT_NE(errors.find("Not Converted: Error printing: " + f_.Dir("in/broken.png")),
            std::string::npos)
      << errors;
  std::vector<std::string> outputs = FilesIn(f_.Dir("out"));
  ASSERT_EQ(outputs.size(), 3u) << f_.ErrorLog();
  std::string wide = PdfInfo(f_.Dir("out/") + outputs[2]);
  EXPECT_NE(wide.find("Pages:           1"), std::string::npos) << wide;
  // The page is the image's physical size, to the engine's pixel at 150 dpi (0.48 pt).
  auto [wide_w, wide_h] = PageSize(wide);
  EXPECT_NEAR(wide_w, 144, 0.5) << wide;
  EXPECT_NEAR(wide_h, 72, 0.5) << wide;
  std::string plain = PdfInfo(f_.Dir("out/") + outputs[1]);
  auto [plain_w, plain_h] = PageSize(plain);
  EXPECT_NEAR(plain_w, 72, 0.5) << "96 dpi: " << plain;
  EXPECT_NEAR(plain_h, 36, 0.5) << "96 dpi: " << plain;
  std::string anim = PdfInfo(f_.Dir("out/") + outputs[0]);
  EXPECT_NE(anim.find("Pages:           4"), std::string::npos) << anim;
}

// With 25 jobs queued on the paused printer the queue check holds the cycle, waiting; once
// fewer than 20 remain it lets the cycle go on.
TEST_F(EngineLinkTest, AFullQueueHoldsTheCycle) {
  spooler_ = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(spooler_, 0);
  ASSERT_TRUE(tsl::testing::AddTestMonitor(Root(), Bin("libtsl_spooler_dummy_monitor.so"),
                                           u"Dummy Monitor", u"dummymon.so"));
  ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("libtsl_spooler_dummy_driver.so")));
  HANDLE printer = nullptr;
  ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"DUMMY:", u"Tessaline", {}, &printer));
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();
  std::vector<DWORD> jobs;
  for (int i = 0; i < 25; ++i) {
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"queued"), nullptr, const_cast<LPWSTR>(u"RAW")};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u) << GetLastError();
    EndDocPrinter(printer);
    jobs.push_back(job);
  }
  auto p = f_.Start();
  TEngineLink link(*p);
  std::atomic<bool> returned{false};
  std::thread check([&] {
    link.CheckSpoolerQueue();
    returned = true;
  });
  // Part of what is tested: the check keeps waiting while the queue is full.
  usleep(800000);
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(p->WaitingForQueue());
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(SetJobW(printer, jobs[i], 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
  // Part of what is tested: and goes on waiting while 20 jobs are left.
  usleep(800000);
  EXPECT_FALSE(returned.load()) << "20 jobs still fill the queue";
  ASSERT_TRUE(SetJobW(printer, jobs[5], 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
  // Polls for the check's return; 60 s is the bound on one that never returns.
  for (int i = 0; i < 3000 && !returned; ++i)
    usleep(20000);
  EXPECT_TRUE(returned.load()) << "19 jobs let the cycle go on";
  EXPECT_FALSE(p->WaitingForQueue());
  check.join();
  ClosePrinter(printer);
}

// Registers tslpdfprint as the ".pdf" Print program and runs the processor until the input
// folder is empty and the document is decided (at most 480 ticks).
void RunPdfRoad(ProcessorFixture& f) {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(reg.OpenKey(u"\\.pdf\\shell\\Print\\command", true));
  reg.WriteString(u"", u"\"" + win::Utf8ToUtf16(Bin("tslpdfprint")) + u"\" \"%1\"");
  reg.CloseKey();
  ASSERT_NO_FATAL_FAILURE(SetMaxPrintTime(kHangOnlyPrintTime));
  auto p = StartOnProductLinks();
  TickUntilDecided(*p, f, 1, 480);
}

// tslpdfprint refuses a truncated PDF: nothing is printed, and the input lands in the
// non-converted folder with the reason.
TEST_F(EngineLinkTest, ATruncatedPdfIsNotConverted) {
  InstallEngine();
  tsl::testing::WriteFile(f_.Dir("in/cut.pdf"), "%PDF-1.4\n1 0 obj\n<< /Type /Catalog");
  RunPdfRoad(f_);
  EXPECT_EQ(FilesIn(f_.Dir("failed")), std::vector<std::string>{"cut.pdf"});
  EXPECT_TRUE(FilesIn(f_.Dir("out")).empty());
  std::string errors = f_.ErrorLog();
  // The reader's own reason reaches the log, with the input's name, not the private copy's.
  EXPECT_NE(errors.find("Not Converted: PDF - print process failed (exit code 1): tslpdfprint: " +
                        f_.Dir("in/cut.pdf") + ": startxref keyword expected"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("(error 3) - " + f_.Dir("in/cut.pdf")), std::string::npos) << errors;
}

// A 3-page PDF (landscape first page) through tslpdfprint and the engine: as many pages, the
// first one's size kept. Runs once the PDF library renders pages (until then its render
// answers error 41, and the test says so and stops).
TEST_F(EngineLinkTest, PdfPagesArePrintedAtTheirSize) {
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "p = [Image.new('RGB', s, (40, 90, 200)) for s in ((300, 200), (200, 300), (200, 300))]\n"
      "p[0].save(sys.argv[1], save_all=True, append_images=p[1:], resolution=100)\n";
  auto made =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, f_.Dir("three.pdf")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  InstallEngine();
  // The engine the driver starts outlives the probe and keeps its streams: the probe's errors
  // go to a file.
  const std::string probe_err = f_.Dir("probe.err");
  pid_t probe = fork();
  if (probe == 0) {
    int fd = open(probe_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string program = Bin("tslpdfprint"), file = f_.Dir("three.pdf");
    execl(program.c_str(), program.c_str(), "--printer", "Tessaline", file.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(probe, 0);
  waitpid(probe, nullptr, 0);
  const std::string said = tsl::testing::ReadFile(probe_err);
  // A renderer that came unbound must fail here, not pass as a skip.
  ASSERT_EQ(said.find("not rendered (error 41)"), std::string::npos)
      << "the PDF library renders no pages: " << said;
  fs::rename(f_.Dir("three.pdf"), f_.Dir("in/three.pdf"));
  RunPdfRoad(f_);
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")), std::vector<std::string>{"three.pdf"})
      << f_.ErrorLog();
  std::vector<std::string> outputs = FilesIn(f_.Dir("out"));
  ASSERT_EQ(outputs.size(), 1u) << f_.ErrorLog();
  std::string info = PdfInfo(f_.Dir("out/") + outputs[0]);
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  auto [w, h] = PageSize(info);
  EXPECT_NEAR(w, 216, 1) << info;
  EXPECT_NEAR(h, 144, 1) << info;
}

// Pages of the engine's PDF against LibreOffice's own PDF of the same document: each page of
// the reference drawn by pdftoppm at 100 dpi, the output's page at that pixel size, compared
// as means of 4 x 4 pixel cells (about 1 mm). Prints "pages <reference> <output>", then one
// PSNR in dB per page.
constexpr char kPageJudge[] = R"(import subprocess, sys, tempfile
import numpy as np
from PIL import Image
ref, out = sys.argv[1], sys.argv[2]
def pages(pdf):
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    return int(next(l.split()[1] for l in info.splitlines() if l.startswith("Pages:")))
def draw(pdf, page, prefix, size=None):
    argv = ["pdftoppm", "-f", str(page), "-l", str(page), "-singlefile", "-r", "100"]
    if size:
        argv += ["-scale-to-x", str(size[0]), "-scale-to-y", str(size[1])]
    subprocess.run(argv + [pdf, prefix], check=True)
    with Image.open(prefix + ".ppm") as image:
        return np.asarray(image.convert("RGB")).astype(np.float32)
def cells(a, n=4):
    h, w = a.shape[0] // n * n, a.shape[1] // n * n
    return a[:h, :w].reshape(h // n, n, w // n, n, 3).mean(axis=(1, 3))
count = pages(ref)
print("pages", count, pages(out))
with tempfile.TemporaryDirectory() as tmp:
    for page in range(1, min(count, pages(out)) + 1):
        a = draw(ref, page, tmp + "/ref")
        b = draw(out, page, tmp + "/out", (a.shape[1], a.shape[0]))
        mse = float(np.mean((cells(a) - cells(b)) ** 2))
        print(99.0 if mse < 1e-9 else 10 * np.log10(255.0 * 255.0 / mse))
)";

struct PageScores {
  int reference_pages = -1, output_pages = -1;
  std::vector<double> db;
};

PageScores JudgePages(const std::string& reference, const std::string& output) {
  auto r =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", kPageJudge, reference, output});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  PageScores scores;
  std::istringstream in(r.out);
  std::string word;
  in >> word >> scores.reference_pages >> scores.output_pages;
  for (double db; in >> db;)
    scores.db.push_back(db);
  return scores;
}

// Office documents through the whole road with real LibreOffice: the stand-ins registered as
// a user registers them, a Word document, an Excel workbook and a PowerPoint presentation
// dropped together, converted by the processor's warm converter, printed to the engine in
// true colour, followed until the engine wrote each PDF, and filed under Processed. Each
// output page must look like LibreOffice's own PDF of the same document.
TEST_F(EngineLinkTest, OfficeDocumentsArePrintedThroughTheConverter) {
  f_.rule.ImageFileColorDepth = 5;
  f_.Save();
  InstallEngine();
  auto registered = tsl::testing::RunProgram({Bin("sgtool"), "apps", "register"});
  ASSERT_EQ(registered.exit_code, 0) << registered.err;
  InstallOfficeServices();
  // A4 pages with large coloured areas, so that a misplaced or missing page shows in the cell
  // comparison; the presentation is LibreOffice's conversion of slides.fodp beside it.
  const std::string script =
      "import sys, docx, openpyxl\n"
      "from PIL import Image\n"
      "from docx.shared import Mm\n"
      "from openpyxl.styles import PatternFill\n"
      "d = sys.argv[1]\n"
      "Image.new('RGB', (600, 400), (40, 90, 200)).save(d + '/blue.png')\n"
      "Image.new('RGB', (600, 400), (220, 60, 30)).save(d + '/red.png')\n"
      "w = docx.Document()\n"
      "s = w.sections[0]\n"
      "s.page_width, s.page_height = Mm(210), Mm(297)\n"
      "w.add_heading('Warm converter', 0)\n"
      "w.add_picture(d + '/blue.png', width=Mm(150))\n"
      "for i in range(12):\n"
      "  w.add_paragraph('Paragraph %d of the report, long enough to wrap across the page.' % i)\n"
      "w.add_page_break()\n"
      "w.add_picture(d + '/red.png', width=Mm(120))\n"
      "w.save(d + '/report.docx')\n"
      "b = openpyxl.Workbook()\n"
      "ws = b.active\n"
      "ws.page_setup.paperSize = ws.PAPERSIZE_A4\n"
      "for r in range(1, 41):\n"
      "  for c in range(1, 8):\n"
      "    cell = ws.cell(r, c, r * c)\n"
      "    if (r // 5 + c // 2) % 2:\n"
      "      cell.fill = PatternFill('solid', fgColor='30A050')\n"
      "b.save(d + '/sheet.xlsx')\n";
  fs::create_directories(f_.Dir("made"));
  auto made =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, f_.Dir("made")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  fs::copy_file(tsl::testing::TestDataPath("hotfolder/office/slides.pptx"),
                f_.Dir("made/slides.pptx"));
  const std::vector<std::string> documents = {"report.docx", "sheet.xlsx", "slides.pptx"};
  // The converter's helper starts through this script, which counts its starts.
  const std::string python = f_.Dir("python3");
  tsl::testing::WriteFile(python, "#!/bin/sh\necho start >> \"$0.starts\"\nexec " +
                                      tsl::testing::OraclePython() + " \"$@\"\n");
  chmod(python.c_str(), 0755);
  tsl::testing::ScopedEnv counted("TSL_OFFICE_PYTHON", python.c_str());
  // LibreOffice's own PDFs of copies of the inputs, made while the processor runs.
  fs::create_directories(f_.Dir("ref-in"));
  std::vector<std::string> argv = {tsl::testing::OracleTool("soffice"),
                                   "--headless",
                                   "--norestore",
                                   "-env:UserInstallation=file://" + f_.Dir("ref-profile"),
                                   "--convert-to",
                                   "pdf",
                                   "--outdir",
                                   f_.Dir("ref")};
  for (const std::string& name : documents) {
    fs::copy_file(f_.Dir("made/") + name, f_.Dir("ref-in/") + name);
    argv.push_back(f_.Dir("ref-in/") + name);
  }
  // A bound that stops a hang, not a speed check: the first document waits for LibreOffice
  // to start, which takes a minute on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(SetMaxPrintTime(kHangOnlyPrintTime));
  tsl::testing::ProgramResult converted;
  std::thread references([&] { converted = tsl::testing::RunProgram(argv); });
  for (const std::string& name : documents)
    fs::rename(f_.Dir("made/") + name, f_.Dir("in/") + name);
  auto p = StartOnProductLinks();
  const auto started = std::chrono::steady_clock::now();
  TickUntilDecided(*p, f_, documents.size(), 4 * 600);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string log = f_.ErrorLog();
  p.reset();
  references.join();
  ASSERT_EQ(converted.exit_code, 0) << converted.err;
  std::printf("Office documents decided in %.1f s\n", seconds);
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")),
            (std::vector<std::string>{"report.docx", "sheet.xlsx", "slides.pptx"}))
      << log;
  // One LibreOffice, started once, converted the three documents.
  EXPECT_EQ(log.find("Document converter unavailable"), std::string::npos) << log;
  EXPECT_EQ(tsl::testing::ReadFile(python + ".starts"), "start\n");
  std::vector<std::string> outputs = FilesIn(f_.Dir("out"));
  ASSERT_EQ(outputs.size(), documents.size()) << log;
  // The floor: a page in the wrong place or a blank page scores below it (checked below).
  constexpr double kFloor = 20;
  for (const std::string& name : documents) {
    SCOPED_TRACE(name);
    const std::string stem = fs::path(name).stem().string();
    auto output = std::find_if(outputs.begin(), outputs.end(),
                               [&](const std::string& o) { return o.rfind(stem, 0) == 0; });
    ASSERT_NE(output, outputs.end());
    const std::string reference = f_.Dir("ref/") + stem + ".pdf";
    PageScores scores = JudgePages(reference, f_.Dir("out/") + *output);
    ASSERT_GT(scores.reference_pages, 0);
    EXPECT_EQ(scores.output_pages, scores.reference_pages);
    for (size_t page = 0; page < scores.db.size(); ++page) {
      std::printf("%s page %zu: %.1f dB\n", name.c_str(), page + 1, scores.db[page]);
      EXPECT_GE(scores.db[page], kFloor) << "page " << page + 1;
    }
  }
  // The comparison tells documents apart: the report's pages against the workbook's.
  PageScores crossed = JudgePages(f_.Dir("ref/sheet.pdf"), f_.Dir("ref/report.pdf"));
  ASSERT_FALSE(crossed.db.empty());
  EXPECT_LT(crossed.db[0], kFloor - 5);
}

}  // namespace
}  // namespace sg
