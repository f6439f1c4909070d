// The folder tree dialog driven as a user would: the tree loads on its loader thread, "Make new
// folder" names the folder in label edit, a refused name shows the error and keeps editing,
// OK writes the chosen path; in file mode only listed files can be chosen.
#include "driver/ui/FolderTreeDialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "driver/shared/dialog/WindowBinding.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Wait.h"
#include "platform/shell/ShellItems.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/driver/ui/TreeWaits.h"
#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;

using ui_testing::Pump;

// The child of `parent` labelled `label` once the loader delivered it (ten seconds at most).
HTREEITEM WaitForChild(HWND tree, HTREEITEM parent, const std::u16string& label) {
  return ui_testing::WaitForChild(tree, parent, label, 10000);
}

// Lists direct children only, in display order. A folder whose children have not been loaded yet
// can give the single placeholder "Loading...", so callers wait for a known child before comparing
// whole lists.
std::vector<std::u16string> ChildLabels(HWND tree, HTREEITEM parent) {
  std::vector<std::u16string> labels;
  for (HTREEITEM item = TreeView_GetChild(tree, parent); item;
       item = TreeView_GetNextSibling(tree, item))
    labels.push_back(user::TreeItemLabel(tree, item));
  return labels;
}

// Sends the command straight to the dialog, so its handler runs even when the button is disabled;
// the file-mode test relies on this. SendMessageW returns after the handler has finished, so its
// effects can be checked at once.
void Click(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

class FolderTreeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_testing::TestModule();
    user::ResetScript();
    // With "New Folder" and "New Folder(1)" taken, the next free name is "New Folder(2)". The two
    // files differ in extension, so a filter can accept one and leave out the other.
    fs::create_directories(Path("tree/New Folder"));
    fs::create_directories(Path("tree/New Folder(1)"));
    tsl::testing::WriteFile(Path("tree/a.png"), "x");
    tsl::testing::WriteFile(Path("tree/b.txt"), "x");
  }
  std::string Path(const std::string& relative) { return home_.path() + "/" + relative; }

  // Runs the dialog over this computer's tree with `during` once it is up; its result.
  INT_PTR Run(const char16_t* server,
              const char16_t* filter,
              const std::u16string& title,
              std::function<void(HWND)> during) {
    // The server name goes into the target only. The root set below is always the local browser,
    // so a test can check a title with a server in it without connecting to one.
    ui::ChooserTarget target{server, u"Tessaline"};
    ui::FolderTreeDialog dialog(target, filter, path_);
    dialog.SetRoot(ui::FolderNode::CreateBrowser(nullptr, filter));
    // Scripted before the dialog opens, because DialogBoxParamW is modal and returns only once
    // `during` has closed the dialog.
    user::Script(user::Expect().Title(title).Call(std::move(during)));
    const INT_PTR result =
        DialogBoxParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(ui::kFolderTreeTemplate), nullptr,
                        dialog.GetDialogProc(), reinterpret_cast<LPARAM>(&dialog));
    std::string error;
    // Catches a callback that never ran, for example because the title did not match, which would
    // otherwise pass unnoticed.
    EXPECT_TRUE(user::ScriptDone(5000, &error)) << error;
    return result;
  }

  // Desktop/Home/tree, selected.
  static HTREEITEM SelectTree(HWND window) {
    HWND tree = GetDlgItem(window, ui::kFolderTreeControl);
    HTREEITEM desktop = WaitForChild(tree, nullptr, u"Desktop");
    // Each level arrives from the loader on its own, so each is waited for in turn. A level that
    // never comes gives null and skips the waits below it.
    HTREEITEM home = desktop ? WaitForChild(tree, desktop, u"Home") : nullptr;
    HTREEITEM folder = home ? WaitForChild(tree, home, u"tree") : nullptr;
    if (folder)
      TreeView_SelectItem(tree, folder);
    return folder;
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir home_;
  // Reads home_ while being built, so it has to stay declared after it.
  tsl::testing::ScopedEnv env_{"HOME", home_.path().c_str()};
  // The buffer the dialog writes the chosen path to. It belongs to the fixture, so it can be read
  // after the dialog object is gone.
  char16_t path_[260] = {};
};

