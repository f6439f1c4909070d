// The tree view in a dialog driven by the scripted user (selection, expansion, label editing,
// custom draw, deletion) and image lists drawn onto a DC.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/user/CommCtrl.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "tests/platform/user/TemplateBuilder.h"
#include "tests/support/Testing.h"

namespace {

// Checks a tree view inside a modeless dialog, and the image lists that give it pictures. The
// fixture builds the dialog and a tree of two roots, the first with two children, and the dialog
// procedure writes the notifications it receives into a log shared through a global pointer. Tests
// act on the tree through the scripted user or by direct messages, then compare the log, the
// tree's state or the item rectangles. Two flags in the log steer the procedure's answers to label
// editing, so they have to be set before the edit begins.
constexpr int kTree = 100;

// Record and remote control in one: the vectors are written by TreeDialogProc, while the two flags
// are set by a test to choose its answers.
struct TreeLog {
  std::vector<UINT> codes;  // tree notifications except custom draw and focus
  std::vector<DWORD> draw_stages;
  bool refuse_edit = false;
  bool accept_label = true;
  std::vector<LPARAM> deleted;
};
// The dialog procedure finds the log through this pointer, so it has to be set before the dialog
// is created and stay valid until the dialog is destroyed.
TreeLog* g_log = nullptr;

// Answers the tree's notifications and logs them by kind, so that painting and deletion do not
// disturb the exact sequence compared in codes.
INT_PTR TreeDialogProc(HWND dlg, UINT msg, WPARAM, LPARAM lparam) {
  if (msg == WM_INITDIALOG)
    return TRUE;
  if (msg == WM_COMMAND)
    return TRUE;  // the script's Cancel ends the dialog below
  if (msg != WM_NOTIFY)
    return FALSE;
  auto* hdr = reinterpret_cast<NMHDR*>(lparam);
  if (hdr->idFrom != kTree)
    return FALSE;
  LRESULT result = 0;
  switch (hdr->code) {
    case NM_CUSTOMDRAW: {
      auto* cd = reinterpret_cast<NMTVCUSTOMDRAW*>(lparam);
      g_log->draw_stages.push_back(cd->nmcd.dwDrawStage);
      // The answer to the first stage asks for a notification per item; without it,
      // CDDS_ITEMPREPAINT would never arrive. The item with param 2, "Child A1", then gets red
      // text through the struct itself.
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
        result = CDRF_NOTIFYITEMDRAW;
      else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.lItemlParam == 2)
        cd->clrText = RGB(200, 0, 0);
      break;
    }
    // Focus changes are left out because they depend on window activation rather than on the steps
    // under test.
    case NM_SETFOCUS:
    case NM_KILLFOCUS:
      break;
    case TVN_BEGINLABELEDITW:
      g_log->codes.push_back(hdr->code);
      // The two label notifications read the answer in opposite ways: nonzero here forbids the
      // edit, while nonzero at the end accepts the new text.
      result = g_log->refuse_edit;
      break;
    case TVN_ENDLABELEDITW:
      g_log->codes.push_back(hdr->code);
      result = g_log->accept_label;
      break;
    case TVN_DELETEITEMW:
      // For a deletion the item's data is in itemOld; the param is kept because the handle is
      // about to become invalid.
      g_log->deleted.push_back(reinterpret_cast<NMTREEVIEWW*>(lparam)->itemOld.lParam);
      break;
    default:
      g_log->codes.push_back(hdr->code);
  }
  SetWindowLongPtrW(dlg, DWLP_MSGRESULT, result);
  return TRUE;
}

// Appends an item as the last child of the parent and returns its handle, or null when the parent
// is refused. Image 0 is shown normally and image 1 when selected, matching the two pictures of
// TwoImages.
HTREEITEM Add(HWND tree, HTREEITEM parent, const char16_t* text, LPARAM param) {
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  insert.item.pszText = const_cast<LPWSTR>(text);
  insert.item.lParam = param;
  insert.item.iImage = 0;
  insert.item.iSelectedImage = 1;
  return TreeView_InsertItem(tree, &insert);
}

