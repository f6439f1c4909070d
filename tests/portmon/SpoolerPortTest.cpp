// tslport inside the spooler: each test starts its own spoolsv on a fresh root, installs
// tslport, the driver "Tessaline" (the spooler tests' dummy driver) and the fake engine as
// "tslcore" in the driver folder, and talks to the monitor through XcvData and its RPC server.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>

#include <functional>

#include <gtest/gtest.h>

#include "driver/shared/ProductSettings.h"
#include "driver/shared/Records.h"
#include "driver/shared/rpc/EngineRpc.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "platform/kernel/Sync.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tsl::testing::ReadFile;
using tsl::testing::WaitUntil;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

std::u16string W(const std::string& text) {
  return win::Utf8ToUtf16(text);
}

std::vector<uint8_t> Wide(const std::u16string& text) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(text.c_str()),
                           reinterpret_cast<const uint8_t*>(text.c_str() + text.size() + 1));
  return out;
}

// The monitor knows a caller's session by the environment its process started with, never by
// what the caller says. A client in another session than this program's therefore runs as a
// fresh copy of this program: started with TSL_PORT_CLIENT set, it asks the monitor for its
// engine at once, prints "<status> <result> <endpoint>" and ends before any test runs.
int LocateAsClient() {
  std::u16string text = u"ncalrpc:[tslport]";
  RPC_BINDING_HANDLE binding = nullptr;
  RPC_STATUS st = RpcBindingFromStringBindingW(text.data(), &binding);
  char16_t endpoint[53] = {};
  long result = 7;
  if (st == RPC_S_OK)
    st = static_cast<RPC_STATUS>(tslrpc::LocateEngine(binding, nullptr, 0, endpoint, 53, &result));
  std::printf("%d %ld %s\n", static_cast<int>(st), result, win::Utf16ToUtf8(endpoint).c_str());
  std::fflush(stdout);
  return 0;
}

