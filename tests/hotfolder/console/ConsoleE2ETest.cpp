// The control panel's service calls against the supervisor with a stub "sgservice", and the
// program sgconsole as a single instance.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/console/About.h"
#include "hotfolder/console/MainForm.h"
#include "hotfolder/console/ServiceControl.h"
#include "platform/scm/Services.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

pid_t Start(const std::string& program) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

using tsl::testing::BuiltFile;
using tsl::testing::WaitOrKill;

// Waits up to two seconds for the view's text.
TServiceView ViewWhen(const String& text) {
  const TStatusState state;
  const TStatusTexts texts = DefaultStatusTexts();
  TServiceView view;
  for (int i = 0; i < 100; ++i) {
    view = CheckServiceStatus(state, texts);
    if (view.text == text)
      break;
    // Poll pause; the count of rounds is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return view;
}

// Start, pause, continue and stop show the texts, weights, colours and buttons of each state;
// the start type changes only while the service is stopped, and then only the start type.
TEST(ConsoleService, StatesAndStartType) {
  tsl::testing::ScopedMachineRoot root;
  user::ResetScript();
  const TStatusTexts texts = DefaultStatusTexts();
  EXPECT_EQ(CheckServiceStatus(TStatusState{}, texts).text, u"Service not found");

  // A service that runs until its stop; the short sleep is its pace.
  const std::string script = root.path() + "/stub.sh";
  tsl::testing::WriteFile(script, "#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 0.02; done\n");
  chmod(script.c_str(), 0755);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::u16string path = win::Utf8ToUtf16("\"" + script + "\"");
  SC_HANDLE service =
      CreateServiceW(manager, kConsoleServiceName, u"Stub processor", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  auto start_type = [&] {
    alignas(QUERY_SERVICE_CONFIGW) BYTE buffer[4096];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceConfigW(service, config, sizeof buffer, &needed));
    return std::pair{config->dwStartType, String(config->lpDisplayName)};
  };

  struct Case {
    std::function<void()> act;
    const char16_t* text;
    bool bold;
    vcl::TColor color;
    bool start, stop;
  };
  const Case cases[] = {
      {[] {}, u"Service stopped", true, vcl::clMaroon, true, false},
      {StartSgService, u"Service is running", true, vcl::clGreen, false, true},
      {[&] {
         SERVICE_STATUS status{};
         ControlService(service, SERVICE_CONTROL_PAUSE, &status);
       },
       u"Service paused", false, vcl::clWindowText, true, true},
      {StartSgService, u"Service is running", true, vcl::clGreen, false, true},
  };
  for (const Case& c : cases) {
    c.act();
    const TServiceView view = ViewWhen(c.text);
    EXPECT_EQ(view.text, c.text);
    EXPECT_EQ(view.bold, c.bold) << win::Utf16ToUtf8(c.text);
    EXPECT_EQ(view.color, c.color) << win::Utf16ToUtf8(c.text);
    EXPECT_EQ(view.start_enabled, c.start) << win::Utf16ToUtf8(c.text);
    EXPECT_EQ(view.stop_enabled, c.stop) << win::Utf16ToUtf8(c.text);
  }
  // Running: the warning, and nothing changes.
  CheckServiceStartType(1);
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text, u"To change Start Type you need to stop service!");
  EXPECT_EQ(start_type().first, SERVICE_DEMAND_START);

  StopSgService();
  EXPECT_EQ(ViewWhen(u"Service stopped").text, u"Service stopped");
  const size_t boxes = user::MessageBoxLog().size();
  CheckServiceStartType(1);
  EXPECT_EQ(user::MessageBoxLog().size(), boxes);
  EXPECT_EQ(start_type(), std::pair(DWORD{SERVICE_AUTO_START}, String(u"Stub processor")));
  CheckServiceStartType(0);
  EXPECT_EQ(start_type().first, SERVICE_DEMAND_START);

  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_TRUE(scm::ShutdownSupervisor()) << GetLastError();
}

// A second sgconsole finds the first one's window by its title and ends with 0.
TEST(ConsoleProgram, ASecondStartEndsWithZero) {
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::ScopedEnv udp("TSL_SG_UDP_BASE", std::to_string(testing::StatusBase()).c_str());
  pid_t first = Start(BuiltFile("sgconsole"));
  ASSERT_GT(first, 0);
  // The second start only once the first one's window is listed, so that the two never race.
  bool listed = false;
  for (int i = 0; i < 500 && !listed; ++i) {
    listed = FindWindowW(nullptr, kConsoleTitle) != nullptr;
    if (!listed)
      // Poll pause; the count of rounds (10 s) is the bound.
      usleep(20000);
  }
  ASSERT_TRUE(listed);
  const int second_code = WaitOrKill(Start(BuiltFile("sgconsole")), 10);
  EXPECT_EQ(second_code, 0);
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first one still runs";
  kill(first, SIGTERM);
  WaitOrKill(first, 10);
}

// The program's own version block: About shows "Sluicegate v<ProductVersion>", and the double
// click names the program with its file version.
TEST(ConsoleProgram, AboutShowsTheProgramsVersion) {
  tsl::testing::ScopedMachineRoot root;
  user::ResetScript();
  TfmAbout about(
      nullptr, [](const String&) {}, win::Utf8ToUtf16(BuiltFile("sgconsole")));
  auto* name = dynamic_cast<vcl::TLabel*>(about.FindComponent(u"lbProductName"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Caption(), u"Sluicegate v" TSL_PRODUCT_VERSION);
  about.lbProductNameDblClick();
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text, u"Module: sgconsole v" TSL_PRODUCT_VERSION u".0.0");
}

}  // namespace
}  // namespace sg
