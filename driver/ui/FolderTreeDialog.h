// The folder tree dialog: a print server's folders (or, with a filter, its files) through the
// engine running there, or this computer's. Sub-folders are listed on a loader thread, so a
// slow share or server does not freeze the dialog; an item shows "Loading..." until its
// children arrive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/Window.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/FolderBrowser.h"

namespace ui {

inline constexpr WORD kFolderTreeTemplate = 177;
inline constexpr int kFolderTreeControl = 1174;
inline constexpr int kMakeNewFolderButton = 1155;
// Private messages: the loader takes the next request from the tree (the answer), hands a
// finished one back, and the tree tells the dialog whether the selection can be chosen.
inline constexpr UINT kTakeLoadRequest = WM_USER + 123;
inline constexpr UINT kLoadDelivered = WM_USER + 124;
inline constexpr UINT kSelectionChoosable = WM_USER + 125;

struct LoaderShared;
struct FolderItemData;
struct FolderLoadRequest;

// The subclassed tree control: owns the items' records, the queue of loads and the loader.
class FolderTree : public Prn::Window {
 public:
  explicit FolderTree(bool file_mode) : file_mode_(file_mode) {}
  ~FolderTree() override;

  // Subclasses `tree` and starts listing under `root` (whose reference it takes).
  bool Start(HWND tree, FolderNode* root);
  // The selected item's node when it can be chosen (see CanChoose), else null.
  FolderNode* ChosenNode();
  // A new folder under the selected item, in label edit; false when none was made.
  bool MakeNewFolder();

  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;

 private:
  FolderItemData* DataOf(HTREEITEM item);
  bool CanChoose(FolderItemData* data);
  void RequestChildren(HTREEITEM item, FolderItemData* data);
  void Deliver(FolderLoadRequest* request);
  LRESULT OnNotify(NMHDR* header);
  void DrawIcon(NMTVCUSTOMDRAW* draw);
  void Shutdown();

  bool file_mode_;
  bool not_editing_ = true;
  std::shared_ptr<LoaderShared> loader_;
  HANDLE thread_ = nullptr;
  std::vector<FolderLoadRequest*> pending_;  // the front is served first
  std::vector<FolderItemData*> items_;
  HIMAGELIST images_ = nullptr;
  FolderNode* root_ = nullptr;
  HTREEITEM made_ = nullptr;
  bool shut_down_ = false;
};

class FolderTreeDialog : public TSL::Dialog {
 public:
  // `path` receives the chosen path (260 characters); `filter` (":"-separated extensions)
  // selects files instead of folders.
  FolderTreeDialog(const ChooserTarget& target, const char16_t* filter, char16_t* path);
  ~FolderTreeDialog() override;

  // The tree's root, in place of a browser over the target's server (the dialog takes the
  // reference); for tests.
  void SetRoot(FolderNode* root);

  void OnInitDialog() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) override;
  void Localize() override;

 private:
  struct Placed {
    int id;
    int horizontal, vertical;
    RECT rect;
  };
  void Resize(int width, int height);

  std::u16string server_;
  std::u16string filter_;
  bool has_filter_;
  char16_t* path_;
  FolderNode* root_ = nullptr;
  FolderTree tree_;
  bool ok_allowed_ = true;
  RECT client_{};
  std::vector<Placed> layout_;
};

// Runs the dialog modally over `owner`: 1 when a path was written to `path`, else 0.
int RunFolderTreeDialog(HWND owner,
                        const ChooserTarget& target,
                        const char16_t* filter,
                        char16_t* path);

}  // namespace ui