// This program's own clients are in session 5, interactive, as the fixture's spooler is:
// started without them, it starts itself again with them.
std::vector<std::string> OwnCommandLine() {
  std::string all = ReadFile("/proc/self/cmdline");
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

const bool kStartedInSession5 = [] {
  if (std::getenv("TSL_PORT_CLIENT"))
    _exit(LocateAsClient());
  const char* session = std::getenv("TSL_SESSION_ID");
  const char* interactive = std::getenv("TSL_INTERACTIVE");
  if (session && std::strcmp(session, "5") == 0 && interactive &&
      std::strcmp(interactive, "1") == 0)
    return true;
  setenv("TSL_SESSION_ID", "5", 1);
  setenv("TSL_INTERACTIVE", "1", 1);
  std::vector<std::string> args = OwnCommandLine();
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  return false;  // not started again: the session tests below fail and say so
}();

// Runs a client copy of this program as `uid` with `env` ("NAME=value", or "NAME" to drop
// it) on top of this program's environment; returns what it printed. `program` is the copy to
// run (this program itself when empty): another account needs one it can reach.
std::string RunClient(uid_t uid,
                      const std::vector<std::string>& env,
                      const std::string& program = {}) {
  int out[2];
  if (pipe(out) != 0)
    return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("TSL_PORT_CLIENT", "1", 1);
    for (const std::string& e : env) {
      size_t eq = e.find('=');
      if (eq == std::string::npos)
        unsetenv(e.c_str());
      else
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    passwd* pw = getpwuid(uid);
    if (uid != geteuid() && (!pw || setgid(pw->pw_gid) != 0 || setuid(uid) != 0))
      _exit(100);
    std::string path = program.empty() ? "/proc/self/exe" : program;
    char* argv[] = {path.data(), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  waitpid(child, nullptr, 0);
  while (!text.empty() && text.back() == '\n')
    text.pop_back();
  return text;
}

// Runs `body` in a child process as `uid`; returns its exit code.
int RunAs(uid_t uid, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    passwd* pw = getpwuid(uid);
    if (!pw || setgid(pw->pw_gid) != 0 || setuid(uid) != 0)
      _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class SpoolerPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() + "/fake-engine.log";
    setenv("TSL_FAKE_ENGINE_LOG", log_.c_str(), 1);
    setenv("TSL_FAKE_ENGINE_LIFETIME_MS", "20000", 1);
    setenv("TSL_SESSION_ID", "5", 1);
    setenv("TSL_INTERACTIVE", "1", 1);
    pid_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(pid_, 0) << "spoolsv did not start";
    InstallDriver();
  }

  void TearDown() override {
    if (pid_ > 0) {
      tsl::testing::StopSpoolerProcess(pid_);
      pid_ = -1;
    }
    for (pid_t pid : EnginePids())
      kill(pid, SIGKILL);
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (pid_ > 0) {
      tsl::testing::StopSpoolerProcess(pid_);
    }
    // The accounts this test added leave with it, once their processes are gone.
    for (const std::string& name : added_accounts_) {
      tsl::testing::ProgramResult removed = tsl::testing::RunProgram({"userdel", "-f", name});
      EXPECT_EQ(removed.exit_code, 0) << "userdel " << name << ": " << removed.err;
    }
  }

  // The uid of a test account; one that is missing is added for this test and removed at
  // its end. nullopt when it cannot be had.
  std::optional<uid_t> TestAccount(const std::string& name) {
    if (geteuid() != 0)
      return std::nullopt;
    if (passwd* pw = getpwnam(name.c_str()))
      return pw->pw_uid;
    tsl::testing::RunProgram({"useradd", "-M", "-r", "-s", "/usr/sbin/nologin", name});
    passwd* pw = getpwnam(name.c_str());
    if (!pw)
      return std::nullopt;
    added_accounts_.push_back(name);
    return pw->pw_uid;
  }

  // The engine folder's programs point at `folder`'s fake_engine and tslhelp.
  void LinkEngine(const std::string& engine, const std::string& help) {
    std::string engine_dir = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(engine_dir);
    for (const char* name : {"tslcore", "tslhelp"})
      fs::remove(engine_dir + "/" + name);
    fs::create_symlink(engine, engine_dir + "/tslcore");
    fs::create_symlink(help, engine_dir + "/tslhelp");
  }

  void InstallDriver() {
    LinkEngine(Bin("fake_engine"), Bin("tslhelp"));
    ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("libtsl_spooler_dummy_driver.so")));
  }

  void InstallMonitor(const std::string& so, const char16_t* name, const char16_t* file) {
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin(so), name, file));
  }
  void InstallTslport() { InstallMonitor("tslport.so", u"TSL Port Monitor", u"tslport.so"); }

  HANDLE AddPrinter(const std::u16string& name, const std::u16string& port) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(name.c_str());
    info.pPortName = const_cast<LPWSTR>(port.c_str());
    info.pDriverName = const_cast<LPWSTR>(u"Tessaline");
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    EXPECT_NE(printer, nullptr) << GetLastError();
    return printer;
  }

  // Sends one XcvData command to the port "TSL"; returns its status.
  DWORD Xcv(const char16_t* command,
            const std::vector<uint8_t>& in,
            std::vector<uint8_t>* out = nullptr,
            DWORD out_size = 0) {
    HANDLE xcv = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
    EXPECT_TRUE(OpenPrinterW(u",XcvPort TSL", &xcv, &defaults)) << GetLastError();
    std::vector<uint8_t> local(out_size);
    DWORD needed = 0, status = 0xDEAD;
    EXPECT_TRUE(XcvDataW(xcv, command, const_cast<uint8_t*>(in.data()),
                         static_cast<DWORD>(in.size()), local.data(), out_size, &needed, &status));
    ClosePrinter(xcv);
    if (out)
      *out = local;
    return status;
  }

  bool PrinterExists(const std::u16string& name) {
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.c_str(), &printer, nullptr))
      return false;
    ClosePrinter(printer);
    return true;
  }

  RPC_BINDING_HANDLE BindMonitor() {
    EXPECT_EQ(Xcv(u"6", {}), 1u);
    std::u16string text = u"ncalrpc:[tslport]";
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(text.data(), &binding), RPC_S_OK);
    return binding;
  }

  std::vector<pid_t> EnginePids() {
    std::vector<pid_t> pids;
    if (!fs::exists(log_))
      return pids;
    std::string log = ReadFile(log_);
    size_t pos = 0;
    while ((pos = log.find(" start ", pos)) != std::string::npos) {
      size_t line = log.rfind('\n', pos);
      line = line == std::string::npos ? 0 : line + 1;
      pids.push_back(std::atoi(log.c_str() + line));
      ++pos;
    }
    return pids;
  }

  size_t Count(const std::string& text) {
    if (!fs::exists(log_))
      return 0;
    std::string log = ReadFile(log_);
    size_t n = 0;
    for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1))
      ++n;
    return n;
  }

  // How often `text` is in the log lines of process `pid`.
  size_t CountOf(pid_t pid, const std::string& text) {
    if (!fs::exists(log_))
      return 0;
    std::istringstream log(ReadFile(log_));
    const std::string head = std::to_string(pid) + " ";
    size_t n = 0;
    for (std::string line; std::getline(log, line);)
      n += line.rfind(head, 0) == 0 && line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  pid_t StartListener(const std::vector<std::string>& extra = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::string> args = {Bin("fake_engine"), "--listen", "."};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (std::string& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    children_.push_back(pid);
    return pid;
  }

  std::u16string ExpectedEndpoint(const std::string& session_hex) {
    win::Identity me = win::CurrentIdentity();
    std::u16string account = W(me.account);
    for (char16_t& c : account)
      if (c == u'\\' || c == u' ')
        c = u'_';
    return u"TSL1_1_" + account.substr(0, 36) + u"_" + W(session_hex);
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string log_;
  pid_t pid_ = -1;
  std::vector<pid_t> children_;
  std::vector<std::string> added_accounts_;
};

TEST_F(SpoolerPortTest, TemporaryPrintersAreAddedUniquelyChangedAndDeleted) {
  InstallTslport();
  HANDLE a = AddPrinter(u"Temp", u"TSL");
  HANDLE b = AddPrinter(u"Temp(1)", u"TSL");
  ClosePrinter(a);
  ClosePrinter(b);
  std::vector<uint8_t> in = {1, 0, 0, 0};
  auto name = Wide(u"Temp");
  in.insert(in.end(), name.begin(), name.end());
  std::vector<uint8_t> out;
  EXPECT_EQ(Xcv(u"3", in, &out, 100), 1u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out.data())), u"Temp(2)");
  EXPECT_TRUE(PrinterExists(u"Temp(2)"));
  // No room for the suffix: refused rather than written past the output.
  EXPECT_EQ(Xcv(u"3", in, &out, 10), 0u);

  // "5" needs the DEVMODE's sizes to fit; "4" and "5" touch temporary printers only.
  std::vector<uint8_t> five = Wide(u"Temp(2)");
  std::vector<uint8_t> dm(220, 0);
  uint16_t size = 220;
  std::memcpy(dm.data() + 68, &size, 2);
  five.insert(five.end(), dm.begin(), dm.end());
  EXPECT_EQ(Xcv(u"5", five), 1u);
  five.resize(five.size() - 1);
  EXPECT_EQ(Xcv(u"5", five), 0u);
  EXPECT_EQ(Xcv(u"4", Wide(u"Temp")), 0u);
  EXPECT_TRUE(PrinterExists(u"Temp"));
  EXPECT_EQ(Xcv(u"4", Wide(u"Temp(2)")), 1u);
  EXPECT_FALSE(PrinterExists(u"Temp(2)"));
}

