// The user's own settings around the processor: the printer's per-user device mode, the
// engine's per-user values and the default printer are byte for byte what they were before the
// processor ran, after a normal stop and after a kill at the worst moment; and the engine that
// was started for the processor ends with the service.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "hotfolder/processor/engine/UserSettingsSwap.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Printers.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::Bin;
using testing::ConfigureProcessor;
using testing::DwordSetting;
using testing::EngineSetting;
using testing::FilesIn;
using testing::ProcessorFixture;
using testing::Root;
using testing::ServicePid;
using testing::TextSetting;
using testing::WaitForServiceRestart;
using testing::WriteEngineSetting;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;
using tsl::testing::WaitUntil;

constexpr char16_t kPrinter[] = u"Tessaline";
constexpr char16_t kEngineKey[] = u"Software\\Norvane\\Tessaline";
constexpr char16_t kWindowsKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// Every value of a key below HKEY_CURRENT_USER: name, type and bytes.
std::map<std::u16string, std::pair<DWORD, std::vector<uint8_t>>> ValuesOf(const char16_t* path) {
  std::map<std::u16string, std::pair<DWORD, std::vector<uint8_t>>> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return values;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD name_size = 256, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    std::vector<uint8_t> data(size);
    name_size = 256;
    RegEnumValueW(key, i, name, &name_size, nullptr, &type, data.data(), &size);
    values[name] = {type, data};
  }
  RegCloseKey(key);
  return values;
}

// The printer's device mode at `level` (8 the printer's, 9 this user's), empty when it has none.
std::vector<uint8_t> DevModeAt(DWORD level) {
  HANDLE printer = nullptr;
  EXPECT_TRUE(OpenPrinterW(kPrinter, &printer, nullptr)) << GetLastError();
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(std::max<DWORD>(needed, sizeof(PRINTER_INFO_9W)));
  EXPECT_TRUE(GetPrinterW(printer, level, buffer.data(), needed, &needed)) << GetLastError();
  ClosePrinter(printer);
  const auto* dm =
      reinterpret_cast<const uint8_t*>(reinterpret_cast<PRINTER_INFO_9W*>(buffer.data())->pDevMode);
  const uint8_t* end = buffer.data() + buffer.size();
  return dm ? std::vector<uint8_t>(dm, end) : std::vector<uint8_t>();
}

void SetUserDevMode(const std::vector<uint8_t>& devmode) {
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(kPrinter, &printer, nullptr)) << GetLastError();
  std::vector<uint8_t> copy = devmode;
  PRINTER_INFO_9W info{copy.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(copy.data())};
  EXPECT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&info), 0)) << GetLastError();
  ClosePrinter(printer);
}

void SetDefaultDevice(const char16_t* device) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kWindowsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (device) {
    RegSetValueExW(key, u"Device", 0, REG_SZ, reinterpret_cast<const BYTE*>(device),
                   static_cast<DWORD>((std::u16string(device).size() + 1) * 2));
  } else {
    RegDeleteValueW(key, u"Device");
  }
  RegCloseKey(key);
}

// What the user has: the printer's device modes and the values of the engine's and the
// default printer's keys.
struct UserSettings {
  std::vector<uint8_t> printer_devmode, user_devmode;
  std::map<std::u16string, std::pair<DWORD, std::vector<uint8_t>>> engine, windows;
  bool operator==(const UserSettings&) const = default;
};

// Which parts differ, for a failure's message.
std::string Differences(const UserSettings& a, const UserSettings& b) {
  std::string out;
  if (a.printer_devmode != b.printer_devmode)
    out += "the printer's device mode; ";
  if (a.user_devmode != b.user_devmode)
    out += "the user's device mode (" + std::to_string(a.user_devmode.size()) + " / " +
           std::to_string(b.user_devmode.size()) + " bytes); ";
  for (const auto* keys : {&a.engine, &a.windows, &b.engine, &b.windows}) {
    const auto& other = keys == &a.engine    ? b.engine
                        : keys == &a.windows ? b.windows
                        : keys == &b.engine  ? a.engine
                                             : a.windows;
    for (const auto& [name, value] : *keys) {
      auto it = other.find(name);
      if (it == other.end() || it->second != value)
        out += win::Utf16ToUtf8(name) + "; ";
    }
  }
  return out;
}

