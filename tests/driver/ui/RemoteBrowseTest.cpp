// Choosing a folder for a print server's printer, with two simulated computers on one host:
// WKS, where the user's settings sheet runs (this process), and SRV, the print server with its
// spooler, port monitor, driver and engine. The chooser opens the folder tree over SRV's engine
// (found through SRV's port monitor), makes and names a folder there and returns SRV's path;
// a page printed on WKS to SRV's printer then lands in that folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/FolderTreeDialog.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Wait.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/driver/ui/TreeWaits.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Printers.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using tsl::testing::BuiltFile;
using tsl::testing::ScopedEnv;
using tsl::testing::TempDir;

// The child labelled `label` once the loader delivered it (a minute at most: SRV's sanitized
// engine lists a crowded folder slowly on a loaded machine); the window's messages run meanwhile.
HTREEITEM WaitForChild(HWND tree, HTREEITEM parent, const std::u16string& label) {
  return ui_testing::WaitForChild(tree, parent, label, 60000);
}

// An 8 x 8 red 24-bit BMP.
void WriteSample(const std::string& file) {
  std::string bmp = "BM";
  auto le = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      bmp.push_back(static_cast<char>(value >> (8 * i)));
  };
  le(54 + 8 * 24, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(8, 4);
  le(8, 4);
  le(1, 2);
  le(24, 2);
  le(0, 4);
  le(8 * 24, 4);
  le(2835, 4);
  le(2835, 4);
  le(0, 4);
  le(0, 4);
  for (int i = 0; i < 64; ++i)
    bmp += std::string("\x00\x00\xff", 3);
  tsl::testing::WriteFile(file, bmp);
}

void Click(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// One simulated computer: its root, named in the network folder, and its spooler.
struct Machine {
  Machine(const std::string& computer, const std::string& network) {
    tsl::testing::WriteFile(dir.File("computer-name"), computer + "\n");
    symlink(dir.path().c_str(), (network + "/" + computer).c_str());
  }
  ~Machine() {
    if (spooler > 0) {
      ScopedEnv root("TSL_ROOT", dir.path().c_str());
      tsl::testing::StopSpoolerProcess(spooler);
    }
  }
  TempDir dir;
  int spooler = -1;
};

class RemoteBrowseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_testing::TestModule();
    user::ResetScript();
    fs::create_directories(work_.File("tree/New Folder"));
    fs::create_directories(work_.File("tree/New Folder(1)"));
    fs::create_directories(network_.File("net"));
    srv_ = std::make_unique<Machine>("SRV", network_.File("net"));
    wks_ = std::make_unique<Machine>("WKS", network_.File("net"));
    OnMachine(*srv_, [&] {
      srv_->spooler = tsl::testing::StartSpoolerProcess();
      ASSERT_GT(srv_->spooler, 0);
      const std::string engine = srv_->dir.File("spool/drivers/x64/3");
      fs::create_directories(engine);
      fs::copy_file(BuiltFile("tslcore"), engine + "/tslcore");
      fs::copy_file(TSL_MACRO_SCRIPT, engine + "/tsl.us");
      ASSERT_TRUE(tsl::testing::AddTestMonitor(srv_->dir.path(), BuiltFile("tslport.so"),
                                               u"TSL Port Monitor", u"tslport.so"));
      InstallDriver();
      ASSERT_TRUE(tsl::testing::AddTestPrinter(u"Tessaline", u"TSL", u"Tessaline"));
    });
    OnMachine(*wks_, [&] {
      wks_->spooler = tsl::testing::StartSpoolerProcess();
      ASSERT_GT(wks_->spooler, 0);
      InstallDriver();
      // The sheet previews file names with the driver's macro script, which comes with it.
      const std::string driver_files = wks_->dir.File("spool/drivers/x64/3");
      fs::create_directories(driver_files);
      fs::copy_file(TSL_MACRO_SCRIPT, driver_files + "/tsl.us");
      std::u16string name = u"\\\\SRV\\Tessaline";
      ASSERT_TRUE(AddPrinterConnectionW(name.data())) << GetLastError();
    });
  }

  void TearDown() override {
    // SRV's engine, which its port monitor started for this test, found by its program file.
    for (int pid : tsl::testing::ProcessesRunning(srv_->dir.File("spool/drivers/x64/3/tslcore")))
      kill(pid, SIGKILL);
  }

  // Through a shell with the output in a file: the programs may start the engine, which keeps
  // inherited pipes open.
  int Run(const std::string& command) {
    const std::string log = work_.File("programs.log");
    return std::system(("timeout 120 " + command + " >>'" + log + "' 2>&1").c_str());
  }

  // Prints the sample on WKS to SRV's printer.
  void PrintOnWks() {
    WriteSample(work_.File("sample.bmp"));
    OnMachine(*wks_, [&] {
      ASSERT_EQ(Run("'" + BuiltFile("tslimgprint") + "' --printer '\\\\SRV\\Tessaline' --wait '" +
                    work_.File("sample.bmp") + "'"),
                0)
          << tsl::testing::ReadFile(work_.File("programs.log"));
    });
  }

  // The path of the first file to appear in `folder` within 30 s; empty when none does.
  static std::string FirstFileIn(const std::string& folder) {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    do {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file())
          return entry.path().string();
      // Poll pause for the file; the deadline is the bound.
      usleep(50000);
    } while (GetTickCount64() < deadline);
    return {};
  }

  void OnMachine(const Machine& machine, const std::function<void()>& body) {
    ScopedEnv root("TSL_ROOT", machine.dir.path().c_str());
    body();
  }

  void InstallDriver() {
    ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", BuiltFile("tslprn.so")));
  }

  TempDir work_;
  TempDir network_;
  ScopedEnv net_{"TSL_NETWORK", network_.File("net").c_str()};
  ScopedEnv session_{"TSL_SESSION_ID", "5"};
  ScopedEnv interactive_{"TSL_INTERACTIVE", "1"};
  std::unique_ptr<Machine> srv_;
  std::unique_ptr<Machine> wks_;
};