TEST_F(SpoolerPortTest, MonitorStartDeletesEveryTemporaryPrinter) {
  InstallMonitor("libtsl_spooler_dummy_monitor.so", u"Dummy Monitor", u"dummymon.so");
  DWORD one = 1;
  for (const char16_t* name : {u"T1", u"T2", u"Keep"}) {
    HANDLE printer = AddPrinter(name, u"DUMMY:");
    if (std::u16string_view(name) != u"Keep")
      SetPrinterDataW(printer, u"Extra1", REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4);
    ClosePrinter(printer);
  }
  InstallTslport();
  EXPECT_TRUE(WaitUntil([&] { return !PrinterExists(u"T1") && !PrinterExists(u"T2"); }, 5s));
  EXPECT_TRUE(PrinterExists(u"Keep"));
}

TEST_F(SpoolerPortTest, JobContextIsStoredAndDeletedForTheJobOwner) {
  InstallTslport();
  HANDLE printer = AddPrinter(u"P", u"TSL");
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(u"RAW")};
  // Pause the queue so that the job stays while its context is stored.
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);
  auto in = Wide(u"P");
  in.insert(in.end(), reinterpret_cast<uint8_t*>(&job), reinterpret_cast<uint8_t*>(&job) + 4);
  std::vector<uint8_t> full = in;
  full.resize(in.size() + kStoredJobContextSize, 0x5A);
  EXPECT_EQ(Xcv(u"9", full), 1u);
  char16_t value[16];
  std::u16string hex;
  for (DWORD v = job; v; v >>= 4)
    hex.insert(hex.begin(), u"0123456789abcdef"[v & 15]);
  std::memcpy(value, hex.c_str(), (hex.size() + 1) * 2);
  std::vector<uint8_t> stored(3000);
  DWORD type = 0, needed = 0;
  ASSERT_EQ(GetPrinterDataExW(printer, u"JobContexts", value, &type, stored.data(), 3000, &needed),
            ERROR_SUCCESS);
  EXPECT_EQ(needed, kStoredJobContextSize);
  EXPECT_EQ(stored[0], 0x5A);
  // Input that ends right after the job id deletes the value.
  EXPECT_EQ(Xcv(u"9", in), 1u);
  EXPECT_EQ(GetPrinterDataExW(printer, u"JobContexts", value, &type, stored.data(), 3000, &needed),
            ERROR_FILE_NOT_FOUND);
  // A job that does not exist gets nothing stored.
  DWORD missing = job + 100;
  std::vector<uint8_t> other = Wide(u"P");
  other.insert(other.end(), reinterpret_cast<uint8_t*>(&missing),
               reinterpret_cast<uint8_t*>(&missing) + 4);
  other.resize(other.size() + kStoredJobContextSize);
  EXPECT_EQ(Xcv(u"9", other), 0u);
  EndDocPrinter(printer);
  ClosePrinter(printer);
}

