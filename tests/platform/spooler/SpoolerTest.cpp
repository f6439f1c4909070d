// The spooler end to end: each test starts its own spoolsv on a fresh root with the dummy
// monitor and driver installed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Profile.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/JobCreationMask.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/SpoolFile.h"
#include "platform/spooler/WinSpool.h"
#include "platform/spooler/daemon/Store.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/platform/spooler/BandChecksum.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ReadFile;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

using tsl::testing::Lines;

std::vector<uint8_t> DevMode(short orientation) {
  std::vector<uint8_t> dm(220);
  uint16_t size = 220;
  std::memcpy(dm.data() + 68, &size, 2);
  std::memcpy(dm.data() + 76, &orientation, 2);
  return dm;
}

std::string Emf(bool plgblt) {
  RECT frame{0, 0, 7000, 10500};
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
  Rectangle(dc, 10, 10, 150, 250);
  if (plgblt) {
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
    SelectObject(mem, bitmap);
    POINT pts[3] = {{20, 20}, {60, 30}, {10, 70}};
    PlgBlt(dc, pts, mem, 0, 0, 8, 8, nullptr, 0, 0);
    DeleteDC(mem);
    DeleteObject(bitmap);
  }
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  std::string bytes(GetEnhMetaFileBits(emf, 0, nullptr), '\0');
  GetEnhMetaFileBits(emf, static_cast<UINT>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data()));
  DeleteEnhMetaFile(emf);
  return bytes;
}

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() + "/dummy.log";
    setenv("TSL_DUMMY_LOG", log_.c_str(), 1);
    StartSpooler();
    Install();
  }

  void StartSpooler() {
    pid_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(pid_, 0) << "spoolsv did not start";
  }
  void StopSpooler() {
    if (pid_ > 0) {
      tsl::testing::StopSpoolerProcess(pid_);
    }
    pid_ = -1;
  }
  void TearDown() override {
    StopSpooler();
    unsetenv("TSL_DUMMY_LOG");
  }

  void Install() {
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin("libtsl_spooler_dummy_monitor.so"),
                                             u"Dummy Monitor", u"dummymon.so"));
    ASSERT_NO_FATAL_FAILURE(AddDriver());
    ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Dummy", u"DUMMY:", u"Dummy Driver", DevMode(1)));
    // Each test reads only its own calls.
    truncate(log_.c_str(), 0);
  }

  void AddDriver() {
    ASSERT_TRUE(
        tsl::testing::AddTestDriver(u"Dummy Driver", Bin("libtsl_spooler_dummy_driver.so")));
  }

  // Sets the spooler's setting `name` and restarts the spooler, which reads its settings at start.
  void RestartWithSetting(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    StopSpooler();
    StartSpooler();
  }

  // The spool files left in the spool folder.
  std::vector<std::string> SpoolFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() + "/spool/PRINTERS"))
      if (entry.path().extension() == ".spl")
        files.push_back(entry.path().filename().string());
    return files;
  }

  HANDLE Open() {
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(u"Dummy", &printer, nullptr)) << GetLastError();
    return printer;
  }

  std::vector<uint8_t> Get(HANDLE printer, DWORD level) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterW(printer, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> buffer(needed);
    EXPECT_TRUE(GetPrinterW(printer, level, buffer.data(), needed, &needed)) << GetLastError();
    return buffer;
  }

  // Spools `bytes` as one job and waits for the queue to drain.
  DWORD Print(const std::u16string& datatype, const std::string& bytes, DWORD pages) {
    HANDLE printer = Open();
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(datatype.c_str())};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer, const_cast<char*>(bytes.data()),
                             static_cast<DWORD>(bytes.size()), &written));
    for (DWORD i = 0; i < pages; ++i)
      EndPagePrinter(printer);
    EXPECT_TRUE(EndDocPrinter(printer));
    EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
    ClosePrinter(printer);
    return job;
  }

  // A spool file of one EMF page.
  static std::string OnePageSpool() {
    return spooler::SpoolHeader() + spooler::SpoolDocInfoRecord(u"Doc", kDatatypeEmf) +
           spooler::SpoolPageRecord(Emf(false));
  }

  // Spools one EMF page as a job named `name`; its id, 0 on failure.
  static DWORD SpoolPage(HANDLE printer, const char16_t* name) {
    const std::string spool = OnePageSpool();
    DOC_INFO_1W doc{const_cast<LPWSTR>(name), nullptr, const_cast<LPWSTR>(kDatatypeEmf)};
    const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    if (job == 0 || !WritePrinter(printer, const_cast<char*>(spool.data()),
                                  static_cast<DWORD>(spool.size()), &written))
      return 0;
    EndPagePrinter(printer);
    return EndDocPrinter(printer) ? job : 0;
  }

  // Spools a page job for each of `names`, in their order, as account `uid`; the jobs' ids, or
  // none when the account could not spool them all.
  std::vector<DWORD> SpoolAs(uid_t uid, const std::vector<std::u16string>& names) {
    chmod(root_.path().c_str(), 0755);
    int out[2];
    if (pipe(out) != 0)
      return {};
    pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(10);
      HANDLE printer = nullptr;
      if (!OpenPrinterW(u"Dummy", &printer, nullptr))
        _exit(11);
      for (const std::u16string& name : names) {
        const DWORD job = SpoolPage(printer, name.c_str());
        if (job == 0)
          _exit(12);
        (void)!write(out[1], &job, sizeof(job));
      }
      ClosePrinter(printer);
      _exit(0);
    }
    close(out[1]);
    std::vector<DWORD> jobs;
    DWORD job = 0;
    while (read(out[0], &job, sizeof(job)) == sizeof(job))
      jobs.push_back(job);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || jobs.size() != names.size())
      return {};
    return jobs;
  }

  // How often `line` starts a line of the log, once that count reaches `count` or `bound_ms`
  // has passed.
  size_t WaitForLogLines(const std::string& line, size_t count, int bound_ms) {
    size_t found = 0;
    for (int waited = 0;; waited += 20) {
      found = 0;
      for (const std::string& logged : Lines(ReadFile(log_)))
        found += logged.rfind(line, 0) == 0;
      if (found >= count || waited >= bound_ms)
        return found;
      usleep(20000);
    }
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string log_;
  pid_t pid_ = -1;
};