TEST_F(FolderTreeDialogTest, NewFolderIsNamedInPlaceAndOkReturnsItsPath) {
  const std::string shots = TSL_SNAPSHOT_DIR;
  fs::create_directories(shots);
  const INT_PTR result = Run(u"\\\\SRV", nullptr, u"Browse for folder (\\\\SRV)", [&](HWND window) {
    HWND tree = GetDlgItem(window, ui::kFolderTreeControl);
    HTREEITEM folder = SelectTree(window);
    ASSERT_NE(folder, nullptr);
    // Waits for the folder's existing children, so that the full label list compared after the
    // click does not depend on how fast the loader is.
    ASSERT_NE(WaitForChild(tree, folder, u"New Folder(1)"), nullptr);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDOK)));
    ASSERT_TRUE(user::SnapshotWindow(window, shots + "/foldertree-before.png"));

    Click(window, ui::kMakeNewFolderButton);
    // The tree returns null here when no label is being edited, so this checks that the button
    // started label edit and not merely that it made the folder.
    auto edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr) << "the new folder is in label edit";
    char16_t text[64] = {};
    GetWindowTextW(edit, text, 64);
    EXPECT_EQ(std::u16string(text), u"New Folder(2)");
    // Neither file is listed, since without a filter the tree shows folders only.
    EXPECT_EQ(ChildLabels(tree, folder),
              (std::vector<std::u16string>{u"New Folder", u"New Folder(1)", u"New Folder(2)"}));
    EXPECT_TRUE(fs::is_directory(Path("tree/New Folder(2)")));
    ASSERT_TRUE(user::SnapshotWindow(window, shots + "/foldertree-after.png"));

    // A name that leaves the folder: the error, and the label is edited again.
    user::Script(user::Expect().TextContains(u"Could not create folder").Answer(IDOK));
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"../x"));
    // FALSE accepts the typed text instead of cancelling. The refusal and its message box happen
    // during this call, so the answer to the box had to be scripted beforehand.
    TreeView_EndEditLabelNow(tree, FALSE);
    EXPECT_FALSE(fs::exists(Path("x")));
    EXPECT_TRUE(fs::is_directory(Path("tree/New Folder(2)")));
    // Fetched again because the tree destroys its edit control when an edit ends; the earlier
    // handle must not be reused.
    edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(edit, nullptr) << "editing restarts after a refused name";
    // A refused name leaves the item with its old label, matching the folder still on disk.
    EXPECT_EQ(ChildLabels(tree, folder).back(), u"New Folder(2)");

    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"from-wks"));
    TreeView_EndEditLabelNow(tree, FALSE);
    EXPECT_TRUE(fs::is_directory(Path("tree/from-wks")));
    EXPECT_EQ(user::TreeItemLabel(tree, TreeView_GetSelection(tree)), u"from-wks");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDOK)));
    Click(window, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  // The path carries the new name, so OK must ask the node after the rename and not use a path
  // remembered from when the folder was made.
  EXPECT_EQ(win::Utf16ToUtf8(path_), Path("tree/from-wks"));
  auto messages = user::MessageBoxLog();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, u"Could not create folder");
  // 0xF0 keeps the icon bits of the type and drops the button bits, so the check does not depend
  // on which buttons the box has.
  EXPECT_EQ(messages[0].type & 0xF0, static_cast<UINT>(MB_ICONERROR));

  // The reviewer's snapshots: valid PNGs that differ.
  const std::string before = shots + "/foldertree-before.png",
                    after = shots + "/foldertree-after.png";
  // Exit code 0 needs both files to be valid. This and the next command need pngcheck and
  // ImageMagick's compare on the PATH.
  EXPECT_EQ(std::system(("pngcheck -q '" + before + "' '" + after + "'").c_str()), 0);
  // compare prints the number of differing pixels on stderr, hence the 2>&1, and "null:" discards
  // the difference image. A count of 0 fails the test, because the new folder must be visible in
  // the second snapshot.
  const std::string compare =
      "test \"$(compare -metric AE '" + before + "' '" + after + "' null: 2>&1)\" -gt 0";
  EXPECT_EQ(std::system(compare.c_str()), 0);
}