TEST_F(SpoolerPortTest, EndDocPortCountsThePrintedDocument) {
  InstallTslport();
  HANDLE printer = AddPrinter(u"P", u"TSL");
  for (int i = 0; i < 2; ++i) {
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(u"RAW")};
    ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    DWORD written = 0;
    char data[] = "dropped";
    EXPECT_TRUE(WritePrinter(printer, data, 7, &written));
    EXPECT_TRUE(EndDocPrinter(printer));
    EXPECT_TRUE(spooler::WaitForQueueEmpty(printer, 10000));
  }
  ClosePrinter(printer);
  HKEY product = OpenProductKey(true, KEY_READ);
  ASSERT_NE(product, nullptr);
  HKEY docs = nullptr;
  ASSERT_EQ(RegOpenKeyExW(product, u"PrintedDocs", 0, KEY_READ, &docs), ERROR_SUCCESS);
  std::u16string user = W(win::CurrentIdentity().user);
  for (const char16_t* name : {user.c_str(), u""}) {
    DWORD value = 0, type = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(docs, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 2u);
  }
  RegCloseKey(docs);
  RegCloseKey(product);
}

TEST_F(SpoolerPortTest, LocateEngineStartsTheCallersEngineOnce) {
  InstallTslport();
  RPC_BINDING_HANDLE binding = BindMonitor();
  char16_t endpoint[53];
  long result = 0;
  ASSERT_EQ(tslrpc::LocateEngine(binding, nullptr, 0, endpoint, 53, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(std::u16string(endpoint), ExpectedEndpoint("00000005"));
  EXPECT_EQ(Count(" start "), 1u);
  EXPECT_NE(ReadFile(log_).find(" ready Global\\TSLCORE_SE_1_"), std::string::npos);
  // The second request finds the event and only waits.
  ASSERT_EQ(tslrpc::LocateEngine(binding, nullptr, 0, endpoint, 53, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Count(" start "), 1u);
  // The engine answers on its endpoint.
  std::u16string text = u"ncalrpc:[" + std::u16string(endpoint) + u"]";
  RPC_BINDING_HANDLE engine = nullptr;
  ASSERT_EQ(RpcBindingFromStringBindingW(text.data(), &engine), RPC_S_OK);
  long count = 0;
  EXPECT_EQ(tslrpc::EngineAddRef(engine, &count), RPC_S_OK);
  EXPECT_EQ(count, 1);
  // Only the spooler may widen the engine's process access: granted to it (this test runs as
  // the spooler's account), refused to another user.
  uint8_t sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 6, 0, 0, 0};
  EXPECT_EQ(tslrpc::EngineGrantProcessAccess(engine, sid, 12, 0x40, &count), RPC_S_OK);
  EXPECT_EQ(count, 1);
  RpcBindingFree(&engine);
  if (geteuid() == 0) {
    chmod(root_.path().c_str(), 0755);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(10);
      RPC_BINDING_HANDLE other = nullptr;
      if (RpcBindingFromStringBindingW(text.data(), &other) != RPC_S_OK)
        _exit(11);
      long granted = 7;
      DWORD st = tslrpc::EngineGrantProcessAccess(other, sid, 12, 0x40, &granted);
      _exit(st != RPC_S_OK ? 12 : granted == 0 ? 0 : 13);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  RpcBindingFree(&binding);
}

// An engine slower to come up than a request's wait: a later request waits for it rather than
// starting a second engine beside it, and is served by it once it is up. One that ended while
// starting is replaced.
TEST_F(SpoolerPortTest, AnEngineStillStartingIsWaitedForAndAnEndedOneReplaced) {
  InstallTslport();
  RPC_BINDING_HANDLE binding = BindMonitor();
  char16_t endpoint[53];
  long result = 7;
  auto hold_start = [&](const char* ms) {
    tsl::testing::WriteFile(root_.path() + "/fake-engine.control",
                            std::string("TSL_FAKE_ENGINE_START_DELAY_MS=") + ms + "\n");
  };
  auto locate = [&] {
    result = 7;
    return tslrpc::LocateEngine(binding, nullptr, 0, endpoint, 53, &result);
  };

  // The first engine would take a minute: the request gives up after its 10 s.
  hold_start("60000");
  ASSERT_EQ(locate(), RPC_S_OK);
  EXPECT_EQ(result, 0);
  std::vector<pid_t> engines = EnginePids();
  ASSERT_EQ(engines.size(), 1u);
  // It ends before it is up; the next request starts another, which takes 11.5 s: longer than
  // the wait, so that this request gives up too and leaves it starting.
  kill(engines[0], SIGKILL);
  const std::string state = "/proc/" + std::to_string(engines[0]) + "/stat";
  EXPECT_TRUE(WaitUntil(
      [&] { return !fs::exists(state) || ReadFile(state).find(") Z ") != std::string::npos; },
      10s));
  hold_start("11500");
  ASSERT_EQ(locate(), RPC_S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(EnginePids().size(), 2u);
  // The next request finds that engine still starting: it starts none and is served by it.
  ASSERT_EQ(locate(), RPC_S_OK);
  EXPECT_EQ(result, 1);
  engines = EnginePids();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(CountOf(engines[1], " ready "), 1u);
  EXPECT_EQ(std::u16string(endpoint), ExpectedEndpoint("00000005"));
  RpcBindingFree(&binding);
}

TEST_F(SpoolerPortTest, NonInteractiveCallerGetsTheHiddenDesktop) {
  ASSERT_TRUE(kStartedInSession5);
  InstallTslport();
  RPC_BINDING_HANDLE binding = BindMonitor();
  RpcBindingFree(&binding);
  // A process started without a session, non-interactive; one that only says so in memory
  // is still what it started as.
  EXPECT_EQ(RunClient(geteuid(), {"TSL_SESSION_ID", "TSL_INTERACTIVE=0"}),
            "0 1 " + win::Utf16ToUtf8(ExpectedEndpoint("ffffffff")));
  EXPECT_NE(ReadFile(log_).find("desktop=TSL\\TSL"), std::string::npos) << ReadFile(log_);
}

TEST_F(SpoolerPortTest, NotifyReachesListenersOfTheUserAndVanishedOnesLeave) {
  InstallTslport();
  RPC_BINDING_HANDLE binding = BindMonitor();
  std::u16string computer = u"\\\\" + rpc::LocalComputerName();
  std::u16string user = W(win::CurrentIdentity().account);
  long result = 7;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(tslrpc::NotifyListeners(binding, computer.c_str(), user.c_str(), u"EP", &result),
            RPC_S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  StartListener();
  EXPECT_TRUE(WaitUntil(
      [&] {
        tslrpc::NotifyListeners(binding, computer.c_str(), user.c_str(), u"EP1", &result);
        return result == 1;
      },
      5s));
  EXPECT_GE(Count("ConnectToEngine 1 EP1"), 1u);
  // A request for another user passes the listener by.
  ASSERT_EQ(tslrpc::NotifyListeners(binding, computer.c_str(), u"HOST\\other", u"EP2", &result),
            RPC_S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Count("EP2"), 0u);

  // A listener that claims another user is refused at once.
  StartListener({"--claim-user", "HOST\\other"});
  EXPECT_TRUE(WaitUntil([&] { return Count("ListenForEngine ended 0 0") >= 1; }, 5s));

  // Twenty listeners, more than an endpoint's sixteen request calls: every one gets its call
  // and requests still get in beside them.
  for (pid_t pid : children_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  children_.clear();
  for (int i = 0; i < 20; ++i)
    StartListener();
  // Starting twenty processes is what takes long on a loaded machine (seconds on two busy
  // cores), so their start is awaited apart, bounded only against a hang; the bound on the
  // notifications then covers the monitor's work alone.
  auto all_listeners = [&](const std::string& text) {
    for (pid_t pid : children_)
      if (CountOf(pid, text) == 0)
        return false;
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return all_listeners("ListenForEngine 0 "); }, 120s))
      << ReadFile(log_);
  EXPECT_TRUE(WaitUntil(
      [&] {
        EXPECT_EQ(tslrpc::NotifyListeners(binding, computer.c_str(), user.c_str(), u"EP3", &result),
                  RPC_S_OK);
        return all_listeners(" EP3");
      },
      15s))
      << ReadFile(log_);
  ASSERT_EQ(tslrpc::NotifyListeners(binding, computer.c_str(), user.c_str(), u"EP5", &result),
            RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Count("ListenForEngine ended 1723"), 0u);  // none was turned away as too busy
  // Killed while they wait: the count drops, the calls end, and the server still answers.
  for (pid_t pid : children_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  children_.clear();
  EXPECT_TRUE(WaitUntil(
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        tslrpc::NotifyListeners(binding, computer.c_str(), user.c_str(), u"EP4", &result);
        return result == 0 &&
               std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200);
      },
      5s));
  // The killed listeners' calls end when the server notices their closed connections (it
  // polls every 100 ms); until then they may still fill the endpoint's call slots.
  char16_t endpoint[53];
  EXPECT_TRUE(WaitUntil(
      [&] { return tslrpc::LocateEngine(binding, nullptr, 0, endpoint, 53, &result) == RPC_S_OK; },
      5s));
  EXPECT_EQ(result, 1);
  RpcBindingFree(&binding);
}

}  // namespace

namespace {

TEST_F(SpoolerPortTest, XcvdataToolPrintsStatusAndOutput) {
  InstallTslport();
  tsl::testing::ProgramResult result =
      tsl::testing::RunProgram({Bin("xcvdata"), "8", "--out", "514"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("status 1\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("text " + win::CurrentIdentity().account), std::string::npos)
      << result.out;
  result = tsl::testing::RunProgram({Bin("xcvdata"), "AB"});
  EXPECT_NE(result.out.find("status 50\n"), std::string::npos) << result.out;
}

// The guest (nobody, relative id 501) is not logged on in batch: "7" tells it so.
TEST_F(SpoolerPortTest, GuestPreparationAnswersZeroForTheGuestOnlyAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as the guest (CI runs as root)";
  chmod(root_.path().c_str(), 0755);
  InstallTslport();
  EXPECT_EQ(Xcv(u"7", {}), 1u);
  EXPECT_EQ(RunAs(65534, [&] { return Xcv(u"7", {}) == 0 ? 0 : 1; }), 0);
}

// Any account may have the monitor's server started, but the endpoints are the spooler's:
// made with its rights when nobody asks "6" but another account, and taken back from that
// account's listener squatting one of the names beforehand. Root's clients then reach the
// monitor over both.
TEST_F(SpoolerPortTest, MonitorEndpointsStayTheSpoolersWhoeverStartsThemAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to act as another account (CI runs as root)";
  chmod(root_.path().c_str(), 0755);
  InstallTslport();
  const std::string lrpc = root_.path() + "/run/rpc/lrpc/tslport";
  const std::string np = root_.path() + "/run/rpc/np/tslport";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(np.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, np.c_str(), np.size() + 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(1);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    fchmod(sock, 0666);
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       listen(sock, 8) == 0;
    (void)!write(ready[1], bound ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  children_.push_back(squatter);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(RunAs(65534, [&] { return Xcv(u"6", {}) == 1 ? 0 : 1; }), 0);
  for (const std::string& path : {lrpc, np}) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
  }
  for (std::u16string text :
       {std::u16string(u"ncalrpc:[tslport]"), std::u16string(u"ncacn_np:[\\pipe\\tslport]")}) {
    RPC_BINDING_HANDLE binding = nullptr;
    ASSERT_EQ(RpcBindingFromStringBindingW(text.data(), &binding), RPC_S_OK);
    ASSERT_EQ(RpcBindingSetOption(binding, RPC_C_OPT_MACHINE_SERVICE, TRUE), RPC_S_OK);
    EXPECT_EQ(RpcMgmtIsServerListening(binding), RPC_S_OK) << win::Utf16ToUtf8(text);
    RpcBindingFree(&binding);
  }
}

// A job outlives its client: the spooler asks for the engine of an account that has no process
// left (here one without a passwd entry), and the monitor starts it as that account, in the
// job's session. Needs root, to start a program as another account.
TEST_F(SpoolerPortTest, TheEngineOfAnAccountWithoutProcessesIsStartedForTheSpoolerAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root (CI runs as root) to start an engine as another account";
  const uid_t uid = 2000000001;
  ASSERT_EQ(getpwuid(uid), nullptr) << "the test needs uid " << uid << " without a passwd entry";
  tsl::testing::ReachablePrograms programs({"fake_engine", "tslhelp"});
  LinkEngine(programs.Program("fake_engine"), programs.Program("tslhelp"));
  chmod(root_.path().c_str(), 0755);
  tsl::testing::WriteFile(log_, "");
  chmod(log_.c_str(), 0666);
  InstallTslport();
  RPC_BINDING_HANDLE binding = BindMonitor();
  const std::u16string account = W(win::IdentityForUid(uid).account);
  // Another account took the names of the engine's endpoints before it starts: a folder under
  // the ncalrpc name, a file under the pipe's. They do not keep the engine from serving.
  std::string host = win::IdentityForUid(uid).account;
  host = host.substr(0, host.find('\\'));
  const std::string name = "TSL1_1_" + host + "_uid2000000001_00000009";
  const std::string lrpc = root_.path() + "/run/rpc/lrpc/" + name;
  const std::string np = root_.path() + "/run/rpc/np/" + name;
  ASSERT_EQ(RunAs(65534,
                  [&] {
                    return mkdir(lrpc.c_str(), 0777) == 0 &&
                                   close(open(np.c_str(), O_CREAT | O_WRONLY, 0666)) == 0
                               ? 0
                               : 1;
                  }),
            0);
  char16_t endpoint[53] = {};
  long result = 0;
  ASSERT_EQ(tslrpc::LocateEngine(binding, account.c_str(), 9, endpoint, 53, &result), RPC_S_OK);
  EXPECT_EQ(result, 1) << ReadFile(log_);
  EXPECT_EQ(win::Utf16ToUtf8(endpoint), name);
  EXPECT_NE(ReadFile(log_).find("start uid=" + std::to_string(uid)), std::string::npos)
      << ReadFile(log_);
  for (const std::string& path : {lrpc, np}) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
  }
  RpcBindingFree(&binding);
}

// Other local users: they may not act for someone else. Needs root, to make two accounts.
TEST_F(SpoolerPortTest, OtherUsersAreServedOnlyAsThemselvesAsRoot) {
  std::optional<uid_t> first = TestAccount("tsltest1");
  std::optional<uid_t> second = TestAccount("tsltest2");
  ASSERT_TRUE(first && second) << "needs root (CI runs as root) to add two test accounts";
  // The engines and the client run as the test accounts: copies they can reach wherever the
  // checkout lies (the client is a copy of this program).
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  tsl::testing::ReachablePrograms programs({"fake_engine", "tslhelp", self});
  LinkEngine(programs.Program("fake_engine"), programs.Program("tslhelp"));
  chmod(root_.path().c_str(), 0755);
  tsl::testing::WriteFile(log_, "");
  chmod(log_.c_str(), 0666);
  InstallTslport();
  EXPECT_EQ(Xcv(u"6", {}), 1u);
  HANDLE printer = AddPrinter(u"P", u"TSL");
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"Doc"), nullptr, const_cast<LPWSTR>(u"RAW")};
  DWORD job = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(job, 0u);

  // Printer commands and another user's job context are refused.
  std::vector<uint8_t> three = {0, 0, 0, 0};
  auto name = Wide(u"Temp");
  three.insert(three.end(), name.begin(), name.end());
  std::vector<uint8_t> nine = Wide(u"P");
  nine.insert(nine.end(), reinterpret_cast<uint8_t*>(&job), reinterpret_cast<uint8_t*>(&job) + 4);
  nine.resize(nine.size() + kStoredJobContextSize);
  EXPECT_EQ(RunAs(*first,
                  [&] {
                    std::vector<uint8_t> out;
                    if (Xcv(u"3", three, &out, 100) != ERROR_ACCESS_DENIED)
                      return 1;
                    if (Xcv(u"4", Wide(u"P")) != ERROR_ACCESS_DENIED)
                      return 2;
                    if (Xcv(u"5", Wide(u"P")) != ERROR_ACCESS_DENIED)
                      return 3;
                    if (Xcv(u"9", nine) != 0)
                      return 4;
                    return 0;
                  }),
            0);
  EXPECT_FALSE(PrinterExists(u"Temp"));

  // Naming another user gets the caller's own engine.
  std::u16string root_account = W(win::CurrentIdentity().account);
  EXPECT_EQ(RunAs(*first,
                  [&] {
                    std::u16string text = u"ncalrpc:[tslport]";
                    RPC_BINDING_HANDLE binding = nullptr;
                    if (RpcBindingFromStringBindingW(text.data(), &binding) != RPC_S_OK)
                      return 1;
                    char16_t endpoint[53];
                    long result = 0;
                    if (tslrpc::LocateEngine(binding, root_account.c_str(), 5, endpoint, 53,
                                             &result) != RPC_S_OK)
                      return 2;
                    if (result != 1)
                      return 3;
                    return std::u16string(endpoint).find(u"_tsltest1_") != std::u16string::npos ? 0
                                                                                                : 4;
                  }),
            0)
      << ReadFile(log_);
  EXPECT_NE(ReadFile(log_).find("start uid=" + std::to_string(*first)), std::string::npos);

  // A ready event that another account created first (signalled, as if an engine were ready)
  // does not stand: the second user holds the first one's event name, and the monitor takes the
  // name back, starts the first user's own engine and hands that out.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::u16string account = W(win::IdentityForUid(*first).account);
  for (char16_t& c : account)
    if (c == u'\\')
      c = u'_';
  std::u16string squatted = u"Global\\TSLCORE_SE_1_" + account + u"_00000007";
  pid_t squatter = fork();
  if (squatter == 0) {
    passwd* pw = getpwuid(*second);
    if (!pw || setgid(pw->pw_gid) != 0 || setuid(*second) != 0)
      _exit(1);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, squatted.c_str());
    (void)!write(ready[1], event ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  children_.push_back(squatter);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, '1');
  close(ready[0]);
  close(ready[1]);
  // The test program looks for its libraries in the build folder, so it is told where the copies
  // are.
  const std::string located = RunClient(
      *first, {"TSL_SESSION_ID=7", "LD_LIBRARY_PATH=" + programs.path()}, programs.Program(self));
  EXPECT_EQ(located.substr(0, 4), "0 1 ") << located << ReadFile(log_);
  EXPECT_NE(located.find("_tsltest1_"), std::string::npos) << located;
  EXPECT_NE(located.find("00000007"), std::string::npos) << located;
  EndDocPrinter(printer);
  ClosePrinter(printer);
}

}  // namespace
