// The installation steps against the spooler of a fresh machine root, with the build's
// installation source.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/base/system/PlatformSeam.h"
#include "platform/registry/Registry.h"
#include "platform/scm/Services.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "setup/Exports.h"
#include "setup/Installer.h"
#include "tests/setup/NtVersion.h"
#include "tests/support/Testing.h"

namespace fs = std::filesystem;

namespace {

using tsl::testing::ReadFile;
using tsl::testing::WriteFile;

std::string SourceFolder() {
  return tsl::testing::BuildFolder() + "/setup-source";
}

// Every file below a folder with its content.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  // Keys are full paths and values are file contents, so two snapshots of one folder are equal
  // when no file was added, removed, renamed or changed. Folders themselves are not recorded, so
  // an empty one that comes or goes is not noticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().string()] = ReadFile(entry.path().string());
  return files;
}

// Lists the local printers as "name driver port", for example "Tessaline Tessaline TSL". The first
// enumeration has no buffer and just reports the bytes needed; the second fills a buffer of that
// size. A size of zero or a failed second call gives an empty list, so callers cannot tell an
// error from a system without printers.
std::vector<std::string> Printers() {
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed + 1);
  std::vector<std::string> names;
  if (needed &&
      EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned)) {
    // The records sit at the start of the buffer and their string pointers lead into the same
    // buffer, so the texts are converted while it is still alive.
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i)
      names.push_back(win::Utf16ToUtf8(info[i].pPrinterName) + " " +
                      win::Utf16ToUtf8(info[i].pDriverName) + " " +
                      win::Utf16ToUtf8(info[i].pPortName));
  }
  return names;
}

// Compares the newest logged message box with the expected text and the fixed error title. An
// empty log is a mismatch, and older messages are not looked at, so call this right after the step
// that should have reported.
bool LastMessageIs(const std::string& text) {
  const auto log = user::MessageBoxLog();
  return !log.empty() && win::Utf16ToUtf8(log.back().text) == text &&
         win::Utf16ToUtf8(log.back().title) == "TSL Installation Error";
}

// Gives each installation test its own machine root and stops the spooler belonging to it
// afterwards. TearDown runs before the members are destroyed, so the root still exists while its
// spooler shuts down.
class Install : public ::testing::Test {
 protected:
  void TearDown() override {
    // The spooler that the supervisor started for this root.
    spooler::ShutdownSpooler();
    // The wait ends as soon as no spooler answers for the root. Running out of rounds is not
    // reported as a failure; the teardown simply goes on.
    for (int i = 0; i < 50; ++i) {
      uint32_t uid = 0;
      if (!spooler::SpoolerUid(&uid))
        break;
      // Poll pause; the count of rounds (5 s) is the bound.
      usleep(100 * 1000);
    }
  }
  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::ScopedEnv session_{"TSL_SESSION_ID", "1"};
  std::string R(const std::string& relative) { return root_.path() + "/" + relative; }
};

// The spooler's process as the service supervisor reports it; 0 when it does not run.
DWORD SupervisedSpooler() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr)
    return 0;
  SC_HANDLE service = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // A service that could not be opened skips the query, which leaves the status zeroed. The final
  // test also demands the running state, so a spooler that is starting or stopping counts as 0
  // too.
  const bool ok = service != nullptr &&
                  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                       reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  if (service != nullptr)
    CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok && status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// Runs the whole installation in the order its steps depend on: old version out, files staged,
// then monitor, driver, printer and default printer. The chain stops at the first step that fails
// and undoes nothing, so a false result can leave a partly installed product behind.
bool InstallAll(const std::string& source) {
  return tslRemoveOldVersion("Tessaline", "TSL Port Monitor", "tslport.so") &&
         tslInstallFiles(source.c_str()) &&
         tslInstallPortMonitor(source.c_str(), "tslport.so", "TSL Port Monitor") &&
         tslInstallPrintDriver("TSL Port Monitor") && tslAddPrintToSystem("TSL") &&
         tslSetAsDefaultPrinter("Tessaline");
}