TEST_F(RemoteBrowseTest, ServerFolderIsMadeNamedAndChosenThroughItsEngine) {
  std::u16string server;
  const ui::ChooserTarget target = ui::ChooserTargetOf(u"\\\\SRV\\Tessaline", &server);
  ASSERT_NE(target.server, nullptr);
  user::Script(user::Expect().Title(u"Browse for folder (\\\\SRV)").Call([&](HWND window) {
    HWND tree = GetDlgItem(window, ui::kFolderTreeControl);
    HTREEITEM desktop = WaitForChild(tree, nullptr, u"Desktop");
    ASSERT_NE(desktop, nullptr) << "SRV's engine lists its desktop";
    // SRV's engine runs with the account's own home: the test's folder is reached from the
    // file system's root.
    HTREEITEM folder = WaitForChild(tree, desktop, u"File System");
    ASSERT_NE(folder, nullptr);
    for (const fs::path& part : fs::path(work_.File("tree")).relative_path()) {
      folder = WaitForChild(tree, folder, win::Utf8ToUtf16(part.string()));
      ASSERT_NE(folder, nullptr) << part;
    }
    ASSERT_NE(WaitForChild(tree, folder, u"New Folder(1)"), nullptr);
    TreeView_SelectItem(tree, folder);
    Click(window, ui::kMakeNewFolderButton);
    auto edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    char16_t text[64] = {};
    GetWindowTextW(edit, text, 64);
    EXPECT_EQ(std::u16string(text), u"New Folder(2)");
    user::Script(user::Expect().TextContains(u"Could not create folder").Answer(IDOK));
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"../x"));
    TreeView_EndEditLabelNow(tree, FALSE);
    edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"from-wks"));
    TreeView_EndEditLabelNow(tree, FALSE);
    Click(window, IDOK);
  }));
  char16_t path[260] = {};
  int chosen = 0;
  OnMachine(*wks_, [&] { chosen = ui::PickFolder(nullptr, target, u"Output folder", path); });
  ASSERT_EQ(chosen, 1);
  EXPECT_EQ(win::Utf16ToUtf8(path), work_.File("tree/from-wks"));
  EXPECT_TRUE(fs::is_directory(work_.File("tree/from-wks")));
  EXPECT_FALSE(fs::exists(work_.File("x")));
  EXPECT_FALSE(fs::exists(work_.File("tree/New Folder(2)")));
  std::string error;
  EXPECT_TRUE(user::ScriptDone(5000, &error)) << error;

  // SRV's printer writes into the chosen folder, and WKS prints to it through its connection.
  const std::string chosen_folder = win::Utf16ToUtf8(path);
  OnMachine(*srv_, [&] {
    ASSERT_EQ(Run("'" + BuiltFile("devmode") + "' output Tessaline '" + chosen_folder +
                  "/page-&[PageNo].&[ImageType]'"),
              0)
        << tsl::testing::ReadFile(work_.File("programs.log"));
  });
  PrintOnWks();
  EXPECT_EQ(FirstFileIn(chosen_folder), chosen_folder + "/page-1.bmp")
      << "the page lands in SRV's folder";
}

