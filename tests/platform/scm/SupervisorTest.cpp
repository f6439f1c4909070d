// The service supervisor: a stub service through its states, declarations and their changes,
// and who may control what. The daemon runs as a program of the build, started on first use.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rpc/Internal.h"
#include "platform/rpc/Runtime.h"
#include "platform/scm/Config.h"
#include "platform/scm/Protocol.h"
#include "platform/scm/Services.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using namespace std::chrono_literals;
using tsl::testing::BuiltFile;

class Supervisor : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    if (manager_)
      CloseServiceHandle(manager_);
    EXPECT_TRUE(scm::ShutdownSupervisor()) << GetLastError();
  }

  // A stub service: writes its environment to a file, then waits; a stop ends it at once.
  SC_HANDLE CreateStub(const char16_t* name, DWORD start = SERVICE_DEMAND_START) {
    const std::string script = root_.path() + "/stub.sh";
    tsl::testing::WriteFile(script,
                            "#!/bin/sh\n"
                            "env > \"$1\"\n"
                            "trap 'exit 0' TERM\n"
                            "while :; do sleep 0.02; done\n");
    chmod(script.c_str(), 0755);
    const std::u16string path = win::Utf8ToUtf16("\"" + script + "\" \"" + EnvFile() + "\"");
    return CreateServiceW(manager_, name, u"Stub service", SERVICE_ALL_ACCESS,
                          SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, path.c_str(),
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  std::string EnvFile() const { return root_.path() + "/stub.env"; }

  static SERVICE_STATUS_PROCESS Status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<BYTE*>(&status), sizeof(status), &needed))
        << GetLastError();
    return status;
  }
  // Waits (at most 5 s) for the state.
  static bool WaitFor(SC_HANDLE service, DWORD state) {
    for (int i = 0; i < 250; ++i) {
      if (Status(service).dwCurrentState == state)
        return true;
      // Poll pause; the count of rounds is the bound.
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The process's state letter from /proc (T when stopped).
  static char ProcState(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
  }

  tsl::testing::ScopedMachineRoot root_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(Supervisor, StubServiceGoesThroughItsStates) {
  SC_HANDLE service = CreateStub(u"stub");
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  SERVICE_STATUS_PROCESS running = Status(service);
  EXPECT_EQ(running.dwCurrentState, SERVICE_RUNNING);
  ASSERT_GT(running.dwProcessId, 0u);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_PAUSE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  // Polls for the process to stop; 1 s is the bound on a pause that never lands.
  for (int i = 0; i < 100 && ProcState(running.dwProcessId) != 'T'; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ProcState(running.dwProcessId), 'T');
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_CONTINUE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  // The service runs in session 0, not interactive, as everything it starts does.
  std::string env;
  for (int i = 0; i < 100 && env.find("TSL_SESSION_ID") == std::string::npos; ++i) {
    // Poll pause for the stub's file; the count of rounds is the bound.
    std::this_thread::sleep_for(10ms);
    env = tsl::testing::ReadFile(EnvFile());
  }
  EXPECT_NE(env.find("TSL_INTERACTIVE=0\n"), std::string::npos) << env;
  EXPECT_NE(env.find("TSL_SESSION_ID=0\n"), std::string::npos) << env;

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING ||
              status.dwCurrentState == SERVICE_STOPPED);
  EXPECT_TRUE(WaitFor(service, SERVICE_STOPPED));
  EXPECT_EQ(kill(static_cast<pid_t>(running.dwProcessId), 0), -1);
  EXPECT_EQ(Status(service).dwWin32ExitCode, ERROR_SUCCESS);

  // A service that ends by itself with an error leaves its exit code.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  kill(static_cast<pid_t>(Status(service).dwProcessId), SIGKILL);
  EXPECT_TRUE(WaitFor(service, SERVICE_STOPPED));
  EXPECT_EQ(Status(service).dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(Status(service).dwServiceSpecificExitCode, 128u + SIGKILL);
  CloseServiceHandle(service);
}

TEST_F(Supervisor, AServiceThatDiesIsRestartedWhereItsDeclarationAsks) {
  SC_HANDLE service = CreateStub(u"stub");
  ASSERT_NE(service, nullptr) << GetLastError();
  scm::ServiceConfig config;
  ASSERT_EQ(scm::ReadConfig(u"stub", &config), ERROR_SUCCESS);
  config.restart_delay_ms = 100;
  ASSERT_EQ(scm::WriteConfig(u"stub", config), ERROR_SUCCESS);

  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  const DWORD first = Status(service).dwProcessId;
  ASSERT_GT(first, 0u);
  kill(static_cast<pid_t>(first), SIGKILL);
  DWORD second = 0;
  for (int i = 0; i < 250 && (second == 0 || second == first); ++i) {
    // Poll pause for the restart; the count of rounds is the bound.
    std::this_thread::sleep_for(20ms);
    SERVICE_STATUS_PROCESS now = Status(service);
    second = now.dwCurrentState == SERVICE_RUNNING ? now.dwProcessId : 0;
  }
  EXPECT_NE(second, 0u) << "still " << Status(service).dwCurrentState;
  EXPECT_NE(second, first);

  // A stop that was asked for is not a failure: it stays stopped.
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_TRUE(WaitFor(service, SERVICE_STOPPED));
  // Part of what is tested: no restart comes within four times the restart delay.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);
}

TEST_F(Supervisor, DeclarationsAndTheirChanges) {
  SC_HANDLE service = CreateStub(u"stub");
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_EQ(CreateStub(u"STUB"), nullptr);  // names are told apart without case
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  // No password is ever stored: one given is refused.
  EXPECT_EQ(CreateServiceW(manager_, u"other", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           u"/bin/true", nullptr, nullptr, nullptr, u"user", u"secret"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  auto config = [&] {
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_TRUE(QueryServiceConfigW(service, c, static_cast<DWORD>(buffer.size() * 8), &needed));
    return std::make_tuple(c->dwStartType, std::u16string(c->lpBinaryPathName),
                           std::u16string(c->lpDisplayName));
  };
  const auto [start, path, display] = config();
  EXPECT_EQ(start, SERVICE_DEMAND_START);
  EXPECT_EQ(display, u"Stub service");

  // A start-type change keeps the program and the display name.
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
      << GetLastError();
  EXPECT_EQ(config(), std::make_tuple(SERVICE_DISABLED, path, display));
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);

  // A program that cannot run fails the start, and the service stays stopped.
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                   SERVICE_NO_CHANGE, u"/nonexistent/program --flag", nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);

  // A running service that is deleted goes away once it has stopped.
  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr));
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(DeleteService(service)) << GetLastError();
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  SC_HANDLE gone = nullptr;
  for (int i = 0; i < 250 && (gone = OpenServiceW(manager_, u"stub", SERVICE_ALL_ACCESS)); ++i) {
    CloseServiceHandle(gone);
    // Poll pause for the deletion; the count of rounds is the bound.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(service);
}

TEST_F(Supervisor, AutoStartServicesRunWhenTheSupervisorStarts) {
  SC_HANDLE service = CreateStub(u"early", SERVICE_AUTO_START);
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  ASSERT_TRUE(scm::ShutdownSupervisor());
  // Started again in the same boot, the supervisor leaves it alone.
  service = OpenServiceW(manager_, u"early", SERVICE_QUERY_STATUS);  // starts the supervisor
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);
  CloseServiceHandle(service);
  ASSERT_TRUE(scm::ShutdownSupervisor());
  // After a boot (another boot id in the run folder) it starts it.
  tsl::testing::WriteFile(root_.path() + "/run/services.boot", "another boot\n");
  service = OpenServiceW(manager_, u"early", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr) << GetLastError();
  const SERVICE_STATUS_PROCESS running = Status(service);
  EXPECT_EQ(running.dwCurrentState, SERVICE_RUNNING);
  CloseServiceHandle(service);
  // Shutting the supervisor down stops its services.
  ASSERT_TRUE(scm::ShutdownSupervisor());
  EXPECT_EQ(kill(static_cast<pid_t>(running.dwProcessId), 0), -1);
}