TEST_F(SpoolerTest, PrinterLevelsPerUserDevModeAndData) {
  HANDLE printer = Open();
  auto two = Get(printer, 2);
  auto* info2 = reinterpret_cast<PRINTER_INFO_2W*>(two.data());
  EXPECT_EQ(std::u16string(info2->pPrinterName), u"Dummy");
  EXPECT_EQ(std::u16string(info2->pPortName), u"DUMMY:");
  EXPECT_EQ(std::u16string(info2->pDatatype), kDatatypeEmf);
  EXPECT_EQ(std::u16string(info2->pPrintProcessor), u"WINPRINT");
  ASSERT_NE(info2->pDevMode, nullptr);
  auto five = Get(printer, 5);
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_5W*>(five.data())->pPortName), u"DUMMY:");

  // Level 9 is the caller's own; level 8 is the printer's.
  auto nine = Get(printer, 9);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_9W*>(nine.data())->pDevMode, nullptr);
  std::vector<uint8_t> dm = DevMode(2);
  PRINTER_INFO_9W set9{reinterpret_cast<LPDEVMODEW>(dm.data())};
  ASSERT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&set9), 0));
  nine = Get(printer, 9);
  auto* got = reinterpret_cast<uint8_t*>(reinterpret_cast<PRINTER_INFO_9W*>(nine.data())->pDevMode);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 220), dm);
  auto eight = Get(printer, 8);
  EXPECT_EQ(
      reinterpret_cast<uint8_t*>(reinterpret_cast<PRINTER_INFO_8W*>(eight.data())->pDevMode)[76],
      1);

  BYTE value[] = {1, 2, 3};
  EXPECT_EQ(SetPrinterDataExW(printer, u"Key", u"Value", 3, value, 3), ERROR_SUCCESS);
  DWORD type = 0, needed = 0;
  BYTE out[8] = {};
  EXPECT_EQ(GetPrinterDataExW(printer, u"Key", u"Value", &type, out, 1, &needed), ERROR_MORE_DATA);
  EXPECT_EQ(GetPrinterDataExW(printer, u"key", u"value", &type, out, 8, &needed), ERROR_SUCCESS);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(needed, 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(DeletePrinterDataExW(printer, u"Key", u"Value"), ERROR_SUCCESS);
  EXPECT_EQ(GetPrinterDataExW(printer, u"Key", u"Value", &type, out, 8, &needed),
            ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetPrinterW(printer, 3, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  ClosePrinter(printer);

  HANDLE none = nullptr;
  EXPECT_FALSE(OpenPrinterW(u"Nope", &none, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

// The configuration outlives the spooler: a new spoolsv on the root finds the printer with
// its device modes and data, the driver, and the monitor (loaded again, with its port).
TEST_F(SpoolerTest, ConfigurationSurvivesARestart) {
  HANDLE printer = Open();
  std::vector<uint8_t> dm = DevMode(2);
  PRINTER_INFO_9W set9{reinterpret_cast<LPDEVMODEW>(dm.data())};
  ASSERT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&set9), 0));
  BYTE value[] = {7, 8};
  ASSERT_EQ(SetPrinterDataExW(printer, u"Key", u"Value", 3, value, 2), ERROR_SUCCESS);
  ClosePrinter(printer);
  StopSpooler();
  struct stat st;
  ASSERT_EQ(stat((root_.path() + "/spool/spooler.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  StartSpooler();

  printer = Open();
  auto nine = Get(printer, 9);
  auto* got = reinterpret_cast<uint8_t*>(reinterpret_cast<PRINTER_INFO_9W*>(nine.data())->pDevMode);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 220), dm);
  auto two = Get(printer, 2);
  auto* info2 = reinterpret_cast<PRINTER_INFO_2W*>(two.data());
  EXPECT_EQ(std::u16string(info2->pDriverName), u"Dummy Driver");
  EXPECT_EQ(reinterpret_cast<uint8_t*>(info2->pDevMode)[76], 1);
  DWORD type = 0, needed = 0;
  BYTE out[4] = {};
  EXPECT_EQ(GetPrinterDataExW(printer, u"Key", u"Value", &type, out, 4, &needed), ERROR_SUCCESS);
  EXPECT_EQ(out[1], 8);
  ClosePrinter(printer);
  Print(kDatatypeRaw, "after restart", 0);
  EXPECT_EQ(ReadFile(log_ + ".port"), "after restart");
}

// A queued job (held by a pause) comes back after a restart with its id, document, size and
// status, and prints once resumed; a job still being spooled at the stop is dropped with its
// spool file, and a new job never takes a kept id.
TEST_F(SpoolerTest, QueuedJobsSurviveARestart) {
  HANDLE printer = Open();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Kept"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  const DWORD kept = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(kept, 0u) << GetLastError();
  ASSERT_TRUE(SetJobW(printer, kept, 0, nullptr, JOB_CONTROL_PAUSE));
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, const_cast<char*>("kept bytes"), 10, &written));
  ASSERT_TRUE(EndDocPrinter(printer));
  ClosePrinter(printer);
  HANDLE spooling = Open();
  doc.pDocName = const_cast<LPWSTR>(u"Unfinished");
  const DWORD unfinished = StartDocPrinterW(spooling, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(unfinished, 0u);
  ASSERT_TRUE(WritePrinter(spooling, const_cast<char*>("lost"), 4, &written));
  StopSpooler();
  StartSpooler();
  // The handle of the spooler that stopped is closed all the same: its client side is freed.
  ClosePrinter(spooling);

  printer = Open();
  DWORD needed = 0, returned = 0;
  EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumJobsW(printer, 0, 10, 1, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  const auto* job = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  EXPECT_EQ(job->JobId, kept);
  EXPECT_EQ(std::u16string(job->pDocument), u"Kept");
  EXPECT_TRUE(job->Status & JOB_STATUS_PAUSED);
  EXPECT_FALSE(std::filesystem::exists(root_.path() + "/spool/PRINTERS/" +
                                       std::to_string(unfinished) + ".spl"));
  ASSERT_TRUE(SetJobW(printer, kept, 0, nullptr, JOB_CONTROL_RESUME));
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  ClosePrinter(printer);
  EXPECT_EQ(ReadFile(log_ + ".port"), "kept bytes");
  EXPECT_GT(Print(kDatatypeRaw, "next", 0), kept);
}

// A kept job whose spool file is gone, or is not the spooler's own file, is not lost without a
// word at the restart: it is listed failed with the reason and does not print, not even when
// restarted; the jobs beside it print.
TEST_F(SpoolerTest, AKeptJobWithoutItsSpoolFileIsListedFailedAfterARestart) {
  HANDLE printer = Open();
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  const DWORD missing = SpoolPage(printer, u"Missing");
  const DWORD foreign = SpoolPage(printer, u"Foreign");
  const DWORD kept = SpoolPage(printer, u"Kept");
  for (DWORD job : {missing, foreign, kept}) {
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_PAUSE));
  }
  ClosePrinter(printer);
  StopSpooler();
  const std::string folder = root_.path() + "/spool/PRINTERS/";
  ASSERT_TRUE(std::filesystem::remove(folder + std::to_string(missing) + ".spl"));
  ASSERT_EQ(chown((folder + std::to_string(foreign) + ".spl").c_str(), 65534, 65534), 0);
  StartSpooler();

  printer = Open();
  auto status = [&](DWORD job) {
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    if (!GetJobW(printer, job, 1, buffer.data(), 4096, &needed))
      return std::pair<DWORD, std::string>(0, "(no job)");
    const auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    return std::pair<DWORD, std::string>(
        info->Status, info->pStatus ? win::Utf16ToUtf8(info->pStatus) : std::string());
  };
  const std::string gone = "the spool file of the job is missing";
  EXPECT_EQ(status(missing), std::make_pair(DWORD(JOB_STATUS_PAUSED | JOB_STATUS_ERROR), gone));
  EXPECT_EQ(status(foreign), std::make_pair(DWORD(JOB_STATUS_PAUSED | JOB_STATUS_ERROR),
                                            std::string("the spool file of the job is not a "
                                                        "file of the spooler's own")));
  EXPECT_EQ(status(kept).first, DWORD(JOB_STATUS_PAUSED));
  for (DWORD job : {missing, foreign, kept})
    ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_RESUME));
  ASSERT_TRUE(SetJobW(printer, missing, 0, nullptr, JOB_CONTROL_RESTART));
  // The restarted job runs and fails again, for the same reason; the kept one prints and goes.
  for (int i = 0;
       i < 500 && (status(kept).first != 0 || !(status(missing).first & JOB_STATUS_ERROR)); ++i)
    usleep(20000);  // poll pause; the count of rounds is the bound
  EXPECT_EQ(status(missing), std::make_pair(DWORD(JOB_STATUS_ERROR), gone));
  EXPECT_EQ(status(kept).second, "(no job)");
  ClosePrinter(printer);
  const std::string log = ReadFile(log_);
  EXPECT_NE(log.find("DrvStartDoc Kept"), std::string::npos) << log;
  EXPECT_EQ(log.find("DrvStartDoc Missing"), std::string::npos) << log;
  EXPECT_EQ(log.find("DrvStartDoc Foreign"), std::string::npos) << log;
}

// The job printing when the spooler stops is not lost: it is queued again after the restart, with
// the job waiting behind it, and both print once, in their order, from their spool files. Each
// keeps the file-creation mask of the process that submitted it, for its driver.
TEST_F(SpoolerTest, TheJobPrintingAtAStopPrintsOnceAfterTheRestart) {
  const std::string hold = log_ + ".hold";
  tsl::testing::WriteFile(hold, "");
  HANDLE printer = Open();
  const mode_t before = umask(027);
  const DWORD interrupted = SpoolPage(printer, u"Interrupted");
  umask(before);
  const DWORD waiting = SpoolPage(printer, u"Waiting");
  ASSERT_NE(interrupted, 0u);
  ASSERT_NE(waiting, 0u);
  ClosePrinter(printer);
  ASSERT_EQ(WaitForLogLines("DrvStartDoc Interrupted", 1, 30000), 1u) << ReadFile(log_);
  StopSpooler();
  ASSERT_EQ(WaitForLogLines("DrvStartDoc ended", 1, 0), 1u) << ReadFile(log_);
  EXPECT_EQ(ReadFile(log_).find("DrvStartDoc Waiting"), std::string::npos);
  std::filesystem::remove(hold);
  StartSpooler();

  printer = Open();
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 30000));
  ClosePrinter(printer);
  const std::string log = ReadFile(log_);
  const std::vector<std::string> lines = Lines(log);
  std::vector<std::string> started;
  for (const std::string& line : lines)
    if (line.rfind("DrvStartDoc ", 0) == 0 && line.rfind("DrvStartDoc ended", 0) != 0)
      started.push_back(line.substr(0, line.find(" orientation")));
  const std::vector<std::string> expected = {
      "DrvStartDoc Interrupted " + std::to_string(interrupted),
      "DrvStartDoc Interrupted " + std::to_string(interrupted),
      "DrvStartDoc Waiting " + std::to_string(waiting)};
  EXPECT_EQ(started, expected) << log;
  // Each job wrote its one page once.
  const std::string port = ReadFile(log_ + ".port");
  size_t pages = 0;
  for (size_t at = port.find("DrvNextBand 0 "); at != std::string::npos;
       at = port.find("DrvNextBand 0 ", at + 1))
    ++pages;
  EXPECT_EQ(pages, 2u) << port;
}

// The submitter's file-creation mask is kept with the job across a restart, for its driver
// (the print-processor parameters of the job); a job whose submitter's mask is unknown gets the
// private one.
TEST_F(SpoolerTest, AJobKeepsItsSubmittersCreationMaskAcrossARestart) {
  HANDLE printer = Open();
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  const mode_t before = umask(027);
  const DWORD job = SpoolPage(printer, u"Kept");
  umask(before);
  ASSERT_NE(job, 0u);
  // The job's pause is kept over the restart (the printer's is not): it waits there.
  ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_PAUSE));
  ClosePrinter(printer);
  auto parameters = [&] {
    HANDLE handle = Open();
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    std::u16string text = u"(no job)";
    if (GetJobW(handle, job, 2, buffer.data(), 8192, &needed)) {
      const auto* info = reinterpret_cast<JOB_INFO_2W*>(buffer.data());
      text = info->pParameters ? info->pParameters : u"";
    }
    ClosePrinter(handle);
    return win::Utf16ToUtf8(text);
  };
  EXPECT_EQ(parameters(), "CreationMask=0027");
  StopSpooler();
  StartSpooler();
  EXPECT_EQ(parameters(), "CreationMask=0027");
  EXPECT_EQ(spooler::CreationMaskOfParameters(u"CreationMask=0027"), 027u);
  for (const char16_t* malformed :
       {u"", u"CreationMask=", u"CreationMask=0829", u"CreationMask=07777", u"Mask=0022"})
    EXPECT_EQ(spooler::CreationMaskOfParameters(malformed), std::nullopt)
        << win::Utf16ToUtf8(malformed);
}

// A job id is given once: neither a printed job's nor one still spooling when the spooler
// stopped comes back after the restart, with the queue empty.
TEST_F(SpoolerTest, JobIdsAreNotGivenAgainAfterARestart) {
  const DWORD printed = Print(kDatatypeRaw, "first", 0);
  ASSERT_NE(printed, 0u);
  HANDLE spooling = Open();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Unfinished"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  const DWORD unfinished = StartDocPrinterW(spooling, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_GT(unfinished, printed);
  StopSpooler();
  StartSpooler();
  ClosePrinter(spooling);
  EXPECT_GT(Print(kDatatypeRaw, "next", 0), unfinished);
}

// Starting a document keeps its id taken and writes nothing else: the jobs already kept are not
// written again (a kept row removed from under the spooler stays removed).
TEST_F(SpoolerTest, StartingADocumentWritesOnlyTheNextJobId) {
  HANDLE printer = Open();
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();
  ASSERT_NE(SpoolPage(printer, u"Kept"), 0u);
  const std::string database = root_.path() + "/spool/spooler.db";
  spooler::StoredConfiguration stored;
  ASSERT_EQ(spooler::LoadConfiguration(database, &stored), ERROR_SUCCESS);
  ASSERT_EQ(stored.jobs.size(), 1u);
  ASSERT_EQ(spooler::SaveJobs(database, {}, stored.next_job_id), ERROR_SUCCESS);
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Next"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u) << GetLastError();
  ASSERT_EQ(spooler::LoadConfiguration(database, &stored), ERROR_SUCCESS);
  EXPECT_TRUE(stored.jobs.empty());
  EXPECT_GT(stored.next_job_id, job);
  AbortPrinter(printer);
  ClosePrinter(printer);
}