// The same through the settings sheet of the connection, as a user opens it on WKS: what
// cannot work for a server's printer is greyed, the chooser browses SRV, and the folder chosen
// there reaches the output folder field, the stored settings and the next page from WKS.
TEST_F(RemoteBrowseTest, SheetOfTheServersPrinterGreysLocalChoicesAndChoosesOnTheServer) {
  std::string tree_path = "Desktop/File System";
  for (const fs::path& part : fs::path(work_.File("tree")).relative_path())
    tree_path += "/" + part.string();
  const std::string script = work_.File("remote.script");
  const std::string sheet =
      "window \\\\SRV\\Tessaline Printing Preferences\n"
      "  click 1024/5\n"
      "  enabled 1030 0\n"  // prompt for the folder: nobody sees it there
      "  click 1031\n"
      "  menu 1\n"
      "  click 1010\n"
      "  click 1024/6\n"
      "  enabled 1116 0\n"  // open the folder, open the file
      "  enabled 1117 0\n"
      "  enabled 1118 1\n"
      "  click 1024/9\n"
      "  enabled 1113 0\n"  // the Office add-in
      "  ok\n"
      "end\n";
  const std::string chooser = "window Browse for folder (\\\\SRV)\n  tree \"" + tree_path +
                              "\"\n  click 1155\n  rename ../x\n  rename from-sheet\n  ok\nend\n";
  tsl::testing::WriteFile(script, sheet + chooser + "answer 1 Could not create folder\n");
  const std::string log = work_.File("user.log");
  ScopedEnv user_log("TSL_USER_LOG", log.c_str());
  OnMachine(*wks_, [&] {
    ASSERT_EQ(Run("'" + BuiltFile("tsldlg") + "' settings '\\\\SRV\\Tessaline' --script '" +
                  script + "' --out '" + work_.File("dm.bin") + "'"),
              0)
        << tsl::testing::ReadFile(work_.File("programs.log"));
  });
  const std::string chosen_folder = work_.File("tree/from-sheet");
  EXPECT_TRUE(fs::is_directory(chosen_folder));
  EXPECT_FALSE(fs::exists(work_.File("x")));
  const std::string shown = tsl::testing::ReadFile(log);
  EXPECT_NE(shown.find("messagebox 1 scripted"), std::string::npos) << shown;
  EXPECT_NE(shown.find("text 1007 " + chosen_folder + "\n"), std::string::npos)
      << "the chosen folder fills the output folder field\n"
      << shown;
  ASSERT_EQ(Run("'" + BuiltFile("devmode") + "' dump '" + work_.File("dm.bin") + "'"), 0);
  const std::string dump = tsl::testing::ReadFile(work_.File("programs.log"));
  EXPECT_NE(dump.find(chosen_folder), std::string::npos) << dump;

  PrintOnWks();
  EXPECT_FALSE(FirstFileIn(chosen_folder).empty()) << "the page lands in SRV's folder";
}

}  // namespace
