// Printing through a print server, with two simulated computers on one host: WKS, the user's
// workstation, and SRV, the print server. Each has its machine root and its spooler; SRV's
// spooler runs the port monitor tslport. WKS's engine keeps a listener on SRV's port monitor
// for the user's printer connections; jobfeed plays SRV's driver for a job printed on WKS, and
// SRV's engine shows the job on WKS's screen through the remote session. WKS's engine is a
// process, so what it shows comes from its scripted-user log (TSL_USER_LOG).
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tsl::testing::ReadFile;
using tsl::testing::ScopedEnv;
using tsl::testing::TempDir;
using tsl::testing::WaitUntil;

constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

std::u16string W(const std::string& text) {
  return win::Utf8ToUtf16(text);
}

using Child = tsl::testing::ChildProcess;

// One simulated computer: its root (named in the network folder), its spooler and its
// engine's program folder.
struct Machine {
  Machine(const std::string& computer, const std::string& network) : name(computer) {
    tsl::testing::WriteFile(dir.File("computer-name"), name + "\n");
    symlink(dir.path().c_str(), (network + "/" + name).c_str());
  }
  ~Machine() {
    if (spooler > 0) {
      ScopedEnv root("TSL_ROOT", dir.path().c_str());
      tsl::testing::StopSpoolerProcess(spooler);
    }
  }
  const std::string& root() const { return dir.path(); }
  std::string Socket(const std::string& kind, const std::string& endpoint) const {
    return root() + "/run/rpc/" + kind + "/" + endpoint;
  }

  TempDir dir;
  std::string name;
  int spooler = -1;
};

// The connected sockets of a Unix-domain endpoint, by the kernel's table: every client
// connection accepted there, whoever made it.
size_t ConnectionsTo(const std::string& socket_path) {
  std::ifstream table("/proc/net/unix");
  size_t count = 0;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode, path;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path;
    if (path == socket_path && state == "03")
      ++count;
  }
  return count;
}

// The progress bar's positions in a scripted-user log ("progress POS HIGH").
std::vector<int> BarPositions(const std::string& log) {
  std::vector<int> positions;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("progress ", 0) == 0)
      positions.push_back(std::atoi(line.c_str() + 9));
  }
  return positions;
}

class TwoMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(network_.path() + "/net");
    srv_ = std::make_unique<Machine>("SRV", network_.path() + "/net");
    wks_ = std::make_unique<Machine>("WKS", network_.path() + "/net");
    for (const char* sub : {"out", "tmp"})
      fs::create_directories(work_.File(sub));
    user_log_ = work_.File("wks-user.log");

    OnMachine(*srv_, [&] {
      StartSpooler(*srv_);
      InstallEngine(*srv_);
      ASSERT_TRUE(tsl::testing::AddTestMonitor(srv_->root(), Bin("tslport.so"), u"TSL Port Monitor",
                                               u"tslport.so"));
      InstallDriver();
      for (const char16_t* name : {u"Shared", u"Second"})
        ASSERT_TRUE(tsl::testing::AddTestPrinter(name, u"TSL", u"Tessaline"));
    });
    OnMachine(*wks_, [&] {
      StartSpooler(*wks_);
      InstallEngine(*wks_);
      InstallDriver();
    });
  }

  // Runs `body` with TSL_ROOT naming the machine: this process acts on it, and children
  // started inside are that machine's processes.
  void OnMachine(const Machine& machine, const std::function<void()>& body) {
    ScopedEnv root("TSL_ROOT", machine.root().c_str());
    body();
  }

  void StartSpooler(Machine& machine) {
    machine.spooler = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(machine.spooler, 0) << "spoolsv did not start on " << machine.name;
  }

  void InstallEngine(const Machine& machine) {
    const std::string folder = machine.root() + "/spool/drivers/x64/3";
    fs::create_directories(folder);
    fs::copy_file(Bin("tslcore"), folder + "/tslcore");
    fs::copy_file(TSL_MACRO_SCRIPT, folder + "/tsl.us");
  }

  // The spooler tests' dummy driver under the product's name: the printers need a driver,
  // and a connection needs it on the workstation too.
  void InstallDriver() {
    ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("libtsl_spooler_dummy_driver.so")));
  }

  std::string EngineProgram(const Machine& machine) {
    return machine.root() + "/spool/drivers/x64/3/tslcore";
  }

  // SRV's engine, started with its names as the port monitor starts it.
  std::unique_ptr<Child> StartServerEngine() {
    std::unique_ptr<Child> engine;
    OnMachine(*srv_, [&] {
      engine = std::make_unique<Child>(
          std::vector<std::string>{EngineProgram(*srv_), "TSLCORE_SE_1_srv_00000005",
                                   kServerEndpoint},
          work_.File("srv-engine.out"));
    });
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(srv_->Socket("np", kServerEndpoint)); }, 20s))
        << "SRV's engine serves";
    return engine;
  }

  // The user's two printer connections on WKS, to two printers of SRV.
  void ConnectToServerPrinters() {
    OnMachine(*wks_, [&] {
      for (const char16_t* printer : {u"\\\\SRV\\Shared", u"\\\\SRV\\Second"}) {
        std::u16string name = printer;
        ASSERT_TRUE(AddPrinterConnectionW(name.data())) << GetLastError();
      }
    });
  }

  // WKS's engine as the logon entry starts it ("-PM"), with the scripted user `script` (lines
  // of TSL_USER_SCRIPT).
  std::unique_ptr<Child> StartWorkstationEngine(const std::string& script) {
    tsl::testing::WriteFile(work_.File("wks-user.script"), script);
    ScopedEnv log("TSL_USER_LOG", user_log_.c_str());
    ScopedEnv answers("TSL_USER_SCRIPT", work_.File("wks-user.script").c_str());
    std::unique_ptr<Child> engine;
    OnMachine(*wks_, [&] {
      engine = std::make_unique<Child>(std::vector<std::string>{EngineProgram(*wks_), "-PM"},
                                       work_.File("wks-engine.out"));
    });
    return engine;
  }

  // jobfeed on SRV as SRV's driver for a job that the user printed on WKS.
  std::unique_ptr<Child> FeedServerJob(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {Bin("jobfeed"),
                                     "--endpoint",
                                     kServerEndpoint,
                                     "--computer",
                                     "WKS",
                                     "--account",
                                     "WKS\\" + win::CurrentIdentity().user,
                                     "--notify",
                                     "15000",
                                     "--flags",
                                     "3",
                                     "--temp",
                                     work_.File("tmp"),
                                     "--output",
                                     work_.File("out") + "/page&[PageNo].bmp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::unique_ptr<Child> feed;
    OnMachine(*srv_, [&] { feed = std::make_unique<Child>(argv, work_.File("jobfeed.out")); });
    return feed;
  }

  // WKS's scripted-user log so far.
  std::string UserLog() { return fs::exists(user_log_) ? ReadFile(user_log_) : std::string(); }

  size_t PageFiles() {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(work_.File("out")))
      n += entry.path().extension() == ".bmp" ? 1 : 0;
    return n;
  }

  static constexpr char kServerEndpoint[] = "TSL1_1_srv_00000005";

  TempDir network_;
  TempDir work_;
  ScopedEnv net_{"TSL_NETWORK", (network_.path() + "/net").c_str()};
  ScopedEnv session_{"TSL_SESSION_ID", "5"};
  ScopedEnv interactive_{"TSL_INTERACTIVE", "1"};
  std::unique_ptr<Machine> srv_;
  std::unique_ptr<Machine> wks_;
  std::string user_log_;
};

// A job of the user printed on SRV shows on WKS: the progress window, its page texts and
// percentages, and the job's message box, answered by WKS's user. Two connections to SRV keep
// one listener there.
TEST_F(TwoMachineTest, ServerJobShowsOnTheWorkstation) {
  ConnectToServerPrinters();
  auto server = StartServerEngine();
  auto workstation = StartWorkstationEngine("answer 1 cancelled\n");

  // The server's progress sends a percentage only when none and no cancel query went in the
  // last 100 ms (the query comes before every band): bands 120 ms apart let the page ends'
  // percentages through.
  auto feed = FeedServerJob(
      {"--pages", "3", "--band-rows", "90", "--band-delay", "120", "--report", "0x61000001"});
  ASSERT_TRUE(feed->Wait(60000));
  const std::string fed = ReadFile(work_.File("jobfeed.out"));
  EXPECT_EQ(feed->code(), 0) << fed;
  EXPECT_NE(fed.find("ListenerNotify 0 1\n"), std::string::npos) << fed;
  EXPECT_EQ(PageFiles(), 3u);

  const std::string log = UserLog();
  EXPECT_NE(log.find("shown modeless #32770"), std::string::npos) << log;
  for (const char* page : {" Page 1\n", " Page 2\n", " Page 3\n"})
    EXPECT_NE(log.find(page), std::string::npos) << page << "\n" << log;
  std::vector<int> bar = BarPositions(log);
  ASSERT_FALSE(bar.empty()) << log;
  EXPECT_EQ(bar.back(), 65535) << log;
  EXPECT_NE(log.find("text 5003 100\n"), std::string::npos) << log;
  EXPECT_NE(log.find("messagebox 1 scripted Tessaline on \\\\SRV |"), std::string::npos) << log;

  // One listener on SRV's port monitor for the two connections.
  EXPECT_EQ(ConnectionsTo(srv_->Socket("np", "tslport")), 1u);
}

}  // namespace