TEST_F(FolderTreeDialogTest, FileModeChoosesOnlyListedFiles) {
  const INT_PTR result = Run(nullptr, u"PNG:TIF", u"Browse for folder", [&](HWND window) {
    HWND tree = GetDlgItem(window, ui::kFolderTreeControl);
    // Making folders has no place when a file is to be chosen, so the button is hidden, not just
    // disabled.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(window, ui::kMakeNewFolderButton)));
    HTREEITEM folder = SelectTree(window);
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, IDOK))) << "a folder is not a file";
    HTREEITEM png = WaitForChild(tree, folder, u"a.png");
    ASSERT_NE(png, nullptr);
    // b.txt is missing because TXT is not in the filter. Folders stay in the list so that the user
    // can walk through them, although none can be chosen.
    EXPECT_EQ(ChildLabels(tree, folder),
              (std::vector<std::u16string>{u"New Folder", u"New Folder(1)", u"a.png"}));
    Click(window, IDOK);  // stays: nothing choosable is selected
    ASSERT_TRUE(IsWindow(window));
    TreeView_SelectItem(tree, png);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, IDOK)));
    Click(window, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(win::Utf16ToUtf8(path_), Path("tree/a.png"));
}

TEST_F(FolderTreeDialogTest, CancelWritesNothing) {
  // A marker in a zeroed buffer: any write by the dialog, even an empty string, would change one
  // of the two characters checked at the end.
  path_[0] = u'q';
  const INT_PTR result = Run(nullptr, nullptr, u"Browse for folder", [&](HWND window) {
    ASSERT_NE(SelectTree(window), nullptr);
    Click(window, IDCANCEL);
  });
  // Cancel ends the dialog with 0, not with IDCANCEL, which is 2.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(path_[0], u'q');
  EXPECT_EQ(path_[1], 0);
}

// A provider whose "home" listing waits at a gate, so that a test can act while the loader is
// busy; it counts the listings of "root".
class GatedProvider : public ui::FolderProvider {
 public:
  GatedProvider() : ui::FolderProvider(nullptr) {}
  // A null parent gives the desktop, whose own id is empty, and an empty id gives "home" and
  // "root". Any other id, such as that of "x" or "y", succeeds with an empty list.
  bool EnumItems(const ui::FolderItemId* parent, std::vector<ui::FolderItem>* items) override {
    items->clear();
    std::vector<std::string> names;
    if (!parent) {
      items->push_back(Item({}, u"Desktop"));
      return true;
    }
    if (parent->empty()) {
      items->push_back(Item(shell::MakeItemIdList({"home"}), u"home"));
      items->push_back(Item(shell::MakeItemIdList({"root"}), u"root"));
      return true;
    }
    shell::ParseItemIdList(parent->data(), parent->size(), &names);
    if (names == std::vector<std::string>{"home"}) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Set before the wait, so that the test can tell the loader is held inside this listing.
      home_started = true;
      // Waiting releases the mutex, which lets Open() take it. The predicate covers a gate opened
      // before the wait began, and the ten-second limit keeps a failed test from blocking the
      // loader for good.
      open_.wait_for(lock, std::chrono::seconds(10), [&] { return gate_open_; });
      items->push_back(Item(shell::MakeItemIdList({"x"}), u"x"));
    } else if (names == std::vector<std::string>{"root"}) {
      // Counts the requests that really reach the provider, which is how the test tells a dropped
      // load from one whose result was discarded.
      ++root_listings;
      items->push_back(Item(shell::MakeItemIdList({"y"}), u"y"));
    }
    return true;
  }
  bool GetIconPng(const ui::FolderItemId&,
                  const ui::FolderIconLocation&,
                  std::vector<uint8_t>*) override {
    return false;
  }
  bool GetItemPath(const ui::FolderItemId&, char16_t*, int32_t) override { return true; }
  bool CreateFolder(const ui::FolderItemId&, ui::FolderItem*) override { return false; }
  bool RenameItem(const ui::FolderItemId&, const std::u16string&) override { return false; }

  // The gate never closes again, so calling this twice is harmless and later "home" listings pass
  // straight through.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = true;
    open_.notify_all();
  }
  // Atomic because the loader thread writes these while the test reads them without taking the
  // mutex.
  std::atomic<bool> home_started{false};
  std::atomic<int> root_listings{0};

 private:
  static ui::FolderItem Item(ui::FolderItemId id, const char16_t* name) {
    ui::FolderItem item;
    item.id = std::move(id);
    item.display_name = name;
    // Marks each item as expandable, so the tree offers to expand it and asks for its children.
    item.flags = ui::kFolderNodeExpandable;
    return item;
  }
  std::mutex mutex_;
  std::condition_variable open_;
  bool gate_open_ = false;
};