UserSettings Snapshot() {
  return {DevModeAt(8), DevModeAt(9), ValuesOf(kEngineKey), ValuesOf(kWindowsKey)};
}

// A device mode of the user's own: the public part alone, landscape, 150 dpi.
std::vector<uint8_t> UsersDevMode() {
  std::vector<uint8_t> dm = tsl::testing::PortraitDevMode();
  const uint16_t landscape = 2, dpi = 150;
  std::memcpy(dm.data() + 76, &landscape, 2);
  std::memcpy(dm.data() + 88, &dpi, 2);
  return dm;
}

// ---- the swap alone, over a spooler with the printer ---------------------------------------

class UserSettingsSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0);
    ASSERT_NO_FATAL_FAILURE(testing::AddPrinter());
  }
  void TearDown() override { tsl::testing::StopSpoolerProcess(spooler_); }

  ProcessorFixture f_;
  int spooler_ = -1;
};

// A processor saves, changes everything, saves again (which must keep the first save) and is
// killed; whoever starts next gives the user's settings back from the file alone.
TEST_F(UserSettingsSwapTest, AKilledProcessorsChangesAreUndoneByTheNextStart) {
  const std::string file = f_.Dir("state/user-settings");
  const EngineSetting absent;
  struct Case {
    const char* what;
    std::vector<uint8_t> devmode;
    EngineSetting log, temp_path;
    const char16_t* device;
  } cases[] = {
      {"the user's own settings", UsersDevMode(), DwordSetting(1), TextSetting(f_.Dir("logs")),
       u"Other,winspool,LPT1:"},
      {"no settings at all", {}, absent, absent, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(SetUserDevMode(c.devmode));
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"Log", c.log));
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"TempPath", c.temp_path));
    ASSERT_NO_FATAL_FAILURE(SetDefaultDevice(c.device));
    const UserSettings before = Snapshot();

    const pid_t child = fork();
    if (child == 0) {
      TUserSettingsSwap swap(file);
      std::string error;
      if (!swap.Save(kPrinter, &error))
        _exit(1);
      std::vector<uint8_t> processors = tsl::testing::PortraitDevMode();
      processors[88] = 44;
      SetUserDevMode(processors);
      WriteEngineSetting(u"Log", DwordSetting(0));
      WriteEngineSetting(u"TempPath", TextSetting("/elsewhere"));
      SetDefaultDevice(u"Tessaline,winspool,TSL");
      if (!swap.Held() || !swap.Save(kPrinter, &error))
        _exit(2);
      WriteEngineSetting(u"TempPath", TextSetting("/elsewhere/again"));
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << WEXITSTATUS(status);
    ASSERT_NE(Snapshot(), before) << "the child changed nothing";

    TUserSettingsSwap next(file);
    ASSERT_TRUE(next.Held());
    std::string error;
    EXPECT_TRUE(next.Restore(&error)) << error;
    EXPECT_TRUE(Snapshot() == before);
    EXPECT_FALSE(next.Held());
    // Nothing held: nothing to give back, and nothing is touched.
    EXPECT_TRUE(next.Restore(&error)) << error;
  }
}

// A save file that does not read whole is nobody's settings: it is removed, not applied.
TEST_F(UserSettingsSwapTest, ADamagedSaveIsNotApplied) {
  const std::string file = f_.Dir("user-settings");
  ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"Log", DwordSetting(1)));
  TUserSettingsSwap swap(file);
  std::string error;
  ASSERT_TRUE(swap.Save(kPrinter, &error)) << error;
  std::string text = tsl::testing::ReadFile(file);
  ASSERT_EQ(text.substr(text.size() - 4), "end\n");
  for (const std::string& damaged :
       {text.substr(0, text.size() - 4), "not a save\n" + text, text.substr(0, text.size() / 2)}) {
    tsl::testing::WriteFile(file, damaged);
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"Log", DwordSetting(0)));
    EXPECT_FALSE(swap.Restore(&error));
    EXPECT_FALSE(swap.Held());
    EXPECT_EQ(testing::ReadEngineSetting(u"Log"), DwordSetting(0));
  }
}