TEST_F(SpoolerTest, XcvDataRoundTripsThroughTheMonitorAsTheCaller) {
  HANDLE xcv = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  ASSERT_TRUE(OpenPrinterW(u",XcvPort DUMMY:", &xcv, &defaults)) << GetLastError();
  BYTE in[] = {1, 2, 3, 4}, out[4] = {};
  DWORD needed = 0, status = 0;
  ASSERT_TRUE(XcvDataW(xcv, u"Echo", in, 4, out, 2, &needed, &status));
  EXPECT_EQ(status, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 4u);
  ASSERT_TRUE(XcvDataW(xcv, u"Echo", in, 4, out, 4, &needed, &status));
  EXPECT_EQ(status, ERROR_SUCCESS);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[3], 1);
  ClosePrinter(xcv);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("XcvDataPort Echo as " + std::to_string(getuid())), std::string::npos) << log;
}

TEST_F(SpoolerTest, RawJobGoesToThePortAndLeavesTheQueue) {
  DWORD job = Print(kDatatypeRaw, "raw bytes", 0);
  EXPECT_EQ(ReadFile(log_ + ".port"), "raw bytes");
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("OpenPort DUMMY:\nStartDocPort Dummy " + std::to_string(job) +
                     " 1 Doc RAW\nEndDocPort\nClosePort\n"),
            std::string::npos)
      << log;
}

// A held queue runs the wait to its bound and answers false; once the printer resumes, the
// wait ends with the job's departure.
TEST_F(SpoolerTest, WaitForQueueEmptyEndsWithTheLastJobOrItsBound) {
  HANDLE printer = Open();
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  DWORD written = 0;
  char bytes[] = "held";
  EXPECT_TRUE(WritePrinter(printer, bytes, 4, &written));
  EXPECT_TRUE(EndDocPrinter(printer));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  EXPECT_FALSE(spooler::WaitForQueueEmpty(printer, 300));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  EXPECT_EQ(ReadFile(log_ + ".port"), "held");
  ClosePrinter(printer);
}

// Clients waiting for changes, more of them than the spooler has call slots, leave those slots
// to the others: a call made while they all wait is answered at once.
TEST_F(SpoolerTest, WaitsForChangesHoldNoCallSlot) {
  HANDLE printer = Open();
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  uint32_t sequence = 0;
  std::vector<spooler::ChangeRecord> changes;
  ASSERT_TRUE(spooler::WaitForChanges(printer, UINT32_MAX, 0, &sequence, &changes));
  // Each waiter connects on its own; its wait follows its open on the same connection.
  auto sockets = [&] {
    size_t count = 0;
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
      std::error_code link_error;
      count +=
          std::filesystem::read_symlink(fd.path(), link_error).string().rfind("socket:", 0) == 0;
    }
    return count;
  };
  const size_t before = sockets();
  constexpr int kWaiters = 24;
  std::vector<std::thread> waiters;
  waiters.reserve(kWaiters);
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([sequence] {
      HANDLE mine = nullptr;
      if (!OpenPrinterW(u"Dummy", &mine, nullptr))
        return;
      uint32_t seen = 0;
      std::vector<spooler::ChangeRecord> got;
      spooler::WaitForChanges(mine, sequence, 8000, &seen, &got);
      ClosePrinter(mine);
    });
  }
  EXPECT_TRUE(tsl::testing::WaitUntil([&] { return sockets() >= before + kWaiters; },
                                      std::chrono::seconds(20)));
  const auto start = std::chrono::steady_clock::now();
  DWORD needed = 0, returned = 0;
  EnumJobsW(printer, 0, 1, 1, nullptr, 0, &needed, &returned);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4))
      << "a call waited for the waiters";
  // The change ends every wait.
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
  for (std::thread& waiter : waiters)
    waiter.join();
  ClosePrinter(printer);
}

TEST_F(SpoolerTest, JobFieldsComeFromTheConnection) {
  HANDLE printer = Open();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Fields"), nullptr, nullptr};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  DWORD needed = 0, returned = 0;
  EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
  std::vector<uint8_t> buffer(needed);
  ASSERT_TRUE(EnumJobsW(printer, 0, 10, 1, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  EXPECT_EQ(info->JobId, job);
  EXPECT_EQ(std::u16string(info->pDocument), u"Fields");
  EXPECT_EQ(std::u16string(info->pUserName), u"root");
  EXPECT_EQ(std::u16string(info->pMachineName).substr(0, 2), u"\\\\");
  EXPECT_EQ(info->Status & JOB_STATUS_SPOOLING, JOB_STATUS_SPOOLING);
  EXPECT_EQ(info->Position, 1u);
  EXPECT_GT(info->Submitted.wYear, 2000);
  EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_TRUE(AbortPrinter(printer) || GetLastError() == ERROR_SPL_NO_STARTDOC);
  ClosePrinter(printer);
}

TEST_F(SpoolerTest, EmfJobRunsTheDriverHooksBandByBand) {
  std::vector<uint8_t> dm = DevMode(2);
  std::string spool = spooler::SpoolHeader() + spooler::SpoolDocInfoRecord(u"Doc", kDatatypeEmf) +
                      spooler::SpoolPageRecord(Emf(true)) +
                      spooler::SpoolDevModeRecord(dm.data(), dm.size()) +
                      spooler::SpoolPageRecord(Emf(false));
  DWORD job = Print(kDatatypeEmf, spool, 2);
  std::vector<std::string> lines = Lines(ReadFile(log_));
  std::vector<std::string> hooks;
  for (const std::string& line : lines)
    if (line.rfind("InitializePrintMonitor2", 0) != 0 && line.rfind("DrvNextBand", 0) != 0 &&
        line != "DrvPlgBlt")
      hooks.push_back(line);
  std::vector<std::string> expected = {
      "OpenPort DUMMY:",
      "StartDocPort Dummy " + std::to_string(job) + " 1 Doc NT EMF 1.003",
      "DrvEnableDriver",
      "DrvEnablePDEV orientation=1",
      "DrvCompletePDEV",
      "DrvEnableSurface",
      "DrvStartDoc Doc " + std::to_string(job) + " orientation=1",
      "DrvStartPage",
      "DrvStartBanding",
      "DrvSendPage",
      "DrvEnablePDEV orientation=2",
      "DrvResetPDEV 1->2",
      "DrvCompletePDEV",
      "DrvEnableSurface",
      "DrvDisableSurface",
      "DrvDisablePDEV orientation=1",
      "DrvStartDoc Doc " + std::to_string(job) + " orientation=2",
      "DrvStartPage",
      "DrvStartBanding",
      "DrvSendPage",
      "DrvEndDoc 0",
      "DrvDisableSurface",
      "DrvDisablePDEV orientation=2",
      "EndDocPort",
      "ClosePort",
  };
  EXPECT_EQ(hooks, expected) << ReadFile(log_);
  int bands = 0, plgblts = 0;
  for (const std::string& line : lines) {
    bands += line.rfind("DrvNextBand", 0) == 0;
    plgblts += line == "DrvPlgBlt";
  }
  EXPECT_EQ(bands, 6);    // three bands per page
  EXPECT_EQ(plgblts, 3);  // page 1's PlgBlt record, played into each of its bands
  EXPECT_NE(ReadFile(log_ + ".port").find("DrvNextBand 200"), std::string::npos);
}

// The checksum the dummy driver logs for a band, over a direct rendering of `emf`.
std::string DirectBandChecksum(const std::string& emf, int band_y) {
  constexpr int kWidth = 200, kBand = 100;
  std::vector<uint32_t> bits(size_t{kWidth} * kBand, 0xFFFFFFFF);
  HDC dc = gdi::CreateDeviceDc(bits.data(), kWidth, kBand, ptrdiff_t{kWidth} * 4, 72, 72,
                               POINT{0, band_y});
  HENHMETAFILE metafile =
      SetEnhMetaFileBits(static_cast<UINT>(emf.size()), reinterpret_cast<const BYTE*>(emf.data()));
  RECT page{0, 0, 200, 300};
  PlayEnhMetaFile(dc, metafile, &page);
  DeleteEnhMetaFile(metafile);
  DeleteDC(dc);
  const uint32_t hash = tsl::testing::BandChecksum(reinterpret_cast<const uint8_t*>(bits.data()),
                                                   ptrdiff_t{kWidth} * 4, kWidth, kBand);
  char text[64];
  std::snprintf(text, sizeof(text), "DrvNextBand %d %08x", band_y, hash);
  return text;
}

TEST_F(SpoolerTest, BandChecksumsEqualADirectRenderingOfThePage) {
  std::string page = Emf(false);
  std::string spool = spooler::SpoolHeader() + spooler::SpoolDocInfoRecord(u"Doc", kDatatypeEmf) +
                      spooler::SpoolPageRecord(page);
  Print(kDatatypeEmf, spool, 1);
  std::string log = ReadFile(log_);
  for (int band_y : {0, 100, 200})
    EXPECT_NE(log.find(DirectBandChecksum(page, band_y) + "\n"), std::string::npos)
        << band_y << "\n"
        << log;
}

// An application prints two pages through a printer DC, with a ResetDC before page 2: the
// driver's document events and PDEV in the application, then the job through the spooler.
TEST_F(SpoolerTest, ApplicationPrintsThroughAPrinterDc) {
  spooler::InstallPrinterDcProvider();
  HDC dc = CreateDCW(nullptr, u"Dummy", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 200);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 300);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 72);
  DOCINFOW doc{sizeof(DOCINFOW), u"App", nullptr, nullptr, 0};
  int job = StartDocW(dc, &doc);
  ASSERT_GT(job, 0) << GetLastError();
  ASSERT_EQ(StartPage(dc), 1);
  Rectangle(dc, 10, 10, 150, 250);
  ASSERT_EQ(EndPage(dc), 1);
  std::vector<uint8_t> landscape = DevMode(2);
  ASSERT_EQ(ResetDCW(dc, landscape.data()), dc);
  // The DC follows the new mode at once.
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 300);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 200);
  ASSERT_EQ(StartPage(dc), 1);
  Ellipse(dc, 20, 20, 180, 280);
  ASSERT_EQ(EndPage(dc), 1);
  ASSERT_EQ(EndDoc(dc), 1);
  HANDLE printer = Open();
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  ClosePrinter(printer);
  EXPECT_TRUE(DeleteDC(dc));

  std::vector<std::string> hooks;
  int bands = 0;
  for (const std::string& line : Lines(ReadFile(log_))) {
    bands += line.rfind("DrvNextBand", 0) == 0;
    if (line.rfind("InitializePrintMonitor2", 0) != 0 && line.rfind("DrvNextBand", 0) != 0)
      hooks.push_back(line);
  }
  const std::string id = std::to_string(job);
  std::vector<std::string> expected = {
      // CreateDC in the application
      "DrvEnableDriver",
      "DrvDocumentEvent 1",
      "DrvEnablePDEV orientation=1",
      "DrvDocumentEvent 2 dc",
      // StartDoc, ResetDC, EndDoc
      "DrvDocumentEvent 5 App",
      "DrvDocumentEvent 13 job=" + id,
      "DrvDocumentEvent 3",
      "DrvEnablePDEV orientation=2",
      "DrvDisablePDEV orientation=1",
      "DrvDocumentEvent 4 dc",
      "DrvDocumentEvent 8",
      // the job in the spooler
      "OpenPort DUMMY:",
      "StartDocPort Dummy " + id + " 1 App NT EMF 1.003",
      "DrvEnableDriver",
      "DrvEnablePDEV orientation=1",
      "DrvCompletePDEV",
      "DrvEnableSurface",
      "DrvStartDoc App " + id + " orientation=1",
      "DrvStartPage",
      "DrvStartBanding",
      "DrvSendPage",
      "DrvEnablePDEV orientation=2",
      "DrvResetPDEV 1->2",
      "DrvCompletePDEV",
      "DrvEnableSurface",
      "DrvDisableSurface",
      "DrvDisablePDEV orientation=1",
      "DrvStartDoc App " + id + " orientation=2",
      "DrvStartPage",
      "DrvStartBanding",
      "DrvSendPage",
      "DrvEndDoc 0",
      "DrvDisableSurface",
      "DrvDisablePDEV orientation=2",
      "EndDocPort",
      "ClosePort",
      // DeleteDC in the application
      "DrvDocumentEvent 10",
      "DrvDisablePDEV orientation=2",
  };
  EXPECT_EQ(hooks, expected);
  EXPECT_EQ(bands, 6);
}

