// sgworker as a program: the service answers status polls on its loopback port with "SVC"
// and ends on its stop control; window mode ends with 32 while the service runs under the
// supervisor and with 160 without settings.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "hotfolder/processor/forms/ProcMainForm.h"
#include "hotfolder/shared/StatusLinkPaths.h"
#include "platform/net/LocalDatagram.h"
#include "platform/scm/Services.h"
#include "platform/user/User.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using testing::ProcessorFixture;
using tsl::testing::BuiltFile;

pid_t Start(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

using tsl::testing::WaitOrKill;

// A bound on a hang, in seconds: sgworker ends by itself, at once on a quiet machine and within
// seconds of a sanitizer build's start on a loaded one.
constexpr int kEndBound = 60;

TEST(Sgworker, TheServiceAnswersPollsAndStopsOnItsControl) {
  ProcessorFixture f;
  f.Save();
  const uint16_t base = testing::StatusBase();
  tsl::testing::ScopedEnv udp("TSL_SG_UDP_BASE", std::to_string(base).c_str());
  net::LocalDatagramSocket panel;
  std::mutex mutex;
  std::condition_variable arrived;
  std::string reply;
  std::string reason;
  ASSERT_TRUE(EnsureStatusLinkFolder(&reason)) << reason;
  ASSERT_TRUE(panel.Bind(StatusPanelPath(base)));
  panel.Listen([&](const std::string& bytes, const net::LocalSource&) {
    std::lock_guard lock(mutex);
    reply = bytes;
    arrived.notify_all();
  });
  pid_t service = Start({BuiltFile("sgworker"), "--service"});
  ASSERT_GT(service, 0);
  {
    std::unique_lock lock(mutex);
    // The service answers once it has started; a sanitizer build on a loaded machine can take
    // seconds to get there, so the polls go on for a minute.
    for (int i = 0; i < 600 && reply.empty(); ++i) {
      lock.unlock();
      panel.SendTo(StatusLinkPath(geteuid(), base), "Sluicegate");
      lock.lock();
      arrived.wait_for(lock, std::chrono::milliseconds(100), [&] { return !reply.empty(); });
    }
  }
  std::vector<std::string> items;
  std::istringstream in(reply);
  for (std::string item; std::getline(in, item, '\x02');)
    items.push_back(item);
  ASSERT_EQ(items.size(), 12u) << reply;
  EXPECT_EQ(items[0], "Sluicegate");
  EXPECT_EQ(items[7], "SVC");
  EXPECT_EQ(items[11], "Queue");
  kill(service, SIGTERM);
  EXPECT_EQ(WaitOrKill(service, kEndBound), 0);
}

// A second start in window mode brings the first one forward and ends with 0, also while the
// first one cannot answer at once.
TEST(Sgworker, ASecondWindowModeStartEndsWithZero) {
  ProcessorFixture f;
  f.Save();
  tsl::testing::ScopedEnv udp("TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str());
  pid_t first = Start({BuiltFile("sgworker")});
  ASSERT_GT(first, 0);
  // Wait until the first one has listed its application window, then start the second once:
  // a loaded machine may take seconds to start a program, so the second start is not raced
  // against a short bound.
  bool listed = false;
  for (int i = 0; i < 300 && !listed; ++i) {
    listed = FindWindowW(nullptr, kProcessorTitle) != nullptr;
    if (!listed)
      // Poll pause; the count of rounds (30 s) is the bound.
      usleep(100000);
  }
  if (!listed) {
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    FAIL() << "the first sgworker never listed its window";
  }
  // The first one is held stopped while the second starts, as a loaded machine may keep it
  // from answering: the second still ends with 0 instead of running as a second processor, and
  // the first, continued, takes the late request without harm.
  kill(first, SIGSTOP);
  const int second_code = WaitOrKill(Start({BuiltFile("sgworker")}), kEndBound);
  kill(first, SIGCONT);
  EXPECT_EQ(second_code, 0);
  kill(first, SIGTERM);
  EXPECT_EQ(WaitOrKill(first, kEndBound), 0);
}

// The service "sgservice" under the supervisor: while it runs, window mode ends with 32 before
// it starts anything (a start would log, swap the account's settings back and end the
// account's engines, the service's among them); the service's stop control ends it cleanly.
TEST(Sgworker, WhileTheServiceRunsWindowModeEndsWith32) {
  ProcessorFixture f;
  f.Save();
  tsl::testing::ScopedEnv udp("TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str());
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::u16string path = win::Utf8ToUtf16("\"" + BuiltFile("sgworker") + "\" --service");
  SC_HANDLE service =
      CreateServiceW(manager, u"sgservice", u"Sluicegate Processor", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitOrKill(Start({BuiltFile("sgworker")}), kEndBound), 32);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  for (int i = 0; i < 500 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
    // Poll pause for the stop; the count of rounds (10 s) is the bound.
    usleep(20000);
    ASSERT_TRUE(QueryServiceStatus(service, &status));
  }
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_EQ(status.dwServiceSpecificExitCode, 0u);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_TRUE(scm::ShutdownSupervisor());
  // Only the service started: the window-mode processor left no start in the log.
  const std::string log = f.ErrorLog();
  EXPECT_EQ(f.Count(log, "(started at "), 1) << log;
}

TEST(Sgworker, WindowModeEndsWith160WithoutSettings) {
  ProcessorFixture f;  // no settings saved
  tsl::testing::ScopedEnv udp("TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str());
  pid_t window = Start({BuiltFile("sgworker")});
  ASSERT_GT(window, 0);
  EXPECT_EQ(WaitOrKill(window, kEndBound), 160);
}

// Window mode in a scripted session: the splash, then the window; Exit ends the program with
// 0 and the processor's stop line.
TEST(Sgworker, ExitInAScriptedSessionEndsWithZero) {
  ProcessorFixture f;
  f.Save();
  tsl::testing::TempDir dir;
  tsl::testing::ScopedEnv udp("TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str());
  const std::string script = dir.File("script.txt");
  const std::string log = dir.File("user.log");
  std::ofstream(script) << "window class:TSG_ProcMainForm\n"
                        << "  wait 400\n"
                        << "  snapshot " << dir.File("window") << "\n"
                        << "  click ExitBtn\n"
                        << "end\n";
  tsl::testing::ScopedEnv user_script("TSL_USER_SCRIPT", script.c_str());
  tsl::testing::ScopedEnv user_log("TSL_USER_LOG", log.c_str());
  EXPECT_EQ(WaitOrKill(Start({BuiltFile("sgworker")}), kEndBound), 0);
  std::ifstream in(log);
  std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(shown.find("shown modeless Tform_Splash"), std::string::npos) << shown;
  EXPECT_NE(shown.find("shown modeless TSG_ProcMainForm Sluicegate Processor (Window mode)"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("script-error"), std::string::npos) << shown;
  EXPECT_NE(f.MainLog().find("Sluicegate is stopping."), std::string::npos) << f.MainLog();
  auto check =
      tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), dir.File("window.png")});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

}  // namespace
}  // namespace sg