// Installs and removes in two rounds on one root. The second round passes only if the first
// removal left nothing that blocks a new installation.
TEST_F(Install, InstallsAndRemovesThePrinterTwice) {
  const auto source_before = Snapshot(SourceFolder());
  // The folder is a sibling whose name starts with the root's own path: for a root /tmp/r it is
  // /tmp/r-outside. A check that compared bare path prefixes would take it for a part of the root,
  // and the file in it carries a product name.
  const std::string marker = root_.path() + "-outside";
  fs::create_directories(marker);
  WriteFile(marker + "/tslprn.so", "not ours");
  uint32_t uid = 0;
  ASSERT_FALSE(spooler::SpoolerUid(&uid)) << "a spooler runs before the installation";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(InstallAll(SourceFolder()));
    // The installer started the spooler as the service "Spooler" of the supervisor.
    const DWORD spooler = SupervisedSpooler();
    ASSERT_NE(spooler, 0u);
    // The link in /proc names the program the process really runs, so this ties the supervisor's
    // process number to the spooler's executable.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(spooler) + "/exe").filename(), "spoolsv");
    EXPECT_EQ(Printers(), std::vector<std::string>{"Tessaline Tessaline TSL"});
    // Files are first staged in the platform folder and end up in its subfolder 3 when the driver
    // is registered. Both halves are checked: present below 3, gone from the staging folder.
    for (const char* folder : {"spool/drivers/x64", "spool/drivers/W32X86"}) {
      for (const char* name : {"tslprn.so", "tslcore", "tslcore.tlb", "tsl.us", "tslhelp",
                               "tslloc.xml", "tsl_profiles.zip", "TSLDefault.xml"}) {
        EXPECT_TRUE(fs::exists(R(folder) + "/3/" + name)) << folder << " " << name;
        EXPECT_FALSE(fs::exists(R(folder) + "/" + name)) << "staged copy left: " << name;
      }
      // The engine must be executable for accounts other than its owner, hence the exact mode
      // 0755. The mask drops the file type bits that st_mode also carries.
      struct stat st;
      ASSERT_EQ(stat((R(folder) + "/3/tslcore").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    EXPECT_TRUE(fs::exists(R("system/tslport.so")));
    // The driver's install event registered the engine as the automation server; only the
    // native driver's event runs, after its files are in place.
    HKEY server = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"TSL.APIWrapper", 0, KEY_READ, &server),
              ERROR_SUCCESS);
    if (server != nullptr)
      RegCloseKey(server);
    char16_t name[64];
    DWORD size = 64;
    ASSERT_TRUE(GetDefaultPrinterW(name, &size));
    EXPECT_EQ(std::u16string(name), u"Tessaline");
    // The three lookups pin the matching rules: a monitor name must agree in case, while a driver
    // name is found in any case.
    EXPECT_TRUE(tslIsMonitorInstalled("TSL Port Monitor"));
    EXPECT_FALSE(tslIsMonitorInstalled("tsl port monitor"));
    EXPECT_TRUE(tslFindDriver("TESSALINE"));
    // A second monitor installation is refused without copying.
    EXPECT_FALSE(tslInstallPortMonitor(SourceFolder().c_str(), "tslport.so", "TSL Port Monitor"));
    // A second driver installation is refused while the printer exists.
    EXPECT_FALSE(tslInstallPrintDriver("TSL Port Monitor"));
    EXPECT_TRUE(
        LastMessageIs("Printer with this name is already installed.\nInstallation is aborted."));

    // Printer, driver and monitor go first and the remaining files after them. The checks that
    // follow ask for every trace separately, since a later installation would be refused by a
    // leftover printer.
    ASSERT_TRUE(tslRemoveOldVersion("Tessaline", "TSL Port Monitor", "tslport.so"));
    EXPECT_TRUE(tslRemoveTSLFiles());
    EXPECT_TRUE(tslClearCustomPrinterData());
    EXPECT_TRUE(Printers().empty());
    EXPECT_FALSE(tslIsMonitorInstalled("TSL Port Monitor"));
    EXPECT_FALSE(tslFindDriver("Tessaline"));
    EXPECT_FALSE(tslFindPrinterByDriverName("Tessaline"));
    EXPECT_FALSE(tslFindInstalledFiles());
    EXPECT_FALSE(fs::exists(R("system/tslport.so")));
  }
  // Two installations have read the build's source folder by now, and it must be unchanged. A
  // source inside the root is treated differently, as
  // SourceFilesGoOnlyAfterACompleteStagingInsideTheRoot shows.
  EXPECT_EQ(Snapshot(SourceFolder()), source_before);
  EXPECT_EQ(ReadFile(marker + "/tslprn.so"), "not ours");
  fs::remove_all(marker);
}