// The device mode a printer DC is created with is the job's: the spooler renders with it.
TEST_F(SpoolerTest, PrinterDcDeviceModeReachesTheJob) {
  spooler::InstallPrinterDcProvider();
  std::vector<uint8_t> landscape = DevMode(2);
  HDC dc = CreateDCW(nullptr, u"Dummy", nullptr, reinterpret_cast<DEVMODEW*>(landscape.data()));
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOW doc{sizeof(DOCINFOW), u"Turned", nullptr, nullptr, 0};
  int job = StartDocW(dc, &doc);
  ASSERT_GT(job, 0) << GetLastError();
  HANDLE printer = Open();
  DWORD needed = 0;
  GetJobW(printer, static_cast<DWORD>(job), 2, nullptr, 0, &needed);
  std::vector<uint8_t> info(needed);
  ASSERT_TRUE(GetJobW(printer, static_cast<DWORD>(job), 2, info.data(), needed, &needed));
  const auto* dm =
      reinterpret_cast<const uint8_t*>(reinterpret_cast<JOB_INFO_2W*>(info.data())->pDevMode);
  ASSERT_NE(dm, nullptr);
  short orientation = 0;
  std::memcpy(&orientation, dm + 76, 2);
  EXPECT_EQ(orientation, 2);
  ASSERT_EQ(StartPage(dc), 1);
  ASSERT_EQ(EndPage(dc), 1);
  ASSERT_EQ(EndDoc(dc), 1);
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  ClosePrinter(printer);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_NE(ReadFile(log_).find("DrvStartDoc Turned " + std::to_string(job) + " orientation=2"),
            std::string::npos)
      << ReadFile(log_);
}

TEST_F(SpoolerTest, RefusedDocumentAndAbortLeaveNoJob) {
  spooler::InstallPrinterDcProvider();
  HDC dc = CreateDCW(nullptr, u"Dummy", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  DOCINFOW refused{sizeof(DOCINFOW), u"Refused", nullptr, nullptr, 0};
  EXPECT_LE(StartDocW(dc, &refused), 0);
  DOCINFOW doc{sizeof(DOCINFOW), u"Aborted", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &doc), 0);
  StartPage(dc);
  EXPECT_EQ(AbortDoc(dc), 1);
  HANDLE printer = Open();
  DWORD needed = 0, returned = 1;
  EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
  EXPECT_EQ(returned, 0u);
  ClosePrinter(printer);
  DeleteDC(dc);
  EXPECT_EQ(CreateDCW(nullptr, u"Nope", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

TEST_F(SpoolerTest, DocumentPropertiesAndCapabilitiesReachTheDriver) {
  HANDLE printer = Open();
  LPWSTR name = const_cast<LPWSTR>(u"Dummy");
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name, nullptr, nullptr, 0), 220);
  std::vector<uint8_t> in = DevMode(1), out(220);
  auto* pin = reinterpret_cast<PDEVMODEW>(in.data());
  auto* pout = reinterpret_cast<PDEVMODEW>(out.data());
  // Bits the driver gives a meaning to pass through.
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name, pout, pin, 0x11A), IDOK);
  EXPECT_EQ(out[76], 1);

  // With the dialog: the scripted user presses OK and the driver's change lands in the output.
  user::ResetScript();
  user::Script(user::Expect().Ok());
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name, pout, pin,
                                DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER),
            IDOK);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  EXPECT_EQ(out[76], 2);
  user::Script(user::Expect().Cancel());
  out.assign(220, 0);
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, name, pout, pin,
                                DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER),
            IDCANCEL);
  EXPECT_EQ(out[76], 0);
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;

  EXPECT_EQ(DeviceCapabilitiesW(u"Dummy", nullptr, 18, nullptr, nullptr), 99);
  EXPECT_EQ(DeviceCapabilitiesW(u"Dummy", nullptr, 1, nullptr, nullptr), -1);
  EXPECT_EQ(DeviceCapabilitiesW(u"Nope", nullptr, 18, nullptr, nullptr), -1);
  EXPECT_EQ(DocumentPropertiesW(nullptr, nullptr, const_cast<LPWSTR>(u"Nope"), nullptr, nullptr, 0),
            -1);
  ClosePrinter(printer);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("DrvDocumentPropertySheets reason=0\nDrvDocumentPropertySheets reason=1\n"
                     "DrvDocumentPropertySheets reason=3\nDrvDocumentPropertySheets mode=14"),
            std::string::npos)
      << log;
}

// With TSL_PRINT_HOST=1 the application plays a 32-bit program: DocumentProperties,
// DeviceCapabilities and the document events run in splwow64, whose driver sees this process
// as its caller; the PDEV for the device caps and the job stay where they were.
TEST_F(SpoolerTest, PrintHostRunsTheInterfaceCallsForTheApplication) {
  tsl::testing::ScopedEnv print_host("TSL_PRINT_HOST", "1");
  HANDLE printer = Open();
  LPWSTR name = const_cast<LPWSTR>(u"Dummy");
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer, nullptr, nullptr, nullptr, 0), 220);
  std::vector<uint8_t> in = DevMode(2), out(220);
  EXPECT_EQ(
      DocumentPropertiesW(nullptr, nullptr, name, reinterpret_cast<PDEVMODEW>(out.data()),
                          reinterpret_cast<PDEVMODEW>(in.data()), DM_IN_BUFFER | DM_OUT_BUFFER),
      IDOK);
  EXPECT_EQ(out, in);
  EXPECT_EQ(DeviceCapabilitiesW(u"Dummy", nullptr, 18, nullptr, nullptr), 99);
  SetLastError(0);
  EXPECT_EQ(DeviceCapabilitiesW(u"Nope", nullptr, 18, nullptr, nullptr), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);

  spooler::InstallPrinterDcProvider();
  HDC dc = CreateDCW(nullptr, u"Dummy", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 200);
  DOCINFOW refused{sizeof(DOCINFOW), u"Refused", nullptr, nullptr, 0};
  EXPECT_LE(StartDocW(dc, &refused), 0);
  DOCINFOW doc{sizeof(DOCINFOW), u"Host", nullptr, nullptr, 0};
  int job = StartDocW(dc, &doc);
  ASSERT_GT(job, 0) << GetLastError();
  ASSERT_EQ(StartPage(dc), 1);
  ASSERT_EQ(EndPage(dc), 1);
  ASSERT_EQ(EndDoc(dc), 1);
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  EXPECT_TRUE(DeleteDC(dc));
  ClosePrinter(printer);

  // The interface calls, each with the host that ran it and the application it ran for.
  const std::string me = std::to_string(getpid());
  std::vector<std::string> calls;
  int host = 0;
  for (const std::string& line : Lines(ReadFile(log_))) {
    size_t in_host = line.find(" in ");
    if (line.rfind("DrvDocument", 0) != 0 && line.rfind("DrvDeviceCapabilities", 0) != 0)
      continue;
    if (in_host == std::string::npos) {
      calls.push_back(line + " (in the application)");
      continue;
    }
    std::string where = line.substr(in_host + 4);  // "splwow64.exe <pid> for <pid>"
    host = std::atoi(where.c_str() + where.find(' ') + 1);
    EXPECT_EQ(where.substr(0, where.find(' ')), "splwow64.exe") << line;
    EXPECT_EQ(where.substr(where.rfind(' ') + 1), me) << line;
    calls.push_back(line.substr(0, in_host));
  }
  const std::vector<std::string> expected = {
      "DrvDocumentPropertySheets mode=0 cbOut=0",
      // the host's and then the call's own size query for the output
      "DrvDocumentPropertySheets mode=0 cbOut=0",
      "DrvDocumentPropertySheets mode=0 cbOut=0",
      "DrvDocumentPropertySheets mode=10 cbOut=220",
      "DrvDeviceCapabilities Dummy 18",
      "DrvDocumentEvent 1",
      "DrvDocumentEvent 2 dc",
      "DrvDocumentEvent 5 Refused",
      "DrvDocumentEvent 5 Host",
      "DrvDocumentEvent 13 job=" + std::to_string(job),
      "DrvDocumentEvent 8",
      "DrvDocumentEvent 10",
  };
  EXPECT_EQ(calls, expected);
  ASSERT_GT(host, 0);
  EXPECT_NE(host, getpid());
  // The host outlives the calls (it leaves when idle); this test, which started it, ends it.
  kill(host, SIGTERM);
  waitpid(host, nullptr, 0);
}