// ---- the service ----------------------------------------------------------------------------

const int kMaxPrintTime = tsl::testing::Sanitized() ? 240 : 150;

pid_t ParentOf(int pid) {
  // A process that ends meanwhile fails the read, which the stream buffer throws: no parent.
  std::string stat;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return -1;
  }
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

// The engines (the root's copy) that `parent` started.
std::vector<int> EnginesOf(pid_t parent) {
  std::vector<int> engines;
  for (int pid : tsl::testing::ProcessesRunning(Root() + "/spool/drivers/x64/3/tslcore"))
    if (ParentOf(pid) == parent)
      engines.push_back(pid);
  return engines;
}

// Waits for `pid` to end, at most `seconds`; true when it did. Not our child: a pidfd tells.
bool WaitGone(int pid, int seconds) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = poll(&p, 1, seconds * 1000);
  close(fd);
  return ready > 0;
}

// Starts the root's engine beside the service, a child of the test: with instance names of
// `name` as the spooler starts one for a job of an account without a session, or as an
// interactive user's in session 7. Waits until it runs the engine.
pid_t StartEngineBeside(const std::string& name, bool interactive) {
  const std::string program = Root() + "/spool/drivers/x64/3/tslcore";
  const std::string session = interactive ? "00000007" : "ffffffff";
  std::vector<std::string> args = {program, "Global\\TSLCORE_SE_1_" + name + "_" + session,
                                   "TSL1_1_" + name + "_" + session};
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TSL_SESSION_ID=", 15) != 0 &&
        std::strncmp(*e, "TSL_INTERACTIVE=", 16) != 0)
      entries.emplace_back(*e);
  entries.emplace_back(interactive ? "TSL_SESSION_ID=7" : "TSL_SESSION_ID=0");
  entries.emplace_back(interactive ? "TSL_INTERACTIVE=1" : "TSL_INTERACTIVE=0");
  std::vector<char*> argv, envp;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  std::error_code ec;
  const fs::path real = fs::canonical(program, ec);
  WaitUntil([&] { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == real; },
            std::chrono::seconds(30));
  return pid;
}

class UserSettingsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testing::InstallPrinter());
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(ConfigureProcessor(
        {"Period=1", "MaxPrintTime=" + std::to_string(kMaxPrintTime), "EMailAlerts=0",
         "NonConvertedFolder=" + f_.Dir("failed") + "/", "LogFileName=" + f_.Dir("logs/main.log"),
         "ErrLogFileName=" + f_.Dir("logs/error.log")},
        f_.Dir("Rule1.ini"), f_.Dir("in"), f_.Dir("out")));
    ProgramResult r = RunProgram(
        {tsl::testing::OraclePython(), "-c",
         "import sys\nfrom PIL import Image\n"
         "Image.new('RGB', (300, 200), (40, 90, 200)).save(sys.argv[1], resolution=100)\n",
         f_.Dir("page.pdf")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The user has used the printer before (its per-user set-up is done) and has settings of
    // their own, set before the service first starts.
    r = RunProgram({Bin("tslcom"), "call", "TSL.APIWrapper",
                    "Printers(\"Tessaline\").Profile.FileFormat.ActualFormat"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    testing::EndEngines();
    ASSERT_NO_FATAL_FAILURE(SetUserDevMode(UsersDevMode()));
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"Log", DwordSetting(1)));
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"TempPath", TextSetting(f_.Dir("my-temp"))));
    ASSERT_NO_FATAL_FAILURE(SetDefaultDevice(u"Other,winspool,LPT1:"));
  }
  void TearDown() override {
    if (started_)
      RunProgram({Bin("tslsvc"), "shutdown"});
    testing::EndEngines();
  }

  // Drops the page and waits for its output: the processor's settings are in force then.
  void PrintOnePage(const std::string& name) {
    fs::copy_file(f_.Dir("page.pdf"), f_.Dir("drop.tmp"));
    fs::rename(f_.Dir("drop.tmp"), f_.Dir("in/") + name + ".pdf");
    ASSERT_TRUE(WaitUntil(
        [&] {
          for (const std::string& file : FilesIn(f_.Dir("out")))
            if (file.rfind(name, 0) == 0)
              return true;
          return false;
        },
        std::chrono::seconds(kMaxPrintTime)))
        << f_.ErrorLog();
  }

  // Stops the service and waits for the engines it started to be gone; `own_engine`: the
  // service must have started one (an engine another program started is shared instead).
  void StopService(bool own_engine) {
    const pid_t service = ServicePid();
    ASSERT_GT(service, 0);
    const std::vector<int> engines = EnginesOf(service);
    std::string seen;
    for (int pid : tsl::testing::ProcessesRunning(Root() + "/spool/drivers/x64/3/tslcore"))
      seen += std::to_string(pid) + " (parent " + std::to_string(ParentOf(pid)) + ") ";
    ASSERT_TRUE(!own_engine || !engines.empty())
        << "the service " << service << " started no engine of its own; engines: " << seen;
    ProgramResult r = RunProgram({Bin("tslsvc"), "stop", "sgservice", "--wait"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The bound only stops a hang: the service ends its engine before it ends itself.
    for (int pid : engines)
      EXPECT_TRUE(WaitGone(pid, 30)) << "the engine " << pid << " outlived the service";
  }

  ProcessorFixture f_;
  uint16_t base_ = testing::StatusBase();
  tsl::testing::ScopedEnv udp_{"TSL_SG_UDP_BASE", std::to_string(base_).c_str()};
  bool started_ = false;
};

TEST_F(UserSettingsServiceTest, AStopGivesTheUsersSettingsBackAndEndsTheEngine) {
  const UserSettings before = Snapshot();
  ASSERT_NO_FATAL_FAILURE(testing::StartProcessorService());
  ASSERT_NO_FATAL_FAILURE(PrintOnePage("first"));
  ASSERT_NE(Snapshot(), before) << "the processor's settings were never in force";
  ASSERT_NO_FATAL_FAILURE(StopService(true));
  const UserSettings after = Snapshot();
  EXPECT_TRUE(after == before) << Differences(before, after) << "\n" << f_.ErrorLog();
}

// Killed while its settings are in force, started again by the supervisor, then stopped.
TEST_F(UserSettingsServiceTest, AKillAndARestartLeaveTheUsersSettingsAsTheyWere) {
  const UserSettings before = Snapshot();
  ASSERT_NO_FATAL_FAILURE(testing::StartProcessorService());
  ASSERT_NO_FATAL_FAILURE(PrintOnePage("first"));
  const pid_t killed = ServicePid();
  ASSERT_GT(killed, 0);
  const std::vector<int> orphans = EnginesOf(killed);
  ASSERT_EQ(kill(killed, SIGKILL), 0);
  // The killed instance's engine goes with it.
  for (int pid : orphans) {
    kill(pid, SIGKILL);
    ASSERT_TRUE(WaitGone(pid, 30));
  }
  ASSERT_TRUE(WaitForServiceRestart(killed, std::chrono::seconds(30)))
      << "the supervisor did not start the service again";
  ASSERT_NO_FATAL_FAILURE(PrintOnePage("second"));
  ASSERT_NO_FATAL_FAILURE(StopService(false));
  const UserSettings after = Snapshot();
  EXPECT_TRUE(after == before) << Differences(before, after) << "\n" << f_.ErrorLog();
}

// Root set its own settings from its desktop session (pages to a folder of its own, as PNG) before
// the service started converting. While the service's settings are in force, a page root prints
// from that session follows root's settings, and the document another account dropped gets its
// output with that account's owner and mode.
TEST_F(UserSettingsServiceTest,
       ADesktopPrintFollowsTheUsersOwnSettingsWhileTheServiceConvertsAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  const std::string mine = f_.Dir("mine/desk.png");
  auto desktop = [] {
    return std::make_pair(std::make_unique<tsl::testing::ScopedEnv>("TSL_SESSION_ID", "7"),
                          std::make_unique<tsl::testing::ScopedEnv>("TSL_INTERACTIVE", "1"));
  };
  {
    auto session = desktop();
    ProgramResult r = RunProgram({Bin("devmode"), "output", "Tessaline", mine, "--format", "png"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    testing::EndEngines();
  }
  ASSERT_NO_FATAL_FAILURE(testing::StartProcessorService());
  // The other account's document; its output is made while the service's settings are in force.
  const std::string dropped = f_.Dir("drop.tmp");
  fs::copy_file(f_.Dir("page.pdf"), dropped);
  ASSERT_EQ(chown(dropped.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(dropped.c_str(), 0640), 0);
  fs::rename(dropped, f_.Dir("in/theirs.pdf"));
  std::string output;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& file : FilesIn(f_.Dir("out")))
          if (file.rfind("theirs", 0) == 0)
            output = f_.Dir("out/") + file;
        struct stat st {};
        return !output.empty() && lstat(output.c_str(), &st) == 0 && st.st_uid == 65534;
      },
      std::chrono::seconds(kMaxPrintTime)))
      << "no output given to the input's owner: " << output << "\n"
      << f_.ErrorLog();
  struct stat st {};
  ASSERT_EQ(lstat(output.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(tsl::testing::ReadFile(output).substr(0, 5), "%PDF-");
  {
    auto session = desktop();
    ProgramResult r = RunProgram({Bin("devmode"), "show", "Tessaline"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(mine), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(f_.Dir("out")), std::string::npos) << r.out;
    r = RunProgram({Bin("tslpdfprint"), "--printer", "Tessaline", "--wait", f_.Dir("page.pdf")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(mine); }, std::chrono::seconds(kMaxPrintTime)))
      << "the desktop's page did not reach root's own folder; the rule's folder holds: "
      << ::testing::PrintToString(FilesIn(f_.Dir("out")));
  ProgramResult r = RunProgram({tsl::testing::OraclePython(), "-c",
                                "import sys\nfrom PIL import Image\n"
                                "print(Image.open(sys.argv[1]).format)\n",
                                mine});
  EXPECT_EQ(r.out, "PNG\n") << r.err;
  for (const std::string& file : FilesIn(f_.Dir("out")))
    EXPECT_EQ(file.rfind("theirs", 0), 0u) << "the rule's folder got " << file;
}

// Engines of the service's account without a session that the service did not start (the
// spooler starts one for a job whose engine had gone): one left before the start and one
// started while the service runs end with its start and its stop; an interactive user's runs
// on.
TEST_F(UserSettingsServiceTest, AStartAndAStopEndTheAccountsEnginesWithoutASessionAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  const pid_t left = StartEngineBeside("left", false);
  const pid_t users = StartEngineBeside("desk", true);
  ASSERT_NO_FATAL_FAILURE(testing::StartProcessorService());
  ASSERT_NO_FATAL_FAILURE(PrintOnePage("first"));
  EXPECT_TRUE(WaitGone(left, 30)) << "an engine left before the service started outlived the start";
  const pid_t later = StartEngineBeside("later", false);
  ASSERT_NO_FATAL_FAILURE(StopService(true));
  EXPECT_TRUE(WaitGone(later, 30)) << "an engine of the service's printing outlived the stop";
  EXPECT_FALSE(WaitGone(users, 0)) << "an interactive user's engine was ended";
  for (pid_t pid : {left, users, later}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace sg