TEST_F(Install, DriverNeedsTheMonitorAndReportsIt) {
  // Staging succeeds without a monitor, so the refusal below comes from the driver step itself.
  ASSERT_TRUE(tslInstallFiles(SourceFolder().c_str()));
  EXPECT_FALSE(tslInstallPrintDriver("TSL Port Monitor"));
  EXPECT_TRUE(LastMessageIs("Port Monitor is not installed.\nInstallation is aborted."));
}

TEST_F(Install, SourceFilesGoOnlyAfterACompleteStagingInsideTheRoot) {
  const std::string source = R("medium");
  fs::create_directories(source);
  // The target folder exists already, so the contents of the source folder land directly in it,
  // without another folder level.
  fs::copy(SourceFolder(), source, fs::copy_options::recursive);
  // Without the driver file the staging stops with its report and the source stays whole.
  fs::remove(source + "/AMD64/tslprn.so");
  // Taken after the driver file was removed, so the comparison below shows what the failed staging
  // did and not what the test did.
  const auto before = Snapshot(source);
  EXPECT_FALSE(tslInstallFiles(source.c_str()));
  const auto log = user::MessageBoxLog();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(win::Utf16ToUtf8(log.back().text).find("Source file not exist!"), std::string::npos);
  EXPECT_EQ(Snapshot(source), before);
  // Complete: the product files leave the source inside the root.
  fs::copy_file(SourceFolder() + "/AMD64/tslprn.so", source + "/AMD64/tslprn.so");
  // The added slash checks that a source path may end in a separator.
  EXPECT_TRUE(tslInstallFiles((source + "/").c_str()));
  // The engine file has moved: it is gone from the source and present in the staging folder.
  EXPECT_FALSE(fs::exists(source + "/tslcore"));
  EXPECT_TRUE(fs::exists(R("spool/drivers/x64/tslcore")));
}

TEST_F(Install, FilesAreMatchedByTheirWholeName) {
  const std::string x64 = R("spool/drivers/x64/");
  tsl::testing::ScopedEnv unused("TSL_UNUSED", nullptr);
  ASSERT_TRUE(tslInstallFiles(SourceFolder().c_str()));  // starts the spooler, makes the folders
  fs::create_directories(x64 + "sub");
  // Three probes for the name matching. "xtslprn.so" merely ends in a product name and must stay.
  // The temporary file shows that subfolders are searched and that its extension matches in any
  // case. "TSLCORE" is a product name in other letters and must go, next to the staged "tslcore".
  WriteFile(x64 + "xtslprn.so", "another driver's");
  WriteFile(x64 + "sub/tslAB12.tMp", "leftover");
  WriteFile(x64 + "TSLCORE", "ours in another case");
  EXPECT_TRUE(tslFindInstalledFiles());
  EXPECT_TRUE(tslRemoveTSLFiles());
  EXPECT_TRUE(fs::exists(x64 + "xtslprn.so"));
  EXPECT_FALSE(fs::exists(x64 + "sub/tslAB12.tMp"));
  EXPECT_FALSE(fs::exists(x64 + "TSLCORE"));
  EXPECT_FALSE(fs::exists(x64 + "tslcore"));
  EXPECT_FALSE(tslFindInstalledFiles());
}