// tslimgprint prints every frame of every file as a page of the frame's physical size (96 dpi
// without a resolution): each page carries its paper size in its device mode, and a frame
// at the printer's resolution arrives pixel for pixel. With --wait it returns once its job
// has left the queue.
TEST_F(SpoolerTest, ImagePrinterPrintsEachFrameAtItsPhysicalSize) {
  const std::string tall = root_.path() + "/tall.tif", wide = root_.path() + "/wide.png",
                    plain = root_.path() + "/plain.png";
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "def page(w, h, k):\n"
      "  im = Image.new('RGB', (w, h))\n"
      "  im.putdata([((x * 37 + y * 11 + k) % 256, x * 5 % 256, y * 9 % 256)"
      " for y in range(h) for x in range(w)])\n"
      "  return im\n"
      "page(40, 60, 0).save(sys.argv[1], dpi=(72, 72))\n"
      "page(60, 30, 99).save(sys.argv[2], dpi=(72, 72))\n"
      "page(30, 20, 7).save(sys.argv[3])\n";
  auto made =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, tall, wide, plain});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  HANDLE printer = Open();
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  auto run =
      tsl::testing::RunProgram({Bin("tslimgprint"), "--printer", "Dummy", tall, wide, plain});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.out.rfind("job ", 0), 0u) << run.out;
  const std::string job = run.out.substr(4, run.out.find('\n') - 4);
  std::string bytes = ReadFile(root_.path() + "/spool/PRINTERS/" + job + ".spl");
  spooler::SpoolDocument doc;
  ASSERT_EQ(
      spooler::ParseSpoolFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &doc),
      ERROR_SUCCESS);
  EXPECT_EQ(doc.name, u"Images");
  ASSERT_EQ(doc.pages.size(), 3u);
  // Paper width and length in tenths of a millimetre: 40x60 and 60x30 pixels at 72 dpi, and
  // 30x20 pixels at the 96 dpi of a file without a resolution.
  const int16_t paper[3][2] = {{141, 212}, {212, 106}, {79, 53}};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_GE(doc.pages[i].devmode, 0) << i;
    const std::vector<uint8_t>& dm = doc.devmodes[size_t(doc.pages[i].devmode)];
    int16_t size = 0, length = 0, width = 0;
    std::memcpy(&size, dm.data() + 78, 2);
    std::memcpy(&length, dm.data() + 80, 2);
    std::memcpy(&width, dm.data() + 82, 2);
    EXPECT_EQ(size, 256) << i;
    EXPECT_EQ(width, paper[i][0]) << i;
    EXPECT_EQ(length, paper[i][1]) << i;
  }
  // The first two pages are at the dummy's 72 dpi: their pixels land unchanged.
  for (int i = 0; i < 2; ++i) {
    const int w = i == 0 ? 40 : 60, h = i == 0 ? 60 : 30, k = i == 0 ? 0 : 99;
    std::vector<uint32_t> bits(size_t{200} * 300, 0xFFFFFFFF);
    HDC dc = gdi::CreateDeviceDc(bits.data(), 200, 300, 800, 72, 72, POINT{0, 0});
    const std::string_view emf = doc.pages[size_t(i)].emf;
    HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(emf.size()),
                                               reinterpret_cast<const BYTE*>(emf.data()));
    RECT page{0, 0, 200, 300};
    PlayEnhMetaFile(dc, metafile, &page);
    DeleteEnhMetaFile(metafile);
    DeleteDC(dc);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t want = uint32_t((x * 37 + y * 11 + k) % 256) << 16 | uint32_t(x * 5 % 256) << 8 |
                        uint32_t(y * 9 % 256);
        wrong += (bits[size_t(y) * 200 + size_t(x)] & 0xFFFFFF) != want;
      }
    EXPECT_EQ(wrong, 0) << "page " << i + 1;
    EXPECT_EQ(bits[size_t(h) * 200 + size_t(w)] & 0xFFFFFF, 0xFFFFFFu) << "page " << i + 1;
  }

  // With --wait: the paused job goes first, then this one, and both have left the queue.
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
  run = tsl::testing::RunProgram({Bin("tslimgprint"), "--printer", "Dummy", "--wait", plain});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  DWORD needed = 0, returned = 1;
  EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
  EXPECT_EQ(returned, 0u);
  size_t ended = 0;
  for (const std::string& line : Lines(ReadFile(log_)))
    ended += line == "EndDocPort";
  EXPECT_EQ(ended, 2u);
  ClosePrinter(printer);

  auto missing = tsl::testing::RunProgram({Bin("tslimgprint"), "--printer", "Dummy", "nope.png"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("nope.png"), std::string::npos) << missing.err;
  EXPECT_EQ(tsl::testing::RunProgram({Bin("tslimgprint"), "--bogus", plain}).exit_code, 2);
}

// A change notification wakes a kernel wait (mixed with an event) as a job goes through
// spooling, printing and printed, and reports the job's fields.
TEST_F(SpoolerTest, ChangeNotificationFollowsAJob) {
  HANDLE printer = Open();
  WORD fields[] = {
      JOB_NOTIFY_FIELD_MACHINE_NAME,  JOB_NOTIFY_FIELD_USER_NAME,   JOB_NOTIFY_FIELD_STATUS,
      JOB_NOTIFY_FIELD_DOCUMENT,      JOB_NOTIFY_FIELD_SUBMITTED,   JOB_NOTIFY_FIELD_TOTAL_PAGES,
      JOB_NOTIFY_FIELD_PAGES_PRINTED, JOB_NOTIFY_FIELD_TOTAL_BYTES, JOB_NOTIFY_FIELD_BYTES_PRINTED};
  PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 9, fields};
  PRINTER_NOTIFY_OPTIONS options{2, 0, 1, &type};
  HANDLE notification =
      FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options);
  ASSERT_NE(notification, INVALID_HANDLE_VALUE) << GetLastError();
  HANDLE idle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waits[] = {idle, notification};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Watched"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  DWORD written = 0;
  WritePrinter(printer, const_cast<char*>("12345"), 5, &written);
  EXPECT_TRUE(EndDocPrinter(printer));

  DWORD seen = 0, all_changes = 0, bytes = 0;
  std::string document, machine;
  for (int i = 0; i < 50 && !(seen & JOB_STATUS_PRINTED); ++i) {
    if (WaitForMultipleObjects(2, waits, FALSE, 5000) != WAIT_OBJECT_0 + 1)
      break;
    DWORD change = 0;
    PRINTER_NOTIFY_INFO* info = nullptr;
    ASSERT_TRUE(FindNextPrinterChangeNotification(notification, &change, nullptr,
                                                  reinterpret_cast<LPVOID*>(&info)));
    all_changes |= change;
    ASSERT_NE(info, nullptr);
    for (DWORD k = 0; k < info->Count; ++k) {
      const PRINTER_NOTIFY_INFO_DATA& d = info->aData[k];
      EXPECT_EQ(d.Id, job);
      if (d.Field == JOB_NOTIFY_FIELD_STATUS)
        seen |= d.NotifyData.adwData[0];
      if (d.Field == JOB_NOTIFY_FIELD_BYTES_PRINTED)
        bytes = std::max(bytes, d.NotifyData.adwData[0]);
      if (d.Field == JOB_NOTIFY_FIELD_DOCUMENT && d.NotifyData.Data.pBuf)
        document = win::Utf16ToUtf8(static_cast<const char16_t*>(d.NotifyData.Data.pBuf));
      if (d.Field == JOB_NOTIFY_FIELD_MACHINE_NAME && d.NotifyData.Data.pBuf)
        machine = win::Utf16ToUtf8(static_cast<const char16_t*>(d.NotifyData.Data.pBuf));
      if (d.Field == JOB_NOTIFY_FIELD_SUBMITTED) {
        ASSERT_EQ(d.NotifyData.Data.cbBuf, sizeof(SYSTEMTIME));
        EXPECT_GT(static_cast<const SYSTEMTIME*>(d.NotifyData.Data.pBuf)->wYear, 2000);
      }
    }
    FreePrinterNotifyInfo(info);
  }
  EXPECT_EQ(seen & (JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_PRINTED),
            JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING | JOB_STATUS_PRINTED)
      << std::hex << seen;
  EXPECT_EQ(all_changes & PRINTER_CHANGE_ADD_JOB, PRINTER_CHANGE_ADD_JOB);
  EXPECT_EQ(document, "Watched");
  EXPECT_EQ(machine.substr(0, 2), "\\\\");
  EXPECT_EQ(bytes, 5u);
  EXPECT_TRUE(FindClosePrinterChangeNotification(notification));
  EXPECT_FALSE(FindNextPrinterChangeNotification(notification, nullptr, nullptr, nullptr));
  CloseHandle(idle);
  ClosePrinter(printer);
}

// The default printer and the profile's "windows"/"device" entry are one state.
TEST_F(SpoolerTest, DefaultPrinterIsTheProfileDeviceEntry) {
  ASSERT_TRUE(SetDefaultPrinterW(u"Dummy")) << GetLastError();
  char16_t device[128] = {};
  GetProfileStringW(u"windows", u"device", u"", device, 128);
  EXPECT_EQ(std::u16string(device), u"Dummy,winspool,DUMMY:");
  char16_t name[64] = {};
  DWORD size = 2;
  EXPECT_FALSE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 6u);
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::u16string(name), u"Dummy");

  ASSERT_TRUE(WriteProfileStringW(u"windows", u"device", u"Other,winspool,NUL:"));
  size = 64;
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::u16string(name), u"Other");
  EXPECT_FALSE(SetDefaultPrinterW(u"Nope"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  size = 64;
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::u16string(name), u"Other");
}

TEST_F(SpoolerTest, DriverEventsReachTheDriver) {
  AddDriver();  // again: the printers that use it are upgraded
  PRINTER_INFO_2W info{};
  info.pPrinterName = const_cast<LPWSTR>(u"Second");
  info.pPortName = const_cast<LPWSTR>(u"DUMMY:");
  info.pDriverName = const_cast<LPWSTR>(u"Dummy Driver");
  HANDLE second = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(second, nullptr) << GetLastError();
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, u"Dummy Driver", 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_PRINTER_DRIVER_IN_USE);
  EXPECT_TRUE(DeletePrinter(second));
  ClosePrinter(second);
  HANDLE first = Open();
  EXPECT_TRUE(DeletePrinter(first));
  ClosePrinter(first);
  EXPECT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, u"Dummy Driver", DPD_DELETE_ALL_FILES, 0))
      << GetLastError();
  std::vector<std::string> events;
  for (const std::string& line : Lines(ReadFile(log_)))
    if (line.rfind("DrvDriverEvent", 0) == 0 || line.rfind("DrvPrinterEvent", 0) == 0 ||
        line.rfind("DrvUpgradePrinter", 0) == 0)
      events.push_back(line);
  std::vector<std::string> expected = {
      "DrvDriverEvent 1 3 Dummy Driver",
      "DrvUpgradePrinter 1 Dummy",
      "DrvPrinterEvent Second 3",
      "DrvDriverEvent 2 3 Dummy Driver",
  };
  EXPECT_EQ(events, expected);
}

