// Windows on an X display (a private Xvfb server), used with xdotool as a person uses them:
// nothing scripted, so message boxes and popup menus wait for their key or click, and a drop-down
// list opens under its combo box also when a window manager has framed the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/user/CommDlg.h"
#include "platform/user/User.h"
#include "tests/support/Testing.h"

extern char** environ;

namespace {

using tsl::testing::RunProgram;

pid_t g_xvfb = -1;

// Starts args[0], searched on PATH, with its output streams on /dev/null: a server the test
// starts keeps no pipe of the test's open, since a runner waits for those to close. The result
// of posix_spawnp (0 once started), the child's id in *pid.
int SpawnQuietly(std::vector<std::string> args, pid_t* pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int started = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// Starts Xvfb on a free display and points DISPLAY at it; windows leave the headless model. The
// keyboard does not repeat (-r): on a loaded machine xdotool can be held up between a key's press
// and its release for longer than the repeat delay, and the server would type the key again.
void StartDisplay() {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The server gets the write end only.
  ASSERT_EQ(fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
  ASSERT_EQ(SpawnQuietly({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "800x600x24", "-nolisten", "tcp", "-r"},
                         &g_xvfb),
            0)
      << "Xvfb is missing (scripts/bootstrap installs it)";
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

// A top-level window on a thread of its own, as a program's window is; `work` runs on that
// thread once the window is shown, and the thread then handles the window's messages until the
// test ends.
class OwnerWindow {
 public:
  OwnerWindow(const std::u16string& title, std::function<void(HWND)> work) {
    thread_ = std::thread([this, title, work] {
      HWND hwnd = CreateWindowExW(0, u"Static", title.c_str(),
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 100, 80, 360,
                                  240, nullptr, nullptr, nullptr, nullptr);
      window_.store(hwnd);
      if (hwnd && work)
        work(hwnd);
      while (!stop_) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        } else {
          // Poll pause of the message loop while the queue is empty; stop_ ends it.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    });
    // Polls for the window; 10 s is the bound on a thread that never makes it.
    for (int i = 0; i < 1000 && !window_.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~OwnerWindow() {
    stop_ = true;
    thread_.join();
  }
  HWND hwnd() const { return window_.load(); }

 private:
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits up to 30 seconds for `ready`.
bool Eventually(const std::function<bool()>& ready) {
  for (int i = 0; i < 3000; ++i) {
    if (ready())
      return true;
    // Poll pause; the count of rounds is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The centre of a shown menu's row on the screen, once the menu is there.
POINT RowCentre(HMENU menu, UINT position) {
  RECT row{};
  EXPECT_TRUE(Eventually([&] { return GetMenuItemRect(nullptr, menu, position, &row) != FALSE; }))
      << "the menu is not on the screen";
  return POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
}

void ClickAt(POINT at) {
  XdoTool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

// A popup menu on the screen, worked with the pointer and the keyboard. Rows: "&Open" (1), a
// separator, "&Document name" with the submenu "&Upper case" (11) and "&Lower case" (12), and
// "&Close" (3).
TEST_F(DisplayTest, PopupMenuTakesClicksAndKeys) {
  ASSERT_GT(g_xvfb, 0);
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 11, u"&Upper case");
  AppendMenuW(sub, MF_STRING, 12, u"&Lower case");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"&Open");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&Document name");
  AppendMenuW(menu, MF_STRING, 3, u"&Close");
  struct Case {
    const char* what;
    std::function<void()> person;
    int chosen;
  };
  const std::vector<Case> cases = {
      {"a click on a row", [&] { ClickAt(RowCentre(menu, 3)); }, 3},
      {"the pointer opens the submenu, a click chooses in it",
       [&] {
         POINT at = RowCentre(menu, 2);
         XdoTool({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)});
         ClickAt(RowCentre(sub, 1));
       },
       12},
      {"Down skips the separator, Right opens the submenu on its first row",
       [&] {
         RowCentre(menu, 0);
         XdoTool({"key", "Down", "Down", "Right", "Return"});
       },
       11},
      {"Escape closes the submenu only",
       [&] {
         RowCentre(menu, 0);
         XdoTool({"key", "Down", "Down", "Right", "Escape", "Down", "Return"});
       },
       3},
      {"a mnemonic letter",
       [&] {
         RowCentre(menu, 0);
         XdoTool({"key", "d", "l"});
       },
       12},
      {"Escape closes the menu",
       [&] {
         RowCentre(menu, 0);
         XdoTool({"key", "Escape"});
       },
       0},
      {"a click outside closes the menu",
       [&] {
         POINT row = RowCentre(menu, 0);
         ClickAt(POINT{row.x, row.y + 150});
       },
       0},
      {"a click on the desktop, outside every window of the program, closes the menu",
       [&] {
         RowCentre(menu, 0);
         ClickAt(POINT{700, 500});
       },
       0},
  };
  for (const Case& c : cases) {
    std::promise<int> chosen;
    std::future<int> answer = chosen.get_future();
    OwnerWindow owner(u"Menu owner", [&](HWND hwnd) {
      RECT frame{};
      GetWindowRect(hwnd, &frame);
      chosen.set_value(static_cast<int>(
          TrackPopupMenuEx(menu, TPM_RETURNCMD, frame.left + 40, frame.top + 40, hwnd, nullptr)));
    });
    ASSERT_NE(owner.hwnd(), nullptr);
    c.person();
    EXPECT_EQ(Answer(answer), c.chosen) << c.what;
    RECT row{};
    EXPECT_FALSE(GetMenuItemRect(nullptr, menu, 0, &row)) << c.what << ": the menu is still shown";
  }
  DestroyMenu(menu);
}

// The top-left corner of an X window in the root window's coordinates, as the server has it
// (xwininfo: xdotool counts a window manager's frame twice).
POINT XOrigin(const std::string& id) {
  tsl::testing::ProgramResult result = RunProgram({"timeout", "30", "xwininfo", "-id", id});
  EXPECT_EQ(result.exit_code, 0) << "xwininfo: " << result.err;
  auto value = [&](const std::string& key) {
    const size_t at = result.out.find(key);
    return at == std::string::npos ? -100000 : std::atoi(result.out.c_str() + at + key.size());
  };
  return POINT{value("Absolute upper-left X:"), value("Absolute upper-left Y:")};
}

// A reparenting window manager runs while the object lives.
class WindowManager {
 public:
  WindowManager() {
    if (SpawnQuietly({"openbox", "--sm-disable"}, &pid_) != 0)
      pid_ = -1;
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Under a window manager that frames the window (its X origin is no longer where the model has
// it), a combo box's list still opens right under the combo box, and a click on an entry picks
// that entry.
TEST_F(DisplayTest, DropDownListOpensUnderItsComboInAFramedWindow) {
  ASSERT_GT(g_xvfb, 0);
  WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox is missing (scripts/bootstrap installs it)";
  std::promise<HWND> made;
  std::future<HWND> made_combo = made.get_future();
  OwnerWindow owner(u"Combo owner", [&](HWND hwnd) {
    HWND combo = CreateWindowExW(0, u"ComboBox", nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST, 20, 30, 160,
                                 120, hwnd, reinterpret_cast<HMENU>(7), nullptr, nullptr);
    for (const char16_t* entry : {u"First", u"Second", u"Third"})
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    made.set_value(combo);
  });
  ASSERT_EQ(made_combo.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  HWND combo = made_combo.get();
  ASSERT_NE(combo, nullptr);
  const std::string window = WaitForWindow("Combo owner");
  RECT frame{}, field{};
  ASSERT_TRUE(GetWindowRect(owner.hwnd(), &frame));
  ASSERT_TRUE(GetWindowRect(combo, &field));
  POINT origin{};
  ASSERT_TRUE(Eventually([&] {
    origin = XOrigin(window);
    return origin.x != frame.left || origin.y != frame.top;
  })) << "the window manager did not frame the window";

  XdoTool({"mousemove", "--sync", "--window", window, std::to_string(field.left - frame.left + 60),
           std::to_string(field.top - frame.top + 8), "click", "1"});
  COMBOBOXINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  ASSERT_TRUE(Eventually([&] { return SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }))
      << "the list did not open";
  std::string list;
  ASSERT_TRUE(Eventually([&] {
    std::string ids = XdoTool({"search", "--onlyvisible", "--class", "^tessaline$"});
    for (size_t at = 0; at < ids.size();) {
      const size_t end = ids.find('\n', at);
      const std::string id = ids.substr(at, end - at);
      if (!id.empty() && id != window)
        list = id;
      at = end == std::string::npos ? ids.size() : end + 1;
    }
    return !list.empty();
  }));
  RECT drop{};
  ASSERT_TRUE(GetWindowRect(info.hwndList, &drop));
  // The list's place beside the window on the screen is its place beside it in the model: right
  // under the field.
  // The list is mapped before the display server has moved it into place: its place is read
  // once the move has landed (the bound keeps a list that never gets there failing).
  POINT at{};
  Eventually([&] {
    at = XOrigin(list);
    return at.x - origin.x == drop.left - frame.left && at.y - origin.y == drop.top - frame.top;
  });
  EXPECT_EQ(at.x - origin.x, drop.left - frame.left);
  EXPECT_EQ(at.y - origin.y, drop.top - frame.top);
  EXPECT_EQ(drop.left, field.left);
  EXPECT_GT(drop.top, field.top);

  // The third entry, in the list's own pixels.
  const long row = (drop.bottom - drop.top - 2) / 3;
  XdoTool({"mousemove", "--sync", "--window", list, "20", std::to_string(1 + 2 * row + row / 2),
           "click", "1"});
  EXPECT_TRUE(Eventually([&] { return SendMessageW(combo, CB_GETCURSEL, 0, 0) == 2; }))
      << "the click did not pick the entry under the pointer";
}

// The folder dialog on a screen takes a typed folder, also when the program did not ask for an
// edit box: without a folder tree, the field is how a person names another folder.
TEST_F(DisplayTest, FolderDialogTakesATypedFolder) {
  ASSERT_GT(g_xvfb, 0);
  tsl::testing::TempDir dir;
  const std::string chosen = dir.File("chosen-folder");
  ASSERT_EQ(mkdir(chosen.c_str(), 0700), 0);
  std::future<std::u16string> picked = std::async(std::launch::async, [] {
    WCHAR name[260] = {};  // MAX_PATH
    BROWSEINFOW info{};
    info.pszDisplayName = name;
    info.lpszTitle = u"Please specify the folder";
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list)
      return std::u16string(u"<cancelled>");
    ILFree(list);
    return std::u16string(name);
  });
  WaitForWindow("Browse For Folder");
  XdoTool({"key", "ctrl+a"});
  XdoTool({"type", "--delay", "20", chosen});
  XdoTool({"key", "Return"});
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the folder dialog was never answered";
  EXPECT_EQ(picked.get(), u"chosen-folder");
}

}  // namespace