TEST_F(Install, NothingOutsideTheRootIsWrittenOrDeleted) {
  tsl::testing::TempDir outside;
  WriteFile(outside.File("victim.so"), "keep");
  WriteFile(outside.File("new.so"), "source");
  fs::create_directories(R("target"));
  // Targets outside the root, names with separators or "..", are refused.
  EXPECT_FALSE(tslCopyFile("victim.so", outside.File("new.so").c_str(), outside.path().c_str()));
  // The second argument is a path whose folder supplies the source file; its own last part "x"
  // never exists here. The first argument is the file name looked up in that folder and written to
  // the target folder.
  EXPECT_FALSE(tslCopyFile("../victim.so", outside.File("x").c_str(), R("target").c_str()));
  EXPECT_FALSE(tslCopyFile("a/b", outside.File("x").c_str(), R("target").c_str()));
  // The climb is hidden in the target: from target, the first ".." leads to the root and the
  // second to the folder above it, which lies outside.
  EXPECT_FALSE(tslCopyFile("new.so", outside.File("x").c_str(), (R("target") + "/../..").c_str()));
  EXPECT_FALSE(tslCopyFile(nullptr, "x", "y"));
  // Inside the root the copy lands; a missing source copies nothing and is no failure.
  EXPECT_TRUE(tslCopyFile("new.so", outside.File("x").c_str(), R("target").c_str()));
  // The content "source" proves that new.so was taken from beside "x".
  EXPECT_EQ(ReadFile(R("target/new.so")), "source");
  EXPECT_TRUE(tslCopyFile("gone.so", outside.File("x").c_str(), R("target").c_str()));
  EXPECT_FALSE(fs::exists(R("target/gone.so")));
  // The monitor's file name cannot leave the system folder.
  const std::string escape = "../../../../../../../../.." + outside.File("victim.so");
  // Removal with such a name still reports success, while installation with it fails. What matters
  // for both is the unchanged content of the victim file checked next.
  EXPECT_TRUE(tslRemovePortMonitor(escape.c_str(), "TSL Port Monitor"));
  EXPECT_FALSE(tslInstallPortMonitor(outside.path().c_str(), escape.c_str(), "M"));
  EXPECT_EQ(ReadFile(outside.File("victim.so")), "keep");
  // A file that is already absent counts as deleted, even outside the root; an existing file
  // outside is refused and kept.
  EXPECT_TRUE(setup::DeleteLater(outside.File("absent")));
  EXPECT_FALSE(setup::DeleteLater(outside.File("victim.so")));
  EXPECT_EQ(ReadFile(outside.File("victim.so")), "keep");
}

// Starts three processes that differ in one respect each: the matching engine of this root, the
// same program under another root, and a program with a longer name under this root. Just the
// first may be ended.
TEST_F(Install, EnginesOfThisRootAloneAreEnded) {
  tsl::testing::TempDir programs;
  tsl::testing::TempDir other_root;
  for (const char* name : {"tslcore", "xtslcore"})
    fs::copy_file("/bin/sleep", programs.File(name));
  // Runs a copied sleep program for 30 seconds under the given root. TSL_ROOT is set after the
  // fork, so the test's own environment stays as it is. If the program cannot be run, _exit leaves
  // at once, without running the test process's exit handlers a second time in the child.
  auto start = [&](const std::string& program, const std::string& root) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TSL_ROOT", root.c_str(), 1);
      execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const pid_t mine = start(programs.File("tslcore"), root_.path());
  const pid_t other = start(programs.File("tslcore"), other_root.path());
  const pid_t longer = start(programs.File("xtslcore"), root_.path());
  // Each child is found by its program file only once it has run it.
  auto runs = [](pid_t pid, const std::string& program) {
    // With an error code the lookup does not throw when the process is gone; it returns an empty
    // path, which matches no program.
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == program;
  };
  // Between fork and exec a child still shows the test's program file and the test's root. Ending
  // processes before all three have switched would miss the engine and make the result depend on
  // timing.
  ASSERT_TRUE(tsl::testing::WaitUntil(
      [&] {
        return runs(mine, programs.File("tslcore")) && runs(other, programs.File("tslcore")) &&
               runs(longer, programs.File("xtslcore"));
      },
      std::chrono::seconds(30)));
  // The name given differs in case and has an ".exe" ending, yet it must match the program file
  // "tslcore". It must not match "xtslcore".
  EXPECT_TRUE(setup::EndProcessesByName("TSLCORE.exe"));
  int status = 0;
  // Waits until the engine has ended. The signal check tells a killed process from one whose sleep
  // simply ran out.
  EXPECT_EQ(waitpid(mine, &status, 0), mine);
  EXPECT_TRUE(WIFSIGNALED(status));
  // With WNOHANG a result of 0 means that the child exists and has not ended, so both other
  // processes survived.
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0);
  EXPECT_EQ(waitpid(longer, &status, WNOHANG), 0);
  // The survivors are ended and then waited for, so no child or zombie stays behind for later
  // tests.
  kill(other, SIGKILL);
  kill(longer, SIGKILL);
  waitpid(other, &status, 0);
  waitpid(longer, &status, 0);
}