// A job the driver's DevQueryPrintEx refuses is held with an error and the driver's reason,
// and never reaches the port.
TEST_F(SpoolerTest, JobRefusedByTheDriverIsHeld) {
  HANDLE printer = Open();
  std::vector<uint8_t> dm = DevMode(3);
  PRINTER_INFO_8W set8{reinterpret_cast<LPDEVMODEW>(dm.data())};
  ASSERT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&set8), 0)) << GetLastError();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Held"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  DWORD written = 0;
  WritePrinter(printer, const_cast<char*>("data"), 4, &written);
  ASSERT_TRUE(EndDocPrinter(printer));
  std::vector<uint8_t> buffer(4096);
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  DWORD needed = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(GetJobW(printer, job, 1, buffer.data(), 4096, &needed)) << GetLastError();
    if (info->Status & JOB_STATUS_ERROR)
      break;
    // Poll pause for the job's error; the count of rounds is the bound.
    usleep(20000);
  }
  EXPECT_EQ(info->Status & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ),
            JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ);
  ASSERT_NE(info->pStatus, nullptr);
  EXPECT_EQ(std::u16string(info->pStatus), u"held by dummy");
  EXPECT_FALSE(std::filesystem::exists(log_ + ".port"));
  EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 5000));
  ClosePrinter(printer);
}

// A driver hook that fails puts its own last error into the job's status; a hook failing
// without one gives ERROR_GEN_FAILURE, not a code left behind by the hooks before it.
TEST_F(SpoolerTest, FailedJobCarriesTheDriversError) {
  struct Case {
    const char* hook;
    DWORD set;       // the code the hook sets as it fails
    DWORD reported;  // the job's error
  };
  const Case cases[] = {
      {"DrvEnablePDEV", ERROR_OUTOFMEMORY, ERROR_OUTOFMEMORY},
      {"DrvEnableSurface", ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {"DrvStartDoc", ERROR_NOT_READY, ERROR_NOT_READY},
      {"DrvStartPage", ERROR_BAD_LENGTH, ERROR_BAD_LENGTH},
      {"DrvNextBand", ERROR_INVALID_DATA, ERROR_INVALID_DATA},
      {"DrvSendPage", ERROR_DISK_FULL, ERROR_DISK_FULL},
      {"DrvEndDoc", ERROR_WRITE_FAULT, ERROR_WRITE_FAULT},
      {"DrvStartPage", ERROR_SUCCESS, ERROR_GEN_FAILURE},
  };
  const std::string spool = spooler::SpoolHeader() +
                            spooler::SpoolDocInfoRecord(u"Doc", kDatatypeEmf) +
                            spooler::SpoolPageRecord(Emf(false));
  HANDLE printer = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hook) + " " + std::to_string(c.set));
    tsl::testing::WriteFile(log_ + ".fail", std::string(c.hook) + " " + std::to_string(c.set));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(kDatatypeEmf)};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>(spool.data()),
                             static_cast<DWORD>(spool.size()), &written));
    EndPagePrinter(printer);
    ASSERT_TRUE(EndDocPrinter(printer));
    std::vector<uint8_t> buffer(4096);
    auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    DWORD needed = 0;
    for (int i = 0; i < 500; ++i) {
      ASSERT_TRUE(GetJobW(printer, job, 1, buffer.data(), 4096, &needed)) << GetLastError();
      if (info->Status & JOB_STATUS_ERROR)
        break;
      // Poll pause for the job's error; the count of rounds is the bound.
      usleep(20000);
    }
    EXPECT_TRUE(info->Status & JOB_STATUS_ERROR);
    ASSERT_NE(info->pStatus, nullptr);
    EXPECT_EQ(win::Utf16ToUtf8(info->pStatus), win::StatusName(c.reported));
    EXPECT_NE(ReadFile(log_).find(std::string(c.hook) + " fails"), std::string::npos);
    EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  }
  ClosePrinter(printer);
}

// A job may spool up to the size limit; the write that would pass it fails, the job ends and
// its spool file goes, and the next job prints as usual.
TEST_F(SpoolerTest, JobPastTheSizeLimitIsRefusedAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(RestartWithSetting(u"MaxJobSizeMB", 1));
  HANDLE printer = Open();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Big"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
  ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
  std::string block(1 << 20, 'x');
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, block.data(), static_cast<DWORD>(block.size()), &written))
      << GetLastError();
  EXPECT_EQ(SpoolFiles().size(), 1u);
  SetLastError(0);
  EXPECT_FALSE(WritePrinter(printer, block.data(), 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_TRUE(SpoolFiles().empty());
  EXPECT_FALSE(EndDocPrinter(printer));
  DWORD needed = 0, returned = 1;
  EnumJobsW(printer, 0, 10, 1, nullptr, 0, &needed, &returned);
  EXPECT_EQ(returned, 0u);
  ClosePrinter(printer);
  Print(kDatatypeRaw, "small", 0);
  // Compared whole, not printed: a refused job that reached the port would be megabytes.
  EXPECT_TRUE(ReadFile(log_ + ".port") == "small");
}

// An account holds at most its bound of jobs and bytes in the spool folder, counted over all
// its jobs; root is not bounded.
TEST_F(SpoolerTest, AnAccountsJobsAndBytesAreBoundedButRootsAreNotAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to print as another account (CI runs as root)";
  ASSERT_NO_FATAL_FAILURE(RestartWithSetting(u"MaxJobsPerAccount", 2));
  ASSERT_NO_FATAL_FAILURE(RestartWithSetting(u"MaxSpoolPerAccountMB", 1));
  chmod(root_.path().c_str(), 0755);
  // Starts a document on a handle of its own; the job id, or 0 with the last error.
  auto start = [](HANDLE* printer) -> DWORD {
    if (!OpenPrinterW(u"Dummy", printer, nullptr))
      return 0;
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Bounded"), nullptr, const_cast<LPWSTR>(kDatatypeRaw)};
    return StartDocPrinterW(*printer, 1, reinterpret_cast<LPBYTE>(&doc));
  };
  const std::string block(600 << 10, 'x');
  auto write = [&block](HANDLE printer) {
    DWORD written = 0;
    return WritePrinter(printer, const_cast<char*>(block.data()), static_cast<DWORD>(block.size()),
                        &written);
  };
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    HANDLE a = nullptr, b = nullptr, c = nullptr;
    if (!start(&a) || !start(&b))
      _exit(11);
    if (start(&c) || GetLastError() != ERROR_NOT_ENOUGH_QUOTA)
      _exit(12);
    // 600 KB in each of two jobs passes the account's 1 MB, though each job is within its own.
    if (!write(a))
      _exit(13);
    if (write(b) || GetLastError() != ERROR_NOT_ENOUGH_QUOTA)
      _exit(14);
    // The refused job ended, so the account may start another.
    ClosePrinter(c);
    if (!start(&c))
      _exit(15);
    for (HANDLE h : {a, b, c}) {
      AbortPrinter(h);
      ClosePrinter(h);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  HANDLE mine[3] = {};
  for (HANDLE& h : mine) {
    EXPECT_NE(start(&h), 0u) << GetLastError();
    EXPECT_TRUE(write(h)) << GetLastError();
  }
  for (HANDLE h : mine) {
    AbortPrinter(h);
    ClosePrinter(h);
  }
}

// A process of account `uid` in session `session` (the helper program, started with the
// session in its environment, where the spooler reads it) that gives its session a device mode
// of its own on "Dummy" and keeps the session running until End.
class SessionProcess {
 public:
  SessionProcess(const std::string& helper, uid_t uid, uint32_t session) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    std::vector<std::string> env = {"TSL_SESSION_ID=" + std::to_string(session)};
    for (char** entry = environ; *entry; ++entry)
      if (std::strncmp(*entry, "TSL_SESSION_ID=", 15) != 0)
        env.emplace_back(*entry);
    std::vector<char*> cenv;
    cenv.reserve(env.size() + 1);
    for (std::string& entry : env)
      cenv.push_back(entry.data());
    cenv.push_back(nullptr);
    std::string program = helper, command = "session-devmode", printer = "Dummy";
    char* argv[] = {program.data(), command.data(), printer.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        _exit(126);
      execve(argv[0], argv, cenv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~SessionProcess() { End(); }
  SessionProcess(const SessionProcess&) = delete;
  SessionProcess& operator=(const SessionProcess&) = delete;

  // The status the spooler answered, as the helper printed it; "" when it printed none in 30 s.
  std::string Status() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char c = 0;
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      if (read(out_, &c, 1) != 1 || c == '\n')
        break;
      line += c;
    }
    return line;
  }
  // Ends the session: the helper leaves when its input closes.
  void End() {
    if (in_ >= 0)
      close(in_);
    if (out_ >= 0)
      close(out_);
    in_ = out_ = -1;
    if (pid_ > 0) {
      EXPECT_EQ(tsl::testing::WaitOrKill(pid_, 30), 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

// Sessions name themselves, so one account could name any number of them: the spooler keeps
// the own device modes of at most 16 sessions of an account on a printer (another account
// keeps its own share), and frees those of sessions in which no process runs any more, so an
// account that prints from one new session after another is not refused.
TEST_F(SpoolerTest, SessionDevModesAreBoundedPerAccountAndFreedWithTheirSessionsAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run sessions of other accounts (CI runs as root)";
  chmod(root_.path().c_str(), 0755);
  tsl::testing::ReachablePrograms programs({"tsl_spooler_test_helper"});
  const std::string helper = programs.Program("tsl_spooler_test_helper");
  const std::string refused = std::to_string(ERROR_NOT_ENOUGH_QUOTA);
  std::vector<std::unique_ptr<SessionProcess>> running;
  for (uint32_t session = 100; session < 116; ++session) {
    running.push_back(std::make_unique<SessionProcess>(helper, 65534, session));
    ASSERT_EQ(running.back()->Status(), "0") << "session " << session;
  }
  SessionProcess over(helper, 65534, 116);
  EXPECT_EQ(over.Status(), refused);
  over.End();
  SessionProcess other_account(helper, 1000003, 100);
  EXPECT_EQ(other_account.Status(), "0");
  other_account.End();
  // A session that has its own already keeps it.
  SessionProcess again(helper, 65534, 100);
  EXPECT_EQ(again.Status(), "0");
  again.End();
  running.clear();
  // Had the ended sessions kept theirs, the account would still be at its bound.
  for (uint32_t session = 200; session < 204; ++session) {
    SessionProcess next(helper, 65534, session);
    ASSERT_EQ(next.Status(), "0") << "session " << session;
  }
}

// A failed job stays queued with its spool file for the failed-job lifetime, then both go.
TEST_F(SpoolerTest, FailedJobIsRemovedWithItsSpoolFileAfterItsLifetime) {
  ASSERT_NO_FATAL_FAILURE(RestartWithSetting(u"FailedJobLifetime", 2));
  tsl::testing::WriteFile(log_ + ".fail", "DrvStartDoc " + std::to_string(ERROR_NOT_READY));
  const std::string spool = spooler::SpoolHeader() +
                            spooler::SpoolDocInfoRecord(u"Doc", kDatatypeEmf) +
                            spooler::SpoolPageRecord(Emf(false));
  HANDLE printer = Open();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(kDatatypeEmf)};
  const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u) << GetLastError();
  // The job's owner (its engine, as it runs) says why the job fails.
  JOB_INFO_1W why{};
  why.pStatus = const_cast<LPWSTR>(u"the output folder cannot be written");
  ASSERT_TRUE(SetJobW(printer, job, 1, reinterpret_cast<LPBYTE>(&why), 0)) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, const_cast<char*>(spool.data()),
                           static_cast<DWORD>(spool.size()), &written));
  EndPagePrinter(printer);
  ASSERT_TRUE(EndDocPrinter(printer));
  std::vector<uint8_t> buffer(4096);
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  DWORD needed = 0;
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(GetJobW(printer, job, 1, buffer.data(), 4096, &needed)) << GetLastError();
    if (info->Status & JOB_STATUS_ERROR)
      break;
    usleep(20000);
  }
  ASSERT_TRUE(info->Status & JOB_STATUS_ERROR);
  ASSERT_NE(info->pStatus, nullptr);
  EXPECT_EQ(std::u16string(info->pStatus), u"the output folder cannot be written");
  // The listing says why too.
  const std::string listed =
      tsl::testing::RunProgram({Bin("tslspool"), "--root", root_.path(), "jobs", "Dummy"}).out;
  EXPECT_NE(listed.find("\tthe output folder cannot be written\n"), std::string::npos) << listed;
  EXPECT_EQ(SpoolFiles(), std::vector<std::string>{std::to_string(job) + ".spl"});
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 20000));
  EXPECT_FALSE(GetJobW(printer, job, 1, buffer.data(), 4096, &needed));
  EXPECT_TRUE(SpoolFiles().empty());
  ClosePrinter(printer);
}