// With no service running and no call, the supervisor ends by itself; the next call starts it.
TEST_F(Supervisor, AnIdleSupervisorEnds) {
  tsl::testing::ScopedEnv idle("TSL_SCM_IDLE_MS", "200");
  SC_HANDLE service = CreateStub(u"stub");
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  // Part of what is tested: past the idle time, a running service keeps the supervisor.
  std::this_thread::sleep_for(500ms);
  const DWORD pid = Status(service).dwProcessId;
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(WaitFor(service, SERVICE_STOPPED));
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    // Poll pause for the supervisor's end; the count of rounds is the bound.
    std::this_thread::sleep_for(20ms);
    ended = !scm::EndpointAnswers(u"svcctl");
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_EQ(Status(service).dwCurrentState, SERVICE_STOPPED);  // a new supervisor answers
  CloseServiceHandle(service);
}

// The spooler is the service "Spooler": tslspool starts it through the supervisor, which sees
// it pending until spoolsv reports ready, and its stop control (SIGTERM) shuts it down cleanly.
TEST_F(Supervisor, TslspoolRunsTheSpoolerAsTheServiceSpooler) {
  tsl::testing::ProgramResult started = tsl::testing::RunProgram({BuiltFile("tslspool"), "start"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  tsl::testing::ProgramResult query =
      tsl::testing::RunProgram({BuiltFile("tslsvc"), "query", "Spooler"});
  ASSERT_EQ(query.exit_code, 0) << query.err;
  EXPECT_EQ(query.out.rfind("state RUNNING\npid ", 0), 0u) << query.out;
  EXPECT_EQ(query.out.find("pid 0\n"), std::string::npos) << query.out;
  EXPECT_EQ(tsl::testing::RunProgram({BuiltFile("tslspool"), "printers"}).exit_code, 0);

  tsl::testing::ProgramResult stopped = tsl::testing::RunProgram({BuiltFile("tslspool"), "stop"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.err;
  query = tsl::testing::RunProgram({BuiltFile("tslsvc"), "query", "Spooler"});
  EXPECT_EQ(query.out, "state STOPPED\npid 0\nexit 0 0\n");
  // Nothing answers any more, so a second stop fails.
  EXPECT_NE(tsl::testing::RunProgram({BuiltFile("tslspool"), "stop"}).exit_code, 0);
}

// tslsvc declares, changes and controls a service; a start-type change keeps the program.
TEST_F(Supervisor, TslsvcCommands) {
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), BuiltFile("tslsvc"));
    return tsl::testing::RunProgram(args);
  };
  // The service runs until it is stopped: its sleep only bounds a service this test fails to
  // stop, and lasts far longer than the commands take on a loaded machine (a service that ended
  // by itself first would fail the stop as not running).
  ASSERT_EQ(run({"create", "quoted", "--display", "Quoted one", "/bin/sh", "-c",
                 "echo \"a b\" > /dev/null; exec sleep 300"})
                .exit_code,
            0);
  tsl::testing::ProgramResult config = run({"config", "quoted"});
  EXPECT_EQ(config.out,
            "start 3\npath \"/bin/sh\" \"-c\" \"echo \\\"a b\\\" > /dev/null; exec sleep 300\"\n"
            "display Quoted one\n");
  ASSERT_EQ(run({"config", "quoted", "--start", "auto"}).exit_code, 0);
  tsl::testing::ProgramResult changed = run({"config", "quoted"});
  EXPECT_EQ(changed.out.substr(0, 8), "start 2\n");
  EXPECT_EQ(changed.out.substr(8), config.out.substr(8));
  ASSERT_EQ(run({"start", "quoted"}).exit_code, 0);
  EXPECT_EQ(run({"query", "quoted"}).out.rfind("state RUNNING\n", 0), 0u);
  const tsl::testing::ProgramResult stopped = run({"stop", "quoted", "--wait"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(run({"delete", "quoted"}).exit_code, 0);
  EXPECT_NE(run({"query", "quoted"}).exit_code, 0);
  EXPECT_NE(run({"frobnicate", "quoted"}).exit_code, 0);
}

// While no supervisor runs, another account listens under its name in the shared run folder:
// root is not served by it, and still gets its supervisor, which takes the name back.
TEST(SupervisorSquat, AnAccountUnderTheSupervisorsNameKeepsRootOutNoLongerAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to listen as another account (CI runs as root)";
  tsl::testing::ScopedMachineRoot root;
  chmod(root.path().c_str(), 0755);
  std::string folder;
  ASSERT_EQ(rpc::internal::RunFolder(root.path(), rpc::internal::Protseq::kLrpc, true, &folder),
            RPC_S_OK);
  const std::string name = folder + "/" + win::Utf16ToUtf8(scm::kEndpoint);
  int release[2], made[2];
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(made), 0);
  const pid_t squatter = fork();
  if (squatter == 0) {
    close(release[1]);
    close(made[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(1);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0 || fchmod(sock, 0666) != 0 || rpc::internal::BindPath(sock, name) != 0 ||
        chmod(name.c_str(), 0666) != 0 || listen(sock, 16) != 0)
      _exit(2);
    (void)!write(made[1], "1", 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(release[0]);
  close(made[1]);
  char byte = 0;
  ASSERT_EQ(read(made[0], &byte, 1), 1)
      << "the squatter is not listening: " << tsl::testing::WaitOrKill(squatter, 20);
  close(made[0]);
  // An ordinary account that may not serve the machine is refused the squatter, and is told
  // which account holds the name.
  {
    tsl::testing::ReachablePrograms programs({"tslspool"});
    const std::string program = programs.Program("tslspool");
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const pid_t client = fork();
    if (client == 0) {
      close(err[0]);
      dup2(err[1], 2);
      if (setgid(65533) != 0 || setuid(65533) != 0)
        _exit(1);
      execl(program.c_str(), program.c_str(), "--root", root.path().c_str(), "start", nullptr);
      _exit(127);
    }
    close(err[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<size_t>(n));
    close(err[0]);
    EXPECT_NE(tsl::testing::WaitOrKill(client, 20), 0);
    EXPECT_NE(said.find("opening the service Spooler: " + name + " is held by the account " +
                        win::AccountNameOfUid(65534)),
              std::string::npos)
        << said;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr) << GetLastError();
  SC_HANDLE spooler = OpenServiceW(manager, u"Spooler", SERVICE_QUERY_STATUS);
  EXPECT_NE(spooler, nullptr) << GetLastError();
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the squatter still holds the name";
  if (spooler)
    CloseServiceHandle(spooler);
  CloseServiceHandle(manager);
  EXPECT_TRUE(scm::ShutdownSupervisor()) << GetLastError();
  close(release[1]);
  EXPECT_EQ(tsl::testing::WaitOrKill(squatter, 20), 0);
}

// Another user may ask, but neither start, stop, declare nor shut down. The supervisor runs in
// this process here, so that its connections can be presented as another uid's.
TEST(SupervisorRights, AnotherUserMayOnlyQuery) {
  tsl::testing::ScopedMachineRoot root;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::thread server([fd = ready[1]] { scm::RunSupervisor(fd); });
  char buffer[8];
  ASSERT_GT(read(ready[0], buffer, sizeof(buffer)), 0);
  close(ready[0]);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Runs until stopped: the sleep only bounds a service the test fails to stop.
  SC_HANDLE service =
      CreateServiceW(manager, u"stub", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"/bin/sleep 300", nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();

  rpc::TestPresentConnectionsAs(geteuid() + 1000, std::nullopt);
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(service, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                    SERVICE_NO_CHANGE, u"/bin/false", nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(scm::ShutdownSupervisor());
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  rpc::TestPresentConnectionsAs(geteuid() + 1000, std::nullopt);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_TRUE(scm::ShutdownSupervisor()) << GetLastError();
  server.join();
}

}  // namespace