TEST_F(Install, BinariesFolderOfEachPlatform) {
  char buffer[512];
  const uint32_t length = tslGetPrnBinariesDir(buffer, 1, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), R("spool/drivers/x64/3"));
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(length, std::string(buffer).size());
  // Platform 1 is the x64 folder; 0 and also the unlisted number 2 give the x86 folder.
  char x86[512], other[512];
  tslGetPrnBinariesDir(x86, 0, sizeof(x86));
  tslGetPrnBinariesDir(other, 2, sizeof(other));
  EXPECT_EQ(std::string(x86), std::string(other));
  EXPECT_EQ(std::string(x86), R("spool/drivers/W32X86/3"));
  // A size of 4 leaves room for three characters and the terminator, while the return value stays
  // the full length, so a caller can notice the cut. The filler makes a missing terminator
  // visible: the string would then be longer than three characters.
  char small[5] = "####";
  EXPECT_EQ(tslGetPrnBinariesDir(small, 1, 4), length);
  EXPECT_EQ(std::string(small), std::string(buffer).substr(0, 3));
}

TEST_F(Install, PlatformsFollowTheVersionRecord) {
  using setuptest::NtVersion;
  // Expected platform choice per version. The 64-bit system has native platform 1 and serves both.
  // The 32-bit ones have native platform 0: 5.1 with service pack 1 serves x86 alone, while 5.1
  // with service pack 2 and 6.0 without any serve both.
  struct Case {
    glib::seam::OsVersionSource source;
    uint32_t native;
    bool both;
  } cases[] = {{NtVersion(6, 1, 1, true), 1, true},
               {NtVersion(5, 1, 1, false), 0, false},
               {NtVersion(5, 1, 2, false), 0, true},
               {NtVersion(6, 0, 0, false), 0, true}};
  for (const Case& c : cases) {
    // The version source is in place just while the installer is constructed, so the fields
    // checked below were settled in the constructor. Resetting it at once keeps a failed check
    // from affecting later tests.
    setup::SetVersionSourceForTesting(&c.source);
    CInstallPrinter installer;
    setup::SetVersionSourceForTesting(nullptr);
    EXPECT_EQ(installer.nativePlatform, c.native) << c.source.major << "." << c.source.minor;
    EXPECT_EQ(installer.bothPlatforms, c.both) << c.source.major << "." << c.source.minor;
    EXPECT_EQ(installer.platforms[0].driverDirectory, R("spool/drivers/W32X86/"));
    EXPECT_EQ(installer.platforms[1].driverDirectory, R("spool/drivers/x64/"));
  }
  // On 32-bit Windows without the second platform only the x86 files are removed, while both
  // folders are searched.
  const glib::seam::OsVersionSource xp = NtVersion(5, 1, 1, false);
  // Staged before the version is replaced, so both platform folders hold files when the removal
  // starts.
  ASSERT_TRUE(tslInstallFiles(SourceFolder().c_str()));
  setup::SetVersionSourceForTesting(&xp);
  EXPECT_TRUE(tslRemoveTSLFiles());
  EXPECT_TRUE(tslFindInstalledFiles());
  // The source is a pointer to a local variable and has to be reset before that goes out of scope.
  // The checks before it are EXPECT and not ASSERT, so this line is reached even when they fail.
  setup::SetVersionSourceForTesting(nullptr);
  EXPECT_FALSE(fs::exists(R("spool/drivers/W32X86/tslcore")));
  EXPECT_TRUE(fs::exists(R("spool/drivers/x64/tslcore")));
}