// The user presses Cancel in the progress window on WKS: SRV's job learns it at its next
// cancel query and stops, and its driver hears it.
TEST_F(TwoMachineTest, CancelOnTheWorkstationStopsTheServerJob) {
  ConnectToServerPrinters();
  auto server = StartServerEngine();
  auto workstation = StartWorkstationEngine("click #32770 2 300\n");
  auto feed = FeedServerJob({"--pages", "4", "--band-rows", "30", "--band-delay", "100"});
  ASSERT_TRUE(feed->Wait(60000));
  const std::string fed = ReadFile(work_.File("jobfeed.out"));
  EXPECT_EQ(feed->code(), 2) << fed;
  EXPECT_NE(fed.find("ListenerNotify 0 1\n"), std::string::npos) << fed;
  EXPECT_EQ(fed.find("JobEndPage 4"), std::string::npos) << fed;
  EXPECT_LT(PageFiles(), 4u);
}

// WKS's engine dies in the middle of SRV's job: the session's next callback fails, and SRV's
// job goes on without a remote screen and writes every page.
TEST_F(TwoMachineTest, ServerJobOutlivesTheWorkstationEngine) {
  ConnectToServerPrinters();
  auto server = StartServerEngine();
  auto workstation = StartWorkstationEngine("");
  auto feed = FeedServerJob({"--pages", "4", "--band-rows", "30", "--band-delay", "100"});
  ASSERT_TRUE(WaitUntil([&] { return UserLog().find(" Page 1\n") != std::string::npos; }, 20s))
      << "the job shows on WKS";
  workstation->Kill();

  ASSERT_TRUE(feed->Wait(60000));
  const std::string fed = ReadFile(work_.File("jobfeed.out"));
  EXPECT_EQ(feed->code(), 0) << fed;
  EXPECT_NE(fed.find("ListenerNotify 0 1\n"), std::string::npos) << fed;
  EXPECT_NE(fed.find("JobEndPage 4 0 1\n"), std::string::npos) << fed;
  EXPECT_EQ(PageFiles(), 4u);
  EXPECT_FALSE(server->Wait(0)) << "SRV's engine keeps serving";
}

// With SRV down, WKS's listener tries again once a second. SRV's spooler stands in as an
// endpoint of this process that records every call that reaches it (each attempt opens SRV's
// port-monitor port there first).
TEST_F(TwoMachineTest, ListenerRetriesOnceASecondWhileTheServerIsDown) {
  ConnectToServerPrinters();
  auto workstation = StartWorkstationEngine("");
  ASSERT_TRUE(WaitUntil([&] { return ConnectionsTo(srv_->Socket("np", "tslport")) == 1; }, 20s))
      << "the listener waits on SRV's port monitor";
  OnMachine(*srv_, [&] {
    tsl::testing::StopSpoolerProcess(srv_->spooler);
    srv_->spooler = -1;
    std::u16string np = u"ncacn_np", pipe = u"\\pipe\\spoolss";
    ASSERT_EQ(RpcServerUseProtseqEpW(np.data(), 16, pipe.data(), nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);
  });
  rpc::SetCallRecording(true);
  // Part of what is tested: the pace of the attempts, counted over 3 s once the first retries
  // after the stop have passed.
  std::this_thread::sleep_for(1500ms);
  const size_t before = rpc::RecordedCalls().size();
  std::this_thread::sleep_for(3s);
  const size_t tries = rpc::RecordedCalls().size() - before;
  rpc::SetCallRecording(false);
  rpc::ServerShutdown();
  EXPECT_GE(tries, 2u);
  EXPECT_LE(tries, 4u);
  EXPECT_FALSE(workstation->Wait(0));
}

// A user without any printer connection needs no listening engine: "-PM" ends at once and the
// logon entry that starts it goes.
TEST_F(TwoMachineTest, ListenerEngineWithoutConnectionsEndsAndDropsItsLogonEntry) {
  auto run_value = [&](bool set) {
    bool present = false;
    OnMachine(*wks_, [&] {
      HKEY run = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(kRunKey).c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &run, nullptr),
                ERROR_SUCCESS);
      if (set) {
        const std::u16string line = W(EngineProgram(*wks_)) + u" -PM";
        ASSERT_EQ(RegSetValueExW(run, u"TSL Print Monitor", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(line.c_str()),
                                 static_cast<DWORD>((line.size() + 1) * 2)),
                  ERROR_SUCCESS);
      }
      present = RegQueryValueExW(run, u"TSL Print Monitor", nullptr, nullptr, nullptr, nullptr) ==
                ERROR_SUCCESS;
      RegCloseKey(run);
    });
    return present;
  };
  ASSERT_TRUE(run_value(true));
  auto workstation = StartWorkstationEngine("");
  ASSERT_TRUE(workstation->Wait(20000));
  EXPECT_EQ(workstation->code(), 0);
  EXPECT_FALSE(run_value(false));
}