// Collapsing a folder whose load still waits drops that load; expanding it again asks anew.
TEST_F(FolderTreeDialogTest, CollapsingBeforeChildrenArriveCancelsTheWaitingLoad) {
  // Shared, so the test can work the gate and read the counters while the tree's root uses the
  // same provider.
  auto provider = std::make_shared<GatedProvider>();
  ui::FolderTreeDialog dialog(ui::ChooserTarget{}, nullptr, path_);
  dialog.SetRoot(ui::FolderNode::CreateRoot(provider));
  user::Script(user::Expect().Title(u"Browse for folder").Call([&](HWND window) {
    HWND tree = GetDlgItem(window, ui::kFolderTreeControl);
    HTREEITEM desktop = WaitForChild(tree, nullptr, u"Desktop");
    ASSERT_NE(desktop, nullptr);
    HTREEITEM home = WaitForChild(tree, desktop, u"home");
    HTREEITEM root = WaitForChild(tree, desktop, u"root");
    ASSERT_TRUE(home && root);
    TreeView_Expand(tree, home, TVE_EXPAND);
    const ULONGLONG deadline = GetTickCount64() + 10000;
    // Pumps messages rather than sleeping, so the dialog keeps working while the loader thread
    // gets to the gate.
    while (!provider->home_started && GetTickCount64() < deadline)
      Pump(10);
    ASSERT_TRUE(provider->home_started) << "the loader is inside the home listing";
    // While the loader is busy, root's load waits in the queue; collapsing drops it.
    TreeView_Expand(tree, root, TVE_EXPAND);
    EXPECT_EQ(ChildLabels(tree, root), (std::vector<std::u16string>{u"Loading..."}));
    // The user collapses it (a collapse by message tells the parent nothing).
    TreeView_SelectItem(tree, root);
    // The left arrow acts on the selected item, which is why root is selected first.
    SendMessageW(tree, WM_KEYDOWN, VK_LEFT, 0);
    // Opened only after the collapse. Opened earlier, the loader could finish "home" and start on
    // root's load before it was dropped.
    provider->Open();
    ASSERT_NE(WaitForChild(tree, home, u"x"), nullptr);
    // "x" shows that the loader is past the gate; the extra time would let a root load still in
    // the queue run and be counted, so the 0 below means something.
    Pump(100);
    EXPECT_EQ(provider->root_listings, 0);
    // The placeholder stays behind, so the folder can still be expanded again.
    EXPECT_EQ(ChildLabels(tree, root), (std::vector<std::u16string>{u"Loading..."}));
    // Expanded again by the user, it is asked for once more.
    SendMessageW(tree, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_NE(WaitForChild(tree, root, u"y"), nullptr);
    // Exactly one listing: the dropped load did not come back alongside the new one.
    EXPECT_EQ(provider->root_listings, 1);
    Click(window, IDCANCEL);
  }));
  const INT_PTR result =
      DialogBoxParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(ui::kFolderTreeTemplate), nullptr,
                      dialog.GetDialogProc(), reinterpret_cast<LPARAM>(&dialog));
  // Releases a loader still at the gate if the callback stopped before its own Open().
  provider->Open();
  EXPECT_EQ(result, 0);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(5000, &error)) << error;
}

}  // namespace