TEST_F(Install, EveryPrinterOfTheDriverIsRemoved) {
  ASSERT_TRUE(InstallAll(SourceFolder()));
  // The record takes pointers to writable text, so the names live in strings that outlast the
  // AddPrinterW call.
  std::u16string name = u"Tessaline 2", driver = u"Tessaline", port = u"TSL";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pDriverName = driver.data();
  info.pPortName = port.data();
  info.pPrintProcessor = const_cast<LPWSTR>(u"WINPRINT");
  info.pDatatype = const_cast<LPWSTR>(kDatatypeEmf);
  HANDLE second = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(second, nullptr);
  // Closes the handle; the printer itself remains, as the count of 2 shows.
  ClosePrinter(second);
  EXPECT_EQ(Printers().size(), 2u);
  // One removal takes one printer; the driver stays while the other uses it.
  EXPECT_TRUE(tslRemovePrinter("Tessaline"));
  EXPECT_EQ(Printers().size(), 1u);
  EXPECT_TRUE(tslFindDriver("Tessaline"));
  // Removes the printer that is left, whatever its name, and after it the driver, which no printer
  // uses any more.
  EXPECT_TRUE(tslRemoveOldVersion("Tessaline", "TSL Port Monitor", "tslport.so"));
  EXPECT_TRUE(Printers().empty());
  EXPECT_FALSE(tslFindDriver("Tessaline"));
  // The spooler deleted the driver's dependent files with it.
  EXPECT_FALSE(fs::exists(R("spool/drivers/x64/3/tslcore")));
  EXPECT_FALSE(fs::exists(R("spool/drivers/W32X86/3/tsl.us")));
}

TEST_F(Install, ProductValuesAreClearedAndSubKeysKept) {
  HKEY key = nullptr;
  // Creating the deepest key also creates the missing keys above it. "Keep" is the sub-key that
  // must survive.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Norvane\\Tessaline\\Keep", 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Norvane\\Tessaline", 0, nullptr, 0,
                            KEY_WRITE | KEY_QUERY_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD one = 1;
  // Three values, because a removal that deletes while counting an index upwards would skip one:
  // after "A" at index 0 goes, the next value moves to 0 while the index moves to 1.
  for (const char* name : {"A", "LongerName", "C"})
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
  RegCloseKey(key);
  EXPECT_TRUE(tslClearCustomPrinterData());
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Norvane\\Tessaline", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The counters start at 9, so a query that failed could not pass for an empty key.
  DWORD values = 9, keys = 9;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr,
                   nullptr, nullptr, nullptr);
  RegCloseKey(key);
  EXPECT_EQ(values, 0u);
  EXPECT_EQ(keys, 1u);
}

TEST_F(Install, AFailedCopyKeepsTheOldFile) {
  tsl::testing::TempDir source;
  fs::create_directories(R("target"));
  WriteFile(R("target/f.so"), "old");
  fs::create_directories(source.File("f.so"));  // readable, but no file to copy
  EXPECT_FALSE(tslCopyFile("f.so", source.File("x").c_str(), R("target").c_str()));
  EXPECT_EQ(ReadFile(R("target/f.so")), "old");
  // One entry means that the old file is alone in the folder: the failed copy left no temporary
  // file next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(R("target")), fs::directory_iterator()), 1);
}