// Reads the label back from the control, so a test sees what the tree stored rather than what was
// sent.
std::u16string Label(HWND tree, HTREEITEM item) {
  WCHAR buffer[64] = {};
  TVITEMW tv{};
  tv.mask = TVIF_TEXT | TVIF_HANDLE;
  tv.hItem = item;
  tv.pszText = buffer;
  tv.cchTextMax = 64;
  TreeView_GetItem(tree, &tv);
  return buffer;
}

// Builds the list used by the fixture and the image list test. The caller owns the result and has
// to destroy it.
HIMAGELIST TwoImages() {
  // A strip of two 16x16 images: blue, then green; the mask makes each one's border clear.
  std::vector<uint32_t> color(size_t{32} * 16), mask(size_t{32} * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      color[static_cast<size_t>(y) * 32 + x] = x < 16 ? 0x0000FF : 0x00C000;
      // Columns 0, 15, 16 and 31 and rows 0 and 15 are edges. White in the mask means transparent,
      // so each picture keeps a 14x14 core.
      bool edge = x % 16 == 0 || x % 16 == 15 || y == 0 || y == 15;
      mask[static_cast<size_t>(y) * 32 + x] = edge ? 0xFFFFFF : 0;
    }
  HBITMAP image = CreateBitmap(32, 16, 1, 32, color.data());
  HBITMAP mask_bitmap = CreateBitmap(32, 16, 1, 32, mask.data());
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2);
  // The returned index is that of the first image added; the 32 pixel wide strip is cut into two
  // images of 16.
  EXPECT_EQ(ImageList_Add(list, image, mask_bitmap), 0);
  // The list holds its own copy of the pixels, so the source bitmaps can go at once.
  DeleteObject(image);
  DeleteObject(mask_bitmap);
  return list;
}

// Uses the older, non-extended layout of the builder, so that format is exercised here as well.
std::vector<BYTE> TreeTemplate() {
  TemplateBuilder b(false, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, 160, 120, u"Folders");
  b.Item(kTree, 0, u"SysTreeView32",
         WS_TABSTOP | WS_BORDER | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS |
             TVS_SHOWSELALWAYS,
         7, 7, 146, 86, u"")
      .Item(IDOK, 0x80, u"", WS_TABSTOP | BS_DEFPUSHBUTTON, 49, 99, 50, 14, u"OK")
      .Item(IDCANCEL, 0x80, u"", WS_TABSTOP, 103, 99, 50, 14, u"Cancel");
  return b.bytes();
}

class TreeViewTest : public ::testing::Test {
 protected:
  // Order matters: the log pointer is set before the dialog exists, and the image list is attached
  // before the items are added. Nothing is expanded, so a test starts with two visible rows.
  void SetUp() override {
    user::ResetScript();
    g_log = &log_;
    bytes_ = TreeTemplate();
    dlg_ = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()),
                                      nullptr, TreeDialogProc, 0);
    ASSERT_NE(dlg_, nullptr);
    tree_ = GetDlgItem(dlg_, kTree);
    images_ = TwoImages();
    TreeView_SetImageList(tree_, images_, TVSIL_NORMAL);
    a_ = Add(tree_, TVI_ROOT, u"Root A", 1);
    a1_ = Add(tree_, a_, u"Child A1", 2);
    a2_ = Add(tree_, a_, u"Child A2", 3);
    b_ = Add(tree_, TVI_ROOT, u"Root B", 4);
  }
  // The dialog goes first, while the log is still reachable for notifications sent during
  // destruction. The tree does not own the image list, so it is destroyed separately afterwards.
  void TearDown() override {
    DestroyWindow(dlg_);
    ImageList_Destroy(images_);
    g_log = nullptr;
  }

  TreeLog log_;
  std::vector<BYTE> bytes_;
  HWND dlg_ = nullptr;
  HWND tree_ = nullptr;
  HIMAGELIST images_ = nullptr;
  HTREEITEM a_ = nullptr, a1_ = nullptr, a2_ = nullptr, b_ = nullptr;
};

