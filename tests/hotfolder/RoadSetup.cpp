/*
 * Prepares a test's machine root by running the built command-line tools and checking their exit
 * codes, and moves engine settings in and out of the user's registry. InstallPrinter comes first
 * and calls RegisterEngine and AddPrinter around the start of the spooler; ConfigureProcessor and
 * StartProcessorService then set up the service that uses the printer. Paths into the machine root
 * are built from Root(), so TSL_ROOT must already name the test's own root. Setup steps report
 * errors through ASSERT macros, which leave only the current function, so callers have to check
 * for fatal failures themselves.
 */
#include "tests/hotfolder/RoadSetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Printers.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Testing.h"

namespace sg::testing {

namespace fs = std::filesystem;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

std::string Root() {
  const char* root = std::getenv("TSL_ROOT");
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return root ? root : "";
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload a folder that can't be opened yields no entries, so a missing
  // folder looks the same as an empty one.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file())
      names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void RegisterEngine() {
  const std::string driver = Root() + "/spool/drivers/x64/3";
  fs::create_directories(driver);
  // copy_file throws when the target exists, so this can run only once per root.
  for (const char* file : {"tslcore", "tslcore.tlb"})
    fs::copy_file(Bin(file), driver + "/" + file);
  fs::copy_file(TSL_MACRO_SCRIPT, driver + "/tsl.us");
  // Runs the copy, not the built original; EndEngines later looks for engines by this same path.
  ProgramResult reg = RunProgram({driver + "/tslcore", "-RegServer"});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
}

void InstallPrinter() {
  ASSERT_NO_FATAL_FAILURE(RegisterEngine());
  // The spooler runs as the supervisor's service "Spooler", in the session the service
  // "sgservice" prints from, so that its jobs and its automation link meet one engine.
  ProgramResult spooler = RunProgram({Bin("tslsvc"), "start", "Spooler"});
  ASSERT_EQ(spooler.exit_code, 0) << spooler.out << spooler.err;
  for (int i = 0; i < 1200; ++i) {
    spooler = RunProgram({Bin("tslsvc"), "query", "Spooler"});
    if (spooler.out.find("state RUNNING") != std::string::npos)
      break;
    // Poll pause; the count of rounds (60 s) is the bound.
    usleep(50000);
  }
  // The loop ends the same way on success and on timeout, so the last query's output decides.
  ASSERT_NE(spooler.out.find("state RUNNING"), std::string::npos) << spooler.out;
  ASSERT_NO_FATAL_FAILURE(AddPrinter());
}

void AddPrinter() {
  // The order matters: the printer added last names both the driver and the port.
  ASSERT_TRUE(
      tsl::testing::AddTestMonitor(Root(), Bin("tslport.so"), u"TSL Port Monitor", u"tslport.so"));
  ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("tslprn.so")));
  ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"TSL", u"Tessaline",
                                           tsl::testing::PortraitDevMode()));
}

void EndEngines() {
  for (int pid : tsl::testing::ProcessesRunning(Root() + "/spool/drivers/x64/3/tslcore"))
    kill(pid, SIGKILL);
}

void StartProcessorService() {
  ProgramResult r = RunProgram({Bin("tslsvc"), "create", "sgservice", "--display",
                                "Sluicegate Processor", Bin("sgworker"), "--service"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Set before the first start, so that even the first instance is covered by the restart rule.
  r = RunProgram({Bin("tslsvc"), "config", "sgservice", "--restart-on-failure", "500"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  r = RunProgram({Bin("tslsvc"), "start", "sgservice"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

void ConfigureProcessor(const std::vector<std::string>& settings,
                        const std::string& ini,
                        const std::string& in,
                        const std::string& out) {
  ProgramResult r = RunProgram({Bin("sgtool"), "apps", "register"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> set = {Bin("sgtool"), "settings", "set"};
  set.insert(set.end(), settings.begin(), settings.end());
  r = RunProgram(set);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The slash is appended here, so `in` and `out` come without one: "/t/in" is written as
  // "InputFolder=/t/in/".
  tsl::testing::WriteFile(ini, "[LocalSettings]\r\nRuleName=PDF files\r\nInputFolder=" + in +
                                   "/\r\nOutputFolder=" + out +
                                   "/\r\nImageFileFormat=7\r\nImageFileColorDepth=5\r\n"
                                   "PrintQualityX=150\r\nPrintQualityY=150\r\n");
  r = RunProgram({Bin("sgtool"), "rule", "import", ini, "Rule1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

pid_t ServicePid() {
  ProgramResult q = RunProgram({Bin("tslsvc"), "query", "sgservice"});
  const size_t at = q.out.find("pid ");
  // Skips the four characters of "pid ", so "pid 812" gives 812; atoi gives 0 when no number
  // follows.
  return at == std::string::npos ? 0 : std::atoi(q.out.c_str() + at + 4);
}

bool WaitForServiceRestart(pid_t gone, std::chrono::seconds bound) {
  return tsl::testing::WaitUntil(
      [&] {
        const pid_t again = ServicePid();
        // Both tests are needed: the pid is 0 between two instances, and the old one may still be
        // reported at first.
        return again > 0 && again != gone;
      },
      bound);
}

namespace {
constexpr char16_t kEngineUserKey[] = u"Software\\Norvane\\Tessaline";
}

EngineSetting ReadEngineSetting(const char16_t* name) {
  EngineSetting s;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kEngineUserKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return s;
  DWORD size = 0, type = 0;
  // The first query passes no buffer and only learns the size; the second fills the resized
  // vector.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    s.data.resize(size);
    s.present = RegQueryValueExW(key, name, nullptr, &type, s.data.data(), &size) == ERROR_SUCCESS;
    s.type = type;
  }
  RegCloseKey(key);
  return s;
}

void WriteEngineSetting(const char16_t* name, const EngineSetting& s) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kEngineUserKey, 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const LSTATUS status = s.present ? RegSetValueExW(key, name, 0, s.type, s.data.data(),
                                                    static_cast<DWORD>(s.data.size()))
                                   : RegDeleteValueW(key, name);
  // Closed before the assertion, which would otherwise return with the key still open.
  RegCloseKey(key);
  // Removing a value that is already absent counts as success, so an absent setting read earlier
  // can be written back.
  ASSERT_TRUE(status == ERROR_SUCCESS || (!s.present && status == ERROR_FILE_NOT_FOUND)) << status;
}

EngineSetting DwordSetting(uint32_t value) {
  EngineSetting s{true, REG_DWORD, std::vector<uint8_t>(4)};
  std::memcpy(s.data.data(), &value, 4);
  return s;
}

EngineSetting TextSetting(const std::string& text) {
  const std::u16string wide = win::Utf8ToUtf16(text);
  // REG_SZ data includes the terminating null, two bytes per unit: "ab" takes (2 + 1) * 2 = 6
  // bytes.
  EngineSetting s{true, REG_SZ, std::vector<uint8_t>((wide.size() + 1) * 2)};
  std::memcpy(s.data.data(), wide.c_str(), s.data.size());
  return s;
}

}  // namespace sg::testing