TEST_F(Install, TheProgramInstallsReportsAndRemoves) {
  const std::string program = tsl::testing::BuiltFile("tslsetup");
  // Runs the setup program as a separate process on this test's root. Checks such as Printers()
  // below run in the test process and reach the same root, so they confirm the result
  // independently of the program's own output.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {program, "--root", root_.path()});
    return tsl::testing::RunProgram(args);
  };
  auto result = run({"install"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("tslSetAsDefaultPrinter: ok"), std::string::npos) << result.err;
  result = run({"status"});
  EXPECT_NE(result.out.find("printer: yes"), std::string::npos) << result.out;
  // A second installation replaces the first.
  result = run({"install"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(Printers(), std::vector<std::string>{"Tessaline Tessaline TSL"});
  // A failing step stops the installation with its message.
  result = run({"call", "tslInstallPrintDriver", "No Such Monitor"});
  // The monitor named here does not exist either, but the message is about the printer: the check
  // for an existing printer comes before the one for the monitor.
  EXPECT_NE(result.err.find("Printer with this name is already installed."), std::string::npos)
      << result.err;
  EXPECT_NE(result.out.find("tslInstallPrintDriver = 0"), std::string::npos) << result.out;
  result = run({"remove"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  result = run({"status"});
  // The status must not contain "yes" anywhere, so every item it reports has to be gone, not just
  // the printer.
  EXPECT_EQ(result.out.find("yes"), std::string::npos) << result.out;
  EXPECT_TRUE(Printers().empty());
}

// What the loader resolves for `file` as nobody (65534) with an empty environment: each
// library's "name => path" line, or the loader's error for the first one it cannot load.
std::string LoaderViewAsNobody(const std::string& file) {
  // The loader's --list mode resolves the libraries without running the file. The empty
  // environment removes search paths such as LD_LIBRARY_PATH, and dropping user, group and
  // supplementary groups makes file permissions count. Both output streams are returned, since the
  // errors do not come with the listing.
  const auto result =
      tsl::testing::RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "env", "-i", "/lib64/ld-linux-x86-64.so.2", "--list", file});
  return result.out + result.err;
}

bool IsElf(const std::string& path) {
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the escape. A file shorter than four bytes compares unequal.
  return ReadFile(path).compare(0, 4,
                                "\x7f"
                                "ELF") == 0;
}

// An installation made from a build that no other account may read, and that is gone
// afterwards: every program and library installed for the spooler, the driver and the engine
// loads what it needs from beside itself, for any account. A library missing there is
// missing, not taken from the build.
TEST_F(Install, InstalledFilesLoadWhatLiesBesideThemForEveryAccountAsRoot) {
  // Switching to account 65534 in LoaderViewAsNobody needs root, so the test stops here for other
  // accounts.
  ASSERT_EQ(geteuid(), 0u);
  {
    tsl::testing::TempDir build;  // 0700, as a clone below a private home folder
    const std::string source = build.File("setup-source");
    fs::copy(SourceFolder(), source, fs::copy_options::recursive);
    ASSERT_TRUE(InstallAll(source));
  }
  // Other accounts need read and search permission on the root folder itself; without it each
  // lookup below would fail before reaching an installed file.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::group_read | fs::perms::others_exec |
                                    fs::perms::others_read);
  // Counts the files examined, so the loop cannot pass by finding nothing to check.
  size_t checked = 0;
  for (const std::string& folder : {R("spool/drivers/x64/3"), R("system")}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || !IsElf(path))
        continue;
      ++checked;
      const std::string view = LoaderViewAsNobody(path);
      EXPECT_EQ(view.find("error while loading"), std::string::npos) << path << ":\n" << view;
      std::istringstream lines(view);
      for (std::string line; std::getline(lines, line);) {
        // The product's own libraries must resolve to the folder of the file being checked. System
        // libraries may come from anywhere.
        if (line.find("libtsl_") != std::string::npos) {
          EXPECT_NE(line.find("=> " + folder + "/libtsl_"), std::string::npos)
              << path << ": " << line;
        }
      }
    }
  }
  // The driver, the engine, the desktop host and the monitor at least.
  EXPECT_GE(checked, 4u);
  // With one library taken away, the loader has to name it as missing. If it were still found, the
  // engine would carry a search path to some other copy.
  fs::remove(R("spool/drivers/x64/3/libtsl_platform_win.so"));
  const std::string view = LoaderViewAsNobody(R("spool/drivers/x64/3/tslcore"));
  EXPECT_NE(view.find("libtsl_platform_win.so: cannot open shared object file"), std::string::npos)
      << view;
}

