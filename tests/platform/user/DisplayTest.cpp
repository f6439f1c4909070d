// Message boxes on an X display (a private Xvfb server), answered with xdotool as a person
// answers them: nothing scripted, so each box waits for its key or click.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/user/User.h"
#include "tests/support/Testing.h"

extern char** environ;

namespace {

using tsl::testing::RunProgram;

pid_t g_xvfb = -1;

// Starts Xvfb on a free display and points DISPLAY at it; windows leave the headless model.
void StartDisplay() {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args{"Xvfb", "-displayfd", fd,          "-screen",
                                "0",    "800x600x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The server keeps no pipe of the test's open: a runner waits for those to close.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawnp(&g_xvfb, "Xvfb", &actions, nullptr, argv.data(), environ), 0)
      << "Xvfb is missing (scripts/bootstrap installs it)";
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  close(fds[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  setenv("DISPLAY", (":" + number).c_str(), 1);
  setenv("TSL_HEADLESS", "0", 1);
}

// Runs xdotool with a time bound; its output.
std::string XdoTool(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "30", "xdotool"});
  tsl::testing::ProgramResult result = RunProgram(args);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

// The X window of the box titled `title`, once it is shown.
std::string WaitForWindow(const std::string& title) {
  std::string id = XdoTool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  return id.substr(0, id.find('\n'));
}

class DisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartDisplay(); }
  static void TearDownTestSuite() {
    if (g_xvfb > 0) {
      kill(g_xvfb, SIGTERM);
      waitpid(g_xvfb, nullptr, 0);
    }
  }

  // Shows the box on a thread of its own, as a program's thread would.
  static std::future<int> Box(const std::u16string& title, UINT type) {
    return std::async(std::launch::async, [title, type] {
      return MessageBoxW(nullptr, u"Replace the existing file?", title.c_str(), type);
    });
  }
  static int Answer(std::future<int>& answer) {
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the box was never answered";
      // The box's thread still waits and nothing else can end it: the process ends here.
      kill(g_xvfb, SIGTERM);
      std::abort();
    }
    return answer.get();
  }
};

// The box waits for its person instead of taking the default answer; Alt+N is the "&No" button.
TEST_F(DisplayTest, UnscriptedBoxWaitsAndTakesItsMnemonic) {
  ASSERT_GT(g_xvfb, 0);
  std::future<int> answer = Box(u"Box one", MB_YESNOCANCEL);
  WaitForWindow("Box one");
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the box answered by itself";
  XdoTool({"key", "alt+n"});
  EXPECT_EQ(Answer(answer), IDNO);
}

// Tab and Shift+Tab move the focus among the buttons; Enter presses the focused one, not the
// default.
TEST_F(DisplayTest, TabShiftTabAndEnter) {
  ASSERT_GT(g_xvfb, 0);
  std::future<int> answer = Box(u"Box two", MB_YESNOCANCEL);
  WaitForWindow("Box two");
  XdoTool({"key", "Tab", "Tab", "shift+Tab", "Return"});  // Yes -> No -> Cancel -> No
  EXPECT_EQ(Answer(answer), IDNO);
}

// A click on a button, hit-tested from the window's pixels to the control.
TEST_F(DisplayTest, ClickOnAButton) {
  ASSERT_GT(g_xvfb, 0);
  std::future<int> answer = Box(u"Box three", MB_OKCANCEL);
  std::string window = WaitForWindow("Box three");
  HWND box = FindWindowW(nullptr, u"Box three");
  ASSERT_NE(box, nullptr);
  RECT frame{}, button{};
  ASSERT_TRUE(GetWindowRect(box, &frame));
  ASSERT_TRUE(GetWindowRect(GetDlgItem(box, IDCANCEL), &button));
  const long x = (button.left + button.right) / 2 - frame.left;
  const long y = (button.top + button.bottom) / 2 - frame.top;
  XdoTool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
  EXPECT_EQ(Answer(answer), IDCANCEL);
}

}  // namespace