TEST_F(TreeViewTest, ScriptedUserSelectsExpandsAndRenames) {
  EXPECT_EQ(TreeView_GetCount(tree_), 4u);
  EXPECT_EQ(TreeView_GetChild(tree_, a_), a1_);
  EXPECT_EQ(TreeView_GetNextSibling(tree_, a1_), a2_);
  EXPECT_EQ(TreeView_GetParent(tree_, a2_), a_);
  EXPECT_EQ(TreeView_GetRoot(tree_), a_);
  // Collapsed: the children are not shown.
  EXPECT_EQ(TreeView_GetNextItem(tree_, a_, TVGN_NEXTVISIBLE), b_);

  // The script is queued while the dialog is still hidden, so nothing runs until ShowWindow is
  // called below.
  user::Script(user::Expect()
                   .Call([](HWND) {})
                   .SelectText(kTree, u"Child A2")  // shows it first: A expands once
                   .SetText(kTree, u"Renamed")
                   .Select(kTree, 0));  // the top row: Root A
  // The modeless dialog takes its script when shown.
  ShowWindow(dlg_, SW_SHOW);
  // In order: A expands because its child was hidden, the selection moves and the click follows;
  // the label edit begins and ends; then the selection moves to Root A with its click. Selecting
  // the top row causes no further expansion.
  EXPECT_EQ(log_.codes,
            (std::vector<UINT>{TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDEDW, TVN_SELCHANGINGW,
                               TVN_SELCHANGEDW, NM_CLICK, TVN_BEGINLABELEDITW, TVN_ENDLABELEDITW,
                               TVN_SELCHANGINGW, TVN_SELCHANGEDW, NM_CLICK}));
  EXPECT_EQ(Label(tree_, a2_), u"Renamed");
  EXPECT_EQ(TreeView_GetSelection(tree_), a_);
  EXPECT_EQ(SendMessageW(tree_, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a_), TVIS_EXPANDED),
            static_cast<LRESULT>(TVIS_EXPANDED));

  // A second expansion by a call is silent; the user's button click is not.
  log_.codes.clear();
  TreeView_Expand(tree_, a_, TVE_COLLAPSE);
  TreeView_Expand(tree_, a_, TVE_EXPAND);
  EXPECT_TRUE(log_.codes.empty());

  // A refused edit opens no editor; a refused label keeps the old text.
  log_.refuse_edit = true;
  // The procedure answers TVN_BEGINLABELEDITW with nonzero, so the call returns null instead of an
  // edit window.
  EXPECT_EQ(TreeView_EditLabel(tree_, a1_), nullptr);
  log_.refuse_edit = false;
  log_.accept_label = false;
  HWND edit = TreeView_EditLabel(tree_, a1_);
  ASSERT_NE(edit, nullptr);
  SetWindowTextW(edit, u"Nope");
  // FALSE asks to keep the text rather than cancel, so the edit's text is offered to the dialog.
  // The refusal comes from accept_label, and the editor is gone all the same.
  EXPECT_TRUE(TreeView_EndEditLabelNow(tree_, FALSE));
  EXPECT_EQ(Label(tree_, a1_), u"Child A1");
  EXPECT_FALSE(IsWindow(edit));
}

TEST_F(TreeViewTest, CustomDrawStagesAndSnapshot) {
  // With A expanded all four items are on show, which gives the four item stages counted below.
  TreeView_Expand(tree_, a_, TVE_EXPAND);
  TreeView_SelectItem(tree_, a1_);
  tsl::testing::TempDir dir;
  // The snapshot makes the window paint, and with that the custom draw notifications are sent.
  ASSERT_TRUE(user::SnapshotWindow(dlg_, dir.File("tree.png")));
  ASSERT_FALSE(log_.draw_stages.empty());
  EXPECT_EQ(log_.draw_stages.front(), CDDS_PREPAINT);
  EXPECT_EQ(std::count(log_.draw_stages.begin(), log_.draw_stages.end(), CDDS_ITEMPREPAINT), 4);
}