TEST_F(SpoolerTest, OtherUsersGetAccessDeniedForAdminCalls) {
  chmod(root_.path().c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (OpenPrinterW(u"Dummy", &printer, &admin) || GetLastError() != ERROR_ACCESS_DENIED)
      _exit(1);
    if (!OpenPrinterW(u"Dummy", &printer, nullptr))
      _exit(2);
    BYTE value = 1;
    if (SetPrinterDataExW(printer, u"K", u"V", 3, &value, 1) != ERROR_ACCESS_DENIED)
      _exit(3);
    if (SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE) ||
        GetLastError() != ERROR_ACCESS_DENIED)
      _exit(4);
    if (DeletePrinter(printer) || GetLastError() != ERROR_ACCESS_DENIED)
      _exit(5);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A job of an account without a passwd entry carries the name that account's own token has,
// so the port monitor finds the account (and its engine) by the job's user name.
TEST_F(SpoolerTest, JobOfAnAccountWithoutPasswdEntryNamesItAsItsTokenDoesAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to print as another account (CI runs as root)";
  chmod(root_.path().c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65531) != 0 || setuid(65531) != 0)
      _exit(10);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(u"Dummy", &printer, nullptr))
      _exit(11);
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Unlisted"), nullptr, nullptr};
    DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    if (job == 0)
      _exit(12);
    std::vector<BYTE> buffer(4096);
    DWORD needed = 0;
    if (!GetJobW(printer, job, 1, buffer.data(), 4096, &needed))
      _exit(13);
    std::u16string user = reinterpret_cast<JOB_INFO_1W*>(buffer.data())->pUserName;
    std::u16string own = win::Utf8ToUtf16(win::CurrentIdentity().user);
    SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL);
    AbortPrinter(printer);
    ClosePrinter(printer);
    _exit(user == own && own == u"uid65531" ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The driver's private part of a job's device mode (PDF password, output path, post-print
// command) reaches only the job's owner and administrators; another user who may read the
// queue sees the public part and zeros behind it.
TEST_F(SpoolerTest, JobPrivateSettingsReachOnlyTheOwner) {
  std::vector<uint8_t> dm = DevMode(2);
  const std::string secret = "pdf-password+post-print-command";
  const uint16_t extra = static_cast<uint16_t>(secret.size());
  std::memcpy(dm.data() + 70, &extra, 2);
  dm.insert(dm.end(), secret.begin(), secret.end());
  PRINTER_DEFAULTSW defaults{nullptr, reinterpret_cast<LPDEVMODEW>(dm.data()), PRINTER_ACCESS_USE};
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Dummy", &printer, &defaults)) << GetLastError();
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Private"), nullptr, nullptr};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u) << GetLastError();

  // The device mode of the job as GetJob (level 2) and EnumJobs (level 2) give it: "" when
  // either call fails or returns no device mode.
  auto read_both = [](HANDLE h, DWORD id) {
    std::vector<std::string> seen;
    DWORD needed = 0, returned = 0;
    GetJobW(h, id, 2, nullptr, 0, &needed);
    std::vector<uint8_t> one(needed ? needed : 1);
    const JOB_INFO_2W* info = reinterpret_cast<JOB_INFO_2W*>(one.data());
    bool ok = needed && GetJobW(h, id, 2, one.data(), needed, &needed) && info->pDevMode;
    const auto bytes = [](const DEVMODEW* d) {
      const auto* p = reinterpret_cast<const char*>(d);
      uint16_t size = 0, extra = 0;
      std::memcpy(&size, p + 68, 2);
      std::memcpy(&extra, p + 70, 2);
      return std::string(p, size + extra);
    };
    seen.push_back(ok ? bytes(info->pDevMode) : "");
    needed = 0;
    EnumJobsW(h, 0, 10, 2, nullptr, 0, &needed, &returned);
    std::vector<uint8_t> all(needed ? needed : 1);
    const JOB_INFO_2W* first = reinterpret_cast<JOB_INFO_2W*>(all.data());
    ok = needed && EnumJobsW(h, 0, 10, 2, all.data(), needed, &needed, &returned) &&
         returned == 1 && first->pDevMode;
    seen.push_back(ok ? bytes(first->pDevMode) : "");
    return seen;
  };
  const std::string full(dm.begin(), dm.end());
  for (const std::string& seen : read_both(printer, job))
    EXPECT_EQ(seen, full);

  chmod(root_.path().c_str(), 0755);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    HANDLE other = nullptr;
    if (!OpenPrinterW(u"Dummy", &other, nullptr))
      _exit(11);
    std::string report;
    for (const std::string& seen : read_both(other, job))
      report += std::to_string(seen.size()) + ":" + seen;
    // The job's change notifications carry its record too.
    std::vector<spooler::ChangeRecord> changes;
    uint32_t sequence = 0;
    int with_devmode = 0;
    bool leaked = false;
    if (spooler::WaitForChanges(other, 0, 100, &sequence, &changes)) {
      for (const spooler::ChangeRecord& c : changes) {
        if (c.job.id != job || c.job.devmode.empty())
          continue;
        ++with_devmode;
        leaked |= std::string(c.job.devmode.begin(), c.job.devmode.end()).find(secret) !=
                  std::string::npos;
      }
    }
    report += "|changes " + std::to_string(with_devmode) + (leaked ? " leaked" : " clean");
    (void)!write(out[1], report.data(), report.size());
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string hidden = full.substr(0, 220) + std::string(secret.size(), '\0');
  const std::string entry = std::to_string(hidden.size()) + ":" + hidden;
  EXPECT_EQ(report, entry + entry + "|changes 1 clean");
  EXPECT_EQ(report.find("password"), std::string::npos);

  EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_TRUE(AbortPrinter(printer) || GetLastError() == ERROR_SPL_NO_STARTDOC);
  ClosePrinter(printer);
}

// The printer's own defaults are the administrator's: another account reads their public part
// and zeros behind it through GetPrinter (levels 2 and 8) and EnumPrinters, while its own
// defaults (level 9) come back whole.
TEST_F(SpoolerTest, PrinterPrivateSettingsReachOnlyAdministratorsAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  auto with_private = [](const std::string& secret) {
    std::vector<uint8_t> dm = DevMode(2);
    const uint16_t extra = static_cast<uint16_t>(secret.size());
    std::memcpy(dm.data() + 70, &extra, 2);
    dm.insert(dm.end(), secret.begin(), secret.end());
    return std::string(dm.begin(), dm.end());
  };
  const std::string printer_dm = with_private("pdf-password+post-print-command");
  const std::string own_dm = with_private("the-user's-own-output-path");
  HANDLE printer = Open();
  PRINTER_INFO_8W set{reinterpret_cast<LPDEVMODEW>(const_cast<char*>(printer_dm.data()))};
  ASSERT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&set), 0)) << GetLastError();

  // The device mode each way of reading gives: GetPrinter levels 2, 8 and 9, then EnumPrinters.
  auto read_all = [](HANDLE h) {
    const auto bytes = [](const DEVMODEW* d) {
      if (d == nullptr)
        return std::string("none");
      const auto* p = reinterpret_cast<const char*>(d);
      uint16_t size = 0, extra = 0;
      std::memcpy(&size, p + 68, 2);
      std::memcpy(&extra, p + 70, 2);
      return std::string(p, size + extra);
    };
    std::vector<std::string> seen;
    for (DWORD level : {2, 8, 9}) {
      DWORD needed = 0;
      GetPrinterW(h, level, nullptr, 0, &needed);
      std::vector<uint8_t> buffer(needed ? needed : 1);
      if (!needed || !GetPrinterW(h, level, buffer.data(), needed, &needed)) {
        seen.emplace_back("failed");
        continue;
      }
      const DEVMODEW* dm = level == 2 ? reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pDevMode
                                      : reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode;
      seen.push_back(bytes(dm));
    }
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<uint8_t> all(needed ? needed : 1);
    const bool listed =
        needed &&
        EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, all.data(), needed, &needed, &returned) &&
        returned == 1;
    seen.push_back(listed ? bytes(reinterpret_cast<PRINTER_INFO_2W*>(all.data())->pDevMode)
                          : "failed");
    return seen;
  };
  EXPECT_EQ(read_all(printer),
            (std::vector<std::string>{printer_dm, printer_dm, "none", printer_dm}));

  chmod(root_.path().c_str(), 0755);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(10);
    HANDLE other = nullptr;
    if (!OpenPrinterW(u"Dummy", &other, nullptr))
      _exit(11);
    PRINTER_INFO_9W own{reinterpret_cast<LPDEVMODEW>(const_cast<char*>(own_dm.data()))};
    if (!SetPrinterW(other, 9, reinterpret_cast<LPBYTE>(&own), 0))
      _exit(12);
    std::string report;
    for (const std::string& seen : read_all(other))
      report += std::to_string(seen.size()) + ":" + seen + "|";
    (void)!write(out[1], report.data(), report.size());
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string hidden = printer_dm.substr(0, 220) + std::string(printer_dm.size() - 220, '\0');
  auto entry = [](const std::string& dm) { return std::to_string(dm.size()) + ":" + dm + "|"; };
  EXPECT_EQ(report, entry(hidden) + entry(hidden) + entry(own_dm) + entry(hidden));
  EXPECT_EQ(report.find("password"), std::string::npos);
  ClosePrinter(printer);
}