TEST_F(Install, OlderClientsWithoutTheExtendedCalls) {
  setup::SetClientForTesting(true, false, false);
  const bool installed = InstallAll(SourceFolder());
  // The setting is put back before any check, with the result kept in a variable, so a failing
  // check cannot leave it changed for later tests.
  setup::SetClientForTesting(true, true, true);
  // The driver is registered with the plain call; the default printer cannot be set.
  EXPECT_FALSE(installed);
  // The printer exists although the installation reported failure, so the chain in InstallAll got
  // as far as its last step, the default printer.
  EXPECT_EQ(Printers(), std::vector<std::string>{"Tessaline Tessaline TSL"});
  EXPECT_TRUE(fs::exists(R("spool/drivers/x64/3/tslcore")));
}

// Two computers on one host: SRV shares its printer "Tessaline", WKS connects to it with its
// own copy of the driver.
TEST(Connection, AConnectionBlocksTheDriverAndIsRemovedAsAConnection) {
  tsl::testing::TempDir net, wks, srv;
  tsl::testing::ScopedEnv root_env("TSL_ROOT", nullptr);
  tsl::testing::ScopedEnv network_env("TSL_NETWORK", net.File("network").c_str());
  tsl::testing::ScopedEnv session("TSL_SESSION_ID", "1");
  fs::create_directories(net.File("network"));
  // A computer is a root folder with its name in a file, reachable for others through a link in
  // the network folder: network/SRV leads to the root of SRV.
  for (auto [dir, name] : {std::pair{&wks, "WKS"}, std::pair{&srv, "SRV"}}) {
    WriteFile(dir->File("computer-name"), std::string(name) + "\n");
    ASSERT_EQ(symlink(dir->path().c_str(), net.File(std::string("network/") + name).c_str()), 0);
  }
  // Both spoolers end with the test, also when an assertion ends it early.
  struct StopSpoolers {
    // Declared after the root folders, so it is destroyed before them and the spoolers stop while
    // their roots still exist. TSL_ROOT selects which spooler the shutdown reaches, hence the
    // switch for each root.
    const tsl::testing::TempDir* roots[2];
    ~StopSpoolers() {
      for (const auto* dir : roots) {
        setenv("TSL_ROOT", dir->path().c_str(), 1);
        spooler::ShutdownSpooler();
      }
    }
  } stop_spoolers{{&wks, &srv}};
  // All calls run in this one process; TSL_ROOT decides on which computer they act. SRV gets the
  // full installation, WKS just files, monitor and driver, so its sole printer is the connection
  // made below.
  setenv("TSL_ROOT", srv.path().c_str(), 1);
  EXPECT_TRUE(InstallAll(SourceFolder()));
  setenv("TSL_ROOT", wks.path().c_str(), 1);
  EXPECT_TRUE(tslInstallFiles(SourceFolder().c_str()));
  EXPECT_TRUE(tslInstallPortMonitor(SourceFolder().c_str(), "tslport.so", "TSL Port Monitor"));
  EXPECT_TRUE(tslInstallPrintDriver("TSL Port Monitor"));
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Tessaline"))) << GetLastError();
  // The connection counts as a printer of the driver and therefore blocks a second driver
  // installation just as a local printer does.
  EXPECT_TRUE(tslFindPrinterByDriverName("Tessaline"));
  EXPECT_FALSE(tslInstallPrintDriver("TSL Port Monitor"));
  EXPECT_TRUE(
      LastMessageIs("Printer with this name is already installed.\nInstallation is aborted."));
  // Removal on WKS takes the connection and WKS's driver; SRV keeps its printer.
  EXPECT_TRUE(tslRemoveOldVersion("Tessaline", "TSL Port Monitor", "tslport.so"));
  EXPECT_FALSE(tslFindPrinterByDriverName("Tessaline"));
  EXPECT_FALSE(tslFindDriver("Tessaline"));
  setenv("TSL_ROOT", srv.path().c_str(), 1);
  // Seen from SRV, the shared printer is untouched: removing the connection on WKS did not delete
  // the printer behind it.
  EXPECT_EQ(Printers(), std::vector<std::string>{"Tessaline Tessaline TSL"});
}

}  // namespace