TEST_F(TreeViewTest, DeletingAnItemDeletesItsChildrenAndChecksHandles) {
  TreeView_SelectItem(tree_, a2_);
  EXPECT_TRUE(TreeView_DeleteItem(tree_, a_));
  // Children go before their parent, the last one first: A2 has param 3, A1 has 2 and A has 1.
  EXPECT_EQ(log_.deleted, (std::vector<LPARAM>{3, 2, 1}));
  EXPECT_EQ(TreeView_GetCount(tree_), 1u);
  // The selected item was A2, inside the deleted branch. The selection becomes empty and does not
  // move to Root B.
  EXPECT_EQ(TreeView_GetSelection(tree_), nullptr);
  // Stale and foreign handles are refused.
  EXPECT_FALSE(TreeView_DeleteItem(tree_, a1_));
  EXPECT_EQ(Add(tree_, a_, u"orphan", 9), nullptr);
  TVITEMW tv{};
  tv.mask = TVIF_PARAM | TVIF_HANDLE;
  // The address of a live local variable is no item, so the tree has to check a handle against its
  // own items before using it.
  tv.hItem = reinterpret_cast<HTREEITEM>(&tv);
  EXPECT_FALSE(TreeView_GetItem(tree_, &tv));
  EXPECT_TRUE(TreeView_DeleteAllItems(tree_));
  EXPECT_EQ(TreeView_GetCount(tree_), 0u);
}

TEST(ImageLists, AddsStripsDrawsWithTheMaskAndRefusesBadInput) {
  HIMAGELIST list = TwoImages();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP target = CreateBitmap(40, 20, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  // A known background, so that a pixel left alone by the mask can be told from a drawn one.
  RECT all{0, 0, 40, 20};
  FillRect(dc, &all, GetSysColorBrush(COLOR_WINDOW));
  // Image 1 drawn at (2, 2) covers 2 to 17 both ways. Target pixel (10, 10) is image pixel (8, 8),
  // inside the core; (2, 2) is image pixel (0, 0), on the masked edge.
  ASSERT_TRUE(ImageList_Draw(list, 1, dc, 2, 2, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(dc, 10, 10), RGB(0, 0xC0, 0));          // inside: green
  EXPECT_EQ(GetPixel(dc, 2, 2), GetSysColor(COLOR_WINDOW));  // the masked border stays
  // An icon replaces an image; an icon token draws as a frame.
  EXPECT_EQ(ImageList_ReplaceIcon(list, 0, LoadIconW(nullptr, IDI_APPLICATION)), 0);
  // The new icon gets index 2, making three images. Index 3 is therefore the first one past the
  // end.
  EXPECT_EQ(ImageList_AddIcon(list, LoadIconW(nullptr, IDI_WARNING)), 2);
  EXPECT_FALSE(ImageList_Draw(list, 3, dc, 0, 0, ILD_NORMAL));
  EXPECT_FALSE(ImageList_Draw(list, -1, dc, 0, 0, ILD_NORMAL));
  HBITMAP small = CreateBitmap(8, 8, 1, 32, nullptr);
  // At 8 pixels wide the bitmap does not hold a single 16 pixel image, so nothing is added.
  EXPECT_EQ(ImageList_Add(list, small, nullptr), -1);
  // The index -1 removes all images, not one.
  EXPECT_TRUE(ImageList_Remove(list, -1));
  EXPECT_EQ(ImageList_GetImageCount(list), 0);
  DeleteObject(small);
  // The bitmap has to be taken out of the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
  EXPECT_TRUE(ImageList_Destroy(list));
  // The handle is no longer known after the first call, and a second destroy reports failure.
  EXPECT_FALSE(ImageList_Destroy(list));
  EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR32, 1, 1), nullptr);
  EXPECT_EQ(ImageList_Create(16, 100000, ILC_COLOR32, 1, 1), nullptr);
}

}  // namespace