// A job that waits at its start, as one whose owner's conversion engine does not answer, holds
// only its owner's later jobs: root's job submitted after it prints at once, the owner's next job
// starts only once the first has ended, and the printer shows printing while any job prints.
TEST_F(SpoolerTest, AJobWaitingForItsOwnersEngineHoldsOnlyThatOwnersJobsAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  // Released whatever the test finds, so that the spooler can stop.
  struct Release {
    std::string path;
    ~Release() { tsl::testing::WriteFile(path, ""); }
  } release{log_ + ".release"};
  const std::vector<DWORD> other = SpoolAs(65534, {u"Stalls", u"After"});
  ASSERT_EQ(other.size(), 2u);
  ASSERT_EQ(WaitForLogLines("DrvStartDoc Stalls", 1, 30000), 1u) << ReadFile(log_);

  HANDLE printer = Open();
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const DWORD root_job = SpoolPage(printer, u"Root");
  ASSERT_NE(root_job, 0u) << GetLastError();
  // The stalled job waits up to two minutes; root's prints in well under a second unloaded.
  std::vector<uint8_t> buffer(4096);
  DWORD needed = 0;
  while (GetJobW(printer, root_job, 1, buffer.data(), 4096, &needed) &&
         Clock::now() - start < std::chrono::seconds(30))
    usleep(20000);
  EXPECT_FALSE(GetJobW(printer, root_job, 1, buffer.data(), 4096, &needed))
      << "root's job waited behind another account's";
  // What the jobs wrote to the port so far; none before the first job's first band.
  auto port = [&] {
    return std::filesystem::exists(log_ + ".port") ? ReadFile(log_ + ".port") : std::string();
  };
  const std::string one_page = port();
  EXPECT_EQ(one_page.rfind("DrvNextBand 0 ", 0), 0u) << one_page;
  EXPECT_NE(one_page.find("DrvNextBand 200 "), std::string::npos) << one_page;

  // The owner's next job waits for the stalled one; the printer is still printing that.
  EXPECT_EQ(ReadFile(log_).find("DrvStartDoc After"), std::string::npos);
  ASSERT_TRUE(GetJobW(printer, other[1], 1, buffer.data(), 4096, &needed)) << GetLastError();
  EXPECT_FALSE(reinterpret_cast<JOB_INFO_1W*>(buffer.data())->Status & JOB_STATUS_PRINTING);
  auto printer_status = [&] {
    return reinterpret_cast<PRINTER_INFO_2W*>(Get(printer, 2).data())->Status;
  };
  EXPECT_TRUE(printer_status() & PRINTER_STATUS_PRINTING);

  const size_t released_at = ReadFile(log_).size();
  tsl::testing::WriteFile(release.path, "");
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 30000));
  const std::string log = ReadFile(log_);
  const size_t after = log.find("DrvStartDoc After");
  EXPECT_NE(after, std::string::npos);
  EXPECT_GT(after, released_at) << log;
  EXPECT_FALSE(printer_status() & PRINTER_STATUS_PRINTING);
  // Each of the three jobs wrote the same page's bands, whole and one after the other.
  EXPECT_EQ(port(), one_page + one_page + one_page);
  ClosePrinter(printer);
}

// Four accounts' jobs print side by side on one printer, no more: a fifth account's job waits
// until one of theirs ends, so that the spooler's threads stay bounded. Root's job does not
// wait: the four stalled accounts cannot take the runner kept for the administrators.
TEST_F(SpoolerTest, FourAccountsPrintSideBySideAndAFifthWaitsAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  struct Release {
    std::string path;
    ~Release() { tsl::testing::WriteFile(path, ""); }
  } release{log_ + ".release"};
  for (uid_t uid : {65534u, 1u, 2u, 3u, 4u})
    ASSERT_EQ(SpoolAs(uid, {u"Stalls"}).size(), 1u) << uid;
  EXPECT_EQ(WaitForLogLines("DrvStartDoc Stalls", 4, 30000), 4u) << ReadFile(log_);
  // Time for a fifth runner, were there one for accounts, to reach the driver.
  usleep(1000000);
  EXPECT_EQ(WaitForLogLines("DrvStartDoc Stalls", 5, 0), 4u) << ReadFile(log_);
  {
    HANDLE printer = Open();
    const DWORD root_job = SpoolPage(printer, u"Root");
    ASSERT_NE(root_job, 0u) << GetLastError();
    std::vector<uint8_t> buffer(4096);
    DWORD needed = 0;
    const auto start = std::chrono::steady_clock::now();
    while (GetJobW(printer, root_job, 1, buffer.data(), 4096, &needed) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      usleep(20000);
    EXPECT_FALSE(GetJobW(printer, root_job, 1, buffer.data(), 4096, &needed))
        << "root's job waited behind four stalled accounts: " << ReadFile(log_);
    ClosePrinter(printer);
  }
  EXPECT_EQ(WaitForLogLines("DrvStartDoc Stalls", 5, 0), 4u) << ReadFile(log_);
  tsl::testing::WriteFile(release.path, "");
  HANDLE printer = Open();
  EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 30000));
  ClosePrinter(printer);
  EXPECT_EQ(WaitForLogLines("DrvStartDoc Stalls", 5, 0), 5u) << ReadFile(log_);
}

// tslspool starts a root's spooler, installs a monitor, a driver and a printer, lists them and
// stops the spooler again.
TEST(TslspoolTest, StartsInstallsListsAndStops) {
  tsl::testing::ScopedMachineRoot root;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {Bin("tslspool"), "--root", root.path()});
    return tsl::testing::RunProgram(args);
  };
  ASSERT_EQ(run({"start"}).exit_code, 0);
  EXPECT_EQ(run({"add-monitor", "Dummy Monitor", Bin("libtsl_spooler_dummy_monitor.so")}).exit_code,
            0);
  EXPECT_EQ(run({"add-driver", "Dummy Driver", Bin("libtsl_spooler_dummy_driver.so")}).exit_code,
            0);
  EXPECT_EQ(run({"add-printer", "Dummy", "Dummy Driver", "DUMMY:"}).exit_code, 0);
  auto list = run({"printers"});
  EXPECT_EQ(list.out, "Dummy\tDummy Driver\tDUMMY:\t0 jobs\n") << list.err;
  EXPECT_EQ(run({"jobs", "Dummy"}).out, "");
  EXPECT_EQ(run({"wait", "Dummy", "5"}).exit_code, 0);
  // A document named to look like lines of the listing stays on its own line, its control
  // characters escaped.
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Dummy", &printer, nullptr));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"line1\n99\t0x0\tforged.doc\troot\t1 pages\x1b[2J"), nullptr,
                  const_cast<LPWSTR>(u"RAW")};
  const DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  const std::string jobs = run({"jobs", "Dummy"}).out;
  EXPECT_EQ(std::count(jobs.begin(), jobs.end(), '\n'), 1) << jobs;
  EXPECT_EQ(jobs.rfind(std::to_string(job) + "\t", 0), 0u) << jobs;
  EXPECT_NE(jobs.find("\tline1\\x0A99\\x090x0\\x09forged.doc\\x09root\\x091 pages\\x1B[2J\t"),
            std::string::npos)
      << jobs;
  EXPECT_TRUE(AbortPrinter(printer));
  // C1 controls (U+0085 among them) and the line and paragraph separators are escaped too.
  doc.pDocName = const_cast<LPWSTR>(u"next\u0085line\u009B2J\u2028sep\u2029par");
  ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  const std::string escaped = run({"jobs", "Dummy"}).out;
  EXPECT_EQ(std::count(escaped.begin(), escaped.end(), '\n'), 1) << escaped;
  EXPECT_NE(escaped.find("\tnext\\x85line\\x9B2J\\u2028sep\\u2029par\t"), std::string::npos)
      << escaped;
  EXPECT_TRUE(AbortPrinter(printer));
  ClosePrinter(printer);
  auto missing = run({"add-printer", "Other", "No Driver", "DUMMY:"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("tslspool: AddPrinter: The printer driver is unknown (1797)"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(run({"stop"}).exit_code, 0);
  // Stopped: nobody answers any more.
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    stopped = run({"printers"}).exit_code != 0;
    if (!stopped)
      // Poll pause for the spooler's end; the count of rounds is the bound.
      usleep(50000);
  }
  EXPECT_TRUE(stopped);
}

TEST(SpoolFileTest, RejectsMalformedFiles) {
  std::string good = spooler::SpoolHeader() + spooler::SpoolDocInfoRecord(u"D", kDatatypeEmf);
  spooler::SpoolDocument doc;
  EXPECT_EQ(
      spooler::ParseSpoolFile(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &doc),
      ERROR_SUCCESS);
  std::vector<uint8_t> short_dm = DevMode(1);
  short_dm.resize(100);
  const std::vector<std::string> bad = {
      "",
      "TSLSPL00",
      good.substr(0, good.size() - 1),
      good + std::string("\x03\x00\x00\x00\xFF\xFF\xFF\x7F", 8),
      good + spooler::SpoolPageRecord(std::string(100, 'x')),
      good + spooler::SpoolDevModeRecord(short_dm.data(), short_dm.size()),
      good + std::string("\x09\x00\x00\x00\x00\x00\x00\x00", 8),
      spooler::SpoolHeader(),
  };
  for (const std::string& bytes : bad)
    EXPECT_EQ(
        spooler::ParseSpoolFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &doc),
        ERROR_INVALID_DATA)
        << bytes.size();
}

}  // namespace