TEST_F(TreeViewTest, ItemHeightIsSetAndReset) {
  // TVM_GETITEMRECT takes the item handle in the first bytes of the RECT and then overwrites them
  // with the result, so the handle has to be written again before the second query.
  RECT row{};
  *reinterpret_cast<HTREEITEM*>(&row) = b_;
  ASSERT_TRUE(SendMessageW(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
  const LONG natural = row.bottom - row.top;
  // The message returns the previous height, which has to equal the row height just measured.
  EXPECT_EQ(SendMessageW(tree_, TVM_SETITEMHEIGHT, 31, 0), natural);
  EXPECT_EQ(SendMessageW(tree_, TVM_GETITEMHEIGHT, 0, 0), 32);  // odd heights become even
  *reinterpret_cast<HTREEITEM*>(&row) = b_;
  ASSERT_TRUE(SendMessageW(tree_, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
  EXPECT_EQ(row.bottom - row.top, 32);
  EXPECT_EQ(row.top, 32);  // the second visible row
  // A height of -1 brings back the default height, undoing the 32 set before.
  SendMessageW(tree_, TVM_SETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(SendMessageW(tree_, TVM_GETITEMHEIGHT, 0, 0), natural);
}

// A long list scrolls: an item far below the view is brought into it, takes a click there,
// and the keyboard keeps the selection in view; a collapse shows the top again.
TEST_F(TreeViewTest, ItemsBelowTheViewScrollIntoViewAndTakeClicks) {
  // Ends up as the last of 2500 children of Root B, the item farthest from the top.
  HTREEITEM last = nullptr;
  for (int i = 0; i < 2500; ++i)  // more rows than 32767 pixels hold
    last = Add(tree_, b_, u"folder", 100 + i);
  RECT client{};
  GetClientRect(tree_, &client);
  // Tells whether the item's label lies vertically inside the client area. A failing message, as
  // for an item under a collapsed parent, counts as not shown.
  auto shown = [&](HTREEITEM item) {
    RECT rect{};
    *reinterpret_cast<HTREEITEM*>(&rect) = item;
    return SendMessageW(tree_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rect)) &&
           rect.top >= 0 && rect.bottom <= client.bottom;
  };
  // Root B is still collapsed at this point, so the tree has to expand it as well as scroll.
  EXPECT_TRUE(SendMessageW(tree_, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(last)));
  EXPECT_TRUE(shown(last));
  EXPECT_FALSE(shown(a_));
  EXPECT_NE(TreeView_GetNextItem(tree_, nullptr, TVGN_FIRSTVISIBLE), a_);
  user::ClickTreeLabel(tree_, last);
  EXPECT_EQ(TreeView_GetSelection(tree_), last);

  // Up from the top row of the view scrolls by one row.
  HTREEITEM top = TreeView_GetNextItem(tree_, nullptr, TVGN_FIRSTVISIBLE);
  // Selecting the top row leaves the view where it is, so the key press below has to scroll by
  // itself.
  TreeView_SelectItem(tree_, top);
  SendMessageW(tree_, WM_KEYDOWN, VK_UP, 0);
  HTREEITEM above = TreeView_GetNextItem(tree_, top, TVGN_PREVIOUSVISIBLE);
  EXPECT_EQ(TreeView_GetSelection(tree_), above);
  EXPECT_EQ(TreeView_GetNextItem(tree_, nullptr, TVGN_FIRSTVISIBLE), above);
  TVHITTESTINFO hit{};
  // One pixel below the top edge lies in the first row shown. The hit test has to take the scroll
  // position into account, or it would name an item near the start of the list.
  hit.pt = {client.right / 2, 1};
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(
                SendMessageW(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))),
            above);

  // After the collapse just two rows are left, fewer than the view holds, so the scroll position
  // has to go back to the start.
  TreeView_Expand(tree_, b_, TVE_COLLAPSE);
  EXPECT_EQ(TreeView_GetNextItem(tree_, nullptr, TVGN_FIRSTVISIBLE), a_);
  EXPECT_TRUE(shown(b_));
}
