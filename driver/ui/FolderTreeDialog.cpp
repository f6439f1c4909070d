/*
 * Shows a lazily loaded folder tree in a modal dialog and writes the chosen item's path to the
 * caller's buffer. Expanding an item queues a request on the user-interface thread; the loader
 * thread takes it with a sent message, lists the children and sends the request back, so only the
 * window's own thread touches the queue, the records and the control. Closing the tree sets a stop
 * flag, wakes the loader and keeps answering its messages until it ends or the wait runs out.
 * Selection changes and label edits are reported to the dialog, which enables its buttons
 * accordingly. Control positions are computed from those recorded at start.
 */
#include "driver/ui/FolderTreeDialog.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/shared/dialog/Helpers.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "platform/gdi/Gdi.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/user/CommCtrl.h"
#include "platform/win/Handle.h"

namespace ui {

// What the loader thread shares with the tree; it outlives the tree when a close gives up
// waiting.
struct LoaderShared {
  // Set before the event is signalled, so a loader woken by that signal finds it true and ends.
  std::atomic<bool> stop{false};
  // An auto-reset event: several signals may merge into one wake-up, so the loader has to empty
  // the queue each time it wakes.
  HANDLE event = nullptr;
  HWND tree = nullptr;
};

// One record per tree item, stored as the item's lParam. It owns one reference to its node and
// stays in the tree's list until shutdown, which keeps the node alive for requests that merely
// borrow it. The "Loading..." item has no record: its lParam is 0.
struct FolderItemData {
  FolderNode* node;
  int flags;
  // A combination of kRequested and kMadeUnder.
  int state;
  // 0 for no, 1 for yes, or kUntested until CanChoose first needs the answer.
  int writable;
};

// Owned by one side at a time: the queue, then the loader once it has taken it, then Deliver. The
// node is borrowed from the item's record, while each entry in children holds a reference that
// either passes to a new record or is released by FreeRequest.
struct FolderLoadRequest {
  FolderNode* node;
  HTREEITEM item;
  std::vector<FolderNode*> children;
};

namespace {

// Stays set after the children arrive, so expanding the item again does not list it twice; it is
// cleared when a waiting request is dropped.
constexpr int kRequested = 1;
constexpr int kMadeUnder = 2;
// A value of the writable field, not a state bit, although it equals kMadeUnder.
constexpr int kUntested = 2;
constexpr int kItemHeight = 20;
constexpr int32_t kPathChars = 260;
constexpr WPARAM kKeyF2 = 0x71;
constexpr int kIconSide = 16;
// Distance from the icon's left edge to the label: the 16 pixels of the icon and 3 of space.
constexpr int kIconGap = 19;
// How long a close waits for the loader to finish the exchange it is in.
constexpr DWORD kLoaderExitWait = 30000;

// Sleeps until signalled, then serves requests until the tree answers 0. A request queued after
// that 0 signals the event again, so it is not missed.
DWORD LoaderMain(LPVOID parameter) {
  // The parameter is a heap-allocated shared_ptr that belongs to this thread. It keeps the shared
  // block valid even if the tree is destroyed first.
  std::unique_ptr<std::shared_ptr<LoaderShared>> holder(
      static_cast<std::shared_ptr<LoaderShared>*>(parameter));
  LoaderShared& shared = **holder;
  for (;;) {
    WaitForSingleObject(shared.event, INFINITE);
    if (shared.stop)
      return 0;
    // Newest first: the tree hands over the front of its queue until it is empty.
    while (!shared.stop) {
      auto* request =
          reinterpret_cast<FolderLoadRequest*>(SendMessageW(shared.tree, kTakeLoadRequest, 0, 0));
      if (!request)
        break;
      // The listing happens here, outside the window's thread, and may take long on a slow server.
      // A failed listing gives null at once, so the request goes back with no children and the
      // placeholder is still removed.
      for (FolderNode* child = request->node->NextChild(true); child;
           child = request->node->NextChild(false)) {
        // Stored before the stop test, so a child fetched just as the tree closes is released with
        // the request.
        request->children.push_back(child);
        if (shared.stop)
          break;
      }
      SendMessageW(shared.tree, kLoadDelivered, 0, reinterpret_cast<LPARAM>(request));
    }
  }
}

void FreeRequest(FolderLoadRequest* request) {
  for (FolderNode* child : request->children)
    child->Release();
  delete request;
}

// An ARGB copy of an image, 16 x 16, with every pixel's alpha halved when `faded`.
void DrawNodeIcon(HDC dc, int x, int y, GpImage* icon, bool faded) {
  // The bitmap below uses this buffer as its own pixel memory (a stride of 64 bytes), so the
  // buffer must outlive it. In return, the loop can change alpha directly in the vector.
  std::vector<uint32_t> pixels(size_t{kIconSide} * kIconSide, 0);
  GpBitmap* copy = nullptr;
  if (GdipCreateBitmapFromScan0(kIconSide, kIconSide, kIconSide * 4, PixelFormat32bppARGB,
                                reinterpret_cast<BYTE*>(pixels.data()), &copy) != Ok)
    return;
  GpGraphics* into = nullptr;
  if (GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(copy), &into) == Ok) {
    GdipDrawImageRect(into, icon, 0, 0, kIconSide, kIconSide);
    GdipDeleteGraphics(into);
  }
  // The format is not premultiplied, so alpha alone changes: an opaque 255 becomes 127 and the
  // colour bits stay as they are.
  if (faded) {
    for (uint32_t& pixel : pixels)
      pixel = (pixel & 0x00FFFFFFu) | (((pixel >> 24) / 2) << 24);
  }
  // Into a memory bitmap over the window colour first, then onto the tree in one copy.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kIconSide, kIconSide);
  HGDIOBJ old = SelectObject(memory, bitmap);
  RECT square{0, 0, kIconSide, kIconSide};
  // A new compatible bitmap has undefined contents, and the icon is blended over what is there, so
  // the background has to be painted first.
  FillRect(memory, &square, GetSysColorBrush(COLOR_WINDOW));
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(memory, &graphics) == Ok) {
    GdipDrawImageRect(graphics, reinterpret_cast<GpImage*>(copy), 0, 0, kIconSide, kIconSide);
    GdipDeleteGraphics(graphics);
  }
  BitBlt(dc, x, y, kIconSide, kIconSide, memory, 0, 0, SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  GdipDisposeImage(reinterpret_cast<GpImage*>(copy));
}

}  // namespace

// The tree.

FolderTree::~FolderTree() {
  Shutdown();
}

// root_ is stored before the checks so that Shutdown releases the caller's reference even when
// attaching fails. The result is false without a loader thread, as nothing would then answer the
// requests.
bool FolderTree::Start(HWND tree, FolderNode* root) {
  root_ = root;
  if (!root_ || !AttachToWindow(tree))
    return false;
  // The list stays empty; it makes the control reserve room left of each label, where DrawIcon
  // paints.
  images_ = ImageList_Create(kIconSide, kIconSide, ILC_COLOR4, 1, 0);
  TreeView_SetImageList(tree, images_, TVSIL_NORMAL);
  SendMessageW(tree, TVM_SETITEMHEIGHT, kItemHeight, 0);
  loader_ = std::make_shared<LoaderShared>();
  loader_->tree = tree;
  loader_->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (loader_->event) {
    DWORD id = 0;
    // The thread gets its own shared_ptr copy. If the thread cannot be created, nobody else would
    // free it, hence the delete below.
    auto* parameter = new std::shared_ptr<LoaderShared>(loader_);
    thread_ = CreateThread(nullptr, 0, LoaderMain, parameter, 0, &id);
    if (!thread_)
      delete parameter;
  }
  TreeView_Expand(tree, TVI_ROOT, TVE_COLLAPSE);
  auto* data = new FolderItemData{root_, 0, 0, 0};
  // The root's record needs its own reference beside the one held by root_, since Shutdown
  // releases both.
  root_->AddRef();
  items_.push_back(data);
  RequestChildren(TVI_ROOT, data);
  return thread_ != nullptr;
}

FolderItemData* FolderTree::DataOf(HTREEITEM item) {
  if (!item)
    return nullptr;
  TVITEMW tv{};
  tv.mask = TVIF_HANDLE | TVIF_PARAM;
  tv.hItem = item;
  if (!TreeView_GetItem(window_, &tv))
    return nullptr;
  return reinterpret_cast<FolderItemData*>(tv.lParam);
}

// In file mode the filter flag decides. Otherwise the folder is tested for writability once,
// through GetPath with length 0, and the answer is kept in the record. DrawIcon asks too, so for
// an item with an icon the test usually runs on its first paint, on the user-interface thread.
bool FolderTree::CanChoose(FolderItemData* data) {
  if (!data)
    return false;
  if (file_mode_)
    return (data->flags & kFolderNodeSelectableFile) != 0;
  if (data->writable == kUntested)
    data->writable = data->node->GetPath(nullptr, 0) ? 1 : 0;
  return data->writable == 1;
}

// Null while a label is being edited, so OK and a double click choose nothing until the name is
// settled. The returned node is borrowed: no reference is added.
FolderNode* FolderTree::ChosenNode() {
  if (!not_editing_ || !window_)
    return nullptr;
  FolderItemData* data = DataOf(TreeView_GetSelection(window_));
  return CanChoose(data) ? data->node : nullptr;
}

void FolderTree::RequestChildren(HTREEITEM item, FolderItemData* data) {
  data->state |= kRequested;
  // A child may already be there: the placeholder of a request that a collapse dropped, or a
  // folder just made. Then no second placeholder is added.
  if (!TreeView_GetChild(window_, item)) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = item;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
    insert.item.pszText = const_cast<LPWSTR>(u"Loading...");
    insert.item.cChildren = 0;
    insert.item.lParam = 0;
    TreeView_InsertItem(window_, &insert);
  }
  // Goes to the front, so what the user opened last is listed first: after expanding A and then B,
  // the loader takes B before A if neither was taken yet.
  pending_.insert(pending_.begin(), new FolderLoadRequest{data->node, item, {}});
  if (loader_ && loader_->event)
    SetEvent(loader_->event);
}

void FolderTree::Deliver(FolderLoadRequest* request) {
  // Reached while Shutdown serves the loader's messages: the tree is closing, so the children are
  // released instead of shown.
  if (loader_->stop) {
    FreeRequest(request);
    return;
  }
  // The placeholder is the child without a record (a folder made meanwhile has one).
  for (HTREEITEM child = TreeView_GetChild(window_, request->item); child;
       child = TreeView_GetNextSibling(window_, child)) {
    if (!DataOf(child)) {
      TreeView_DeleteItem(window_, child);
      break;
    }
  }
  std::vector<HTREEITEM> added;
  for (FolderNode* child : request->children) {
    // The record takes over the request's reference. It joins items_ before the insertion, so the
    // node is released at shutdown even if the control refuses the item.
    auto* data = new FolderItemData{child, child->Flags(), 0, kUntested};
    items_.push_back(data);
    TVINSERTSTRUCTW insert{};
    insert.hParent = request->item;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
    insert.item.pszText = const_cast<LPWSTR>(child->Name());
    insert.item.cChildren = (data->flags & kFolderNodeExpandable) ? 1 : 0;
    insert.item.lParam = reinterpret_cast<LPARAM>(data);
    added.push_back(TreeView_InsertItem(window_, &insert));
  }
  request->children.clear();  // the records hold the references now
  // Read before the request is deleted, since it is needed afterwards.
  const bool top = request->item == TVI_ROOT;
  delete request;
  // The top level opens at once: each of its items asks for its own children.
  if (top) {
    for (HTREEITEM item : added)
      if (item)
        TreeView_Expand(window_, item, TVE_EXPAND);
  }
}

bool FolderTree::MakeNewFolder() {
  HTREEITEM parent = TreeView_GetSelection(window_);
  FolderItemData* parent_data = DataOf(parent);
  if (!parent_data)
    return false;
  FolderNode* node = parent_data->node->NewFolder();
  if (!node)
    return false;
  auto* data = new FolderItemData{node, 0, 0, kUntested};
  items_.push_back(data);
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  // Sorted among its siblings by name, unlike listed children, which keep the order in which they
  // arrive.
  insert.hInsertAfter = TVI_SORT;
  insert.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
  insert.item.pszText = const_cast<LPWSTR>(node->Name());
  insert.item.cChildren = 0;
  insert.item.lParam = reinterpret_cast<LPARAM>(data);
  HTREEITEM item = TreeView_InsertItem(window_, &insert);
  if (!item)
    return false;
  parent_data->state |= kMadeUnder;
  // The parent may have been inserted with no children and so without an expand button; it now has
  // one child to show.
  TVITEMW tv{};
  tv.mask = TVIF_HANDLE | TVIF_CHILDREN;
  tv.hItem = parent;
  tv.cChildren = 1;
  TreeView_SetItem(window_, &tv);
  made_ = item;
  SendMessageW(window_, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  // The control must have the focus before label editing can start.
  SetFocus(window_);
  TreeView_EditLabel(window_, item);
  return true;
}

void FolderTree::DrawIcon(NMTVCUSTOMDRAW* draw) {
  auto item = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
  auto* data = reinterpret_cast<FolderItemData*>(draw->nmcd.lItemlParam);
  GpImage* icon = data ? data->node->Icon() : nullptr;
  RECT label{};
  if (!icon || !TreeView_GetItemRect(window_, item, &label, TRUE))
    return;
  // Items that cannot be chosen get the faded icon, so the test behind CanChoose also decides how
  // an item looks.
  DrawNodeIcon(draw->nmcd.hdc, label.left - kIconGap, label.top, icon, !CanChoose(data));
}

LRESULT FolderTree::OnNotify(NMHDR* header) {
  switch (header->code) {
    case TVN_ITEMEXPANDINGW: {
      auto* view = reinterpret_cast<NMTREEVIEWW*>(header);
      auto* data = reinterpret_cast<FolderItemData*>(view->itemNew.lParam);
      if (!data || (data->state & kMadeUnder))
        return 0;
      if (view->action & TVE_EXPAND) {
        if (!(data->state & kRequested))
          RequestChildren(view->itemNew.hItem, data);
      } else if (view->action & TVE_COLLAPSE) {
        // A load still waiting is dropped; one the loader took already is not affected.
        for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
          if ((*it)->item == view->itemNew.hItem) {
            FreeRequest(*it);
            // A reverse iterator's base lies one past its element: for index 2, it.base() is index
            // 3 and std::next(it).base() is index 2, the one to erase.
            pending_.erase(std::next(it).base());
            // Cleared so that the next expansion queues the load again; the placeholder stays in
            // the tree meanwhile.
            data->state &= ~kRequested;
            break;
          }
        }
      }
      return 0;
    }
    case TVN_SELCHANGEDW: {
      const bool choosable = ChosenNode() != nullptr;
      SendMessageW(GetParent(window_), kSelectionChoosable, 0, choosable ? 1 : 0);
      return 0;
    }
    case NM_CUSTOMDRAW: {
      auto* draw = reinterpret_cast<NMTVCUSTOMDRAW*>(header);
      // Custom draw has to be asked for stage by stage: the whole control, then each item, then
      // after each item. The icon is painted last so that the control's own drawing does not cover
      // it.
      if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYITEMDRAW;
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
        return CDRF_NOTIFYPOSTPAINT;
      if (draw->nmcd.dwDrawStage == CDDS_ITEMPOSTPAINT)
        DrawIcon(draw);
      return CDRF_DODEFAULT;
    }
    case TVN_BEGINLABELEDITW:
      not_editing_ = false;
      return 0;
    case TVN_ENDLABELEDITW: {
      not_editing_ = true;
      auto* info = reinterpret_cast<NMTVDISPINFOW*>(header);
      HTREEITEM item = info->item.hItem;
      auto* data = reinterpret_cast<FolderItemData*>(info->item.lParam);
      bool accepted = false;
      // The text is null when the user cancels the edit; the folder then keeps the name it was
      // created with.
      if (info->item.pszText && data) {
        if (data->node->Rename(info->item.pszText)) {
          accepted = true;
        } else {
          MessageBoxW(GetParent(window_), u"Could not create folder", nullptr, MB_ICONERROR);
          SetFocus(window_);
          TreeView_EditLabel(window_, item);
        }
      }
      TreeView_SelectItem(window_, item);
      SendMessageW(GetParent(window_), kSelectionChoosable, 0, ChosenNode() ? 1 : 0);
      // A refused name is not shown: the label keeps the folder's real name.
      return accepted ? TRUE : FALSE;
    }
    case NM_DBLCLK:
      // Posted, so this notification returns before the dialog can close. The high word of IDOK is
      // 0, which equals BN_CLICKED, so OnCommand treats it as a press of OK.
      if (ChosenNode())
        PostMessageW(GetParent(window_), WM_COMMAND, IDOK, 0);
      return 0;
    default:
      return 0;
  }
}

bool FolderTree::HandleMessage(HWND, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    // Runs on the tree's thread because the loader sends the message, so pending_ needs no lock.
    // Taking a request removes it from the queue, and from then on a collapse cannot drop it.
    case kTakeLoadRequest:
      if (pending_.empty() || !loader_ || loader_->stop) {
        *result = 0;
      } else {
        *result = reinterpret_cast<LRESULT>(pending_.front());
        pending_.erase(pending_.begin());
      }
      return true;
    case kLoadDelivered:
      if (lparam)
        Deliver(reinterpret_cast<FolderLoadRequest*>(lparam));
      *result = 0;
      return true;
    case WM_NOTIFY + Prn::kReflectBase:
      if (!lparam)
        return false;
      *result = OnNotify(reinterpret_cast<NMHDR*>(lparam));
      return true;
    case WM_KEYDOWN:
      // F2 edits the selected label; every other key is the control's own.
      if (wparam != kKeyF2)
        return false;
      if (HTREEITEM selected = TreeView_GetSelection(window_))
        TreeView_EditLabel(window_, selected);
      *result = 0;
      return true;
    case WM_DESTROY:
      // Done while the window still exists, because the loader may be blocked in a message sent to
      // it. False lets the control handle its own destruction.
      Shutdown();
      return false;
    default:
      return false;
  }
}

// Runs once, from WM_DESTROY or else from the destructor. The order matters: stop the loader, wait
// for it, free the queue, then release the nodes it may have been reading.
void FolderTree::Shutdown() {
  if (shut_down_)
    return;
  shut_down_ = true;
  bool loader_gone = true;
  if (loader_) {
    loader_->stop = true;
    if (loader_->event)
      SetEvent(loader_->event);
  }
  if (thread_) {
    // The loader talks to the tree with sent messages: serve them while waiting.
    const uint64_t deadline = GetTickCount64() + kLoaderExitWait;
    for (;;) {
      // Wakes when the thread ends, when a sent message arrives, or after 50 ms to check the
      // deadline. A plain wait would deadlock with a loader blocked in SendMessage.
      const DWORD waited = MsgWaitForMultipleObjects(1, &thread_, FALSE, 50, QS_SENDMESSAGE);
      if (waited == WAIT_OBJECT_0)
        break;
      MSG msg;
      // Called for its side effect: it dispatches waiting sent messages, while PM_NOREMOVE leaves
      // posted ones in the queue.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      if (GetTickCount64() > deadline) {
        loader_gone = false;
        break;
      }
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  for (FolderLoadRequest* request : pending_)
    FreeRequest(request);
  pending_.clear();
  // A loader still inside a call may yet touch these nodes: they are left to it.
  if (loader_gone) {
    // A parent's record is added before those of its children, so going backwards releases
    // children first.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      (*it)->node->Release();
      delete *it;
    }
    if (root_)
      root_->Release();
  }
  items_.clear();
  root_ = nullptr;
  // After a timeout the event stays open too, because the loader will still wait on it and must
  // find it signalled to end.
  if (loader_ && loader_->event && loader_gone) {
    CloseHandle(loader_->event);
    loader_->event = nullptr;
  }
  if (images_) {
    ImageList_Destroy(images_);
    images_ = nullptr;
  }
}

// The dialog.

namespace {

// Layout modes: the low two bits place the near edge (1 keep its distance from the near side,
// 2 scale, 0 follow the far edge keeping the size), the next two the far edge (0 keep the
// size, 1 keep its distance from the far side, 2 scale).
struct LayoutEntry {
  int id;
  int horizontal, vertical;
};
// Mode 4 moves a control with the far edge, 1 leaves it in place, and 5 ties both edges and so
// stretches it. OK and Cancel follow the lower right corner, the new-folder button keeps its left
// position and follows the bottom, and the tree fills the space.
constexpr LayoutEntry kLayout[] = {{IDOK, 4, 4},
                                   {IDCANCEL, 4, 4},
                                   {kMakeNewFolderButton, 1, 4},
                                   {kFolderTreeControl, 5, 5}};

// One axis: the new near and far edges of a control from its recorded ones.
void PlaceAxis(int mode,
               LONG near_edge,
               LONG far_edge,
               LONG old_size,
               LONG new_size,
               LONG* out_near,
               LONG* out_far) {
  // Mode 4 with a control at 220 to 290 in a width of 300 that grows to 400: the far edge becomes
  // 400 - (300 - 290) = 390, and the near edge 390 - 70 = 320.
  const LONG size = far_edge - near_edge;
  const double scale = old_size > 0 ? static_cast<double>(new_size) / old_size : 1.0;
  LONG far_out = far_edge;
  switch ((mode >> 2) & 3) {
    case 1:
      far_out = new_size - (old_size - far_edge);
      break;
    case 2:
      far_out = static_cast<LONG>(far_edge * scale);
      break;
    default:
      far_out = -1;  // the size is kept: decided with the near edge
      break;
  }
  LONG near_out = near_edge;
  switch (mode & 3) {
    case 1:
      near_out = near_edge;
      break;
    case 2:
      near_out = static_cast<LONG>(near_edge * scale);
      break;
    default:
      near_out = far_out >= 0 ? far_out - size : near_edge;
      break;
  }
  // Far edge not decided yet: mode 1 with a control at 10 to 110 keeps 10 as the near edge and
  // gets 10 + 100 = 110, whatever the new size.
  if (far_out < 0)
    far_out = near_out + size;
  *out_near = near_out;
  *out_far = far_out;
}

}  // namespace

// A null server and an empty one both mean this computer. For the filter the two differ: an empty
// filter still selects file mode, which is why has_filter_ is kept apart from the text.
FolderTreeDialog::FolderTreeDialog(const ChooserTarget& target,
                                   const char16_t* filter,
                                   char16_t* path)
    : TSL::Dialog(kFolderTreeTemplate),
      server_(target.server ? target.server : u""),
      filter_(filter ? filter : u""),
      has_filter_(filter != nullptr),
      path_(path),
      tree_(filter != nullptr) {}

FolderTreeDialog::~FolderTreeDialog() {
  if (root_)
    root_->Release();
}

// Has to be called before OnInitDialog, which creates a browser only when no root is set.
void FolderTreeDialog::SetRoot(FolderNode* root) {
  if (root_)
    root_->Release();
  root_ = root;
}

void FolderTreeDialog::OnInitDialog() {
  if (!root_)
    root_ = FolderNode::CreateBrowser(server_.empty() ? nullptr : server_.c_str(),
                                      has_filter_ ? filter_.c_str() : nullptr);
  if (root_) {
    // One reference goes to the tree through Start; the other remains with the dialog until its
    // destructor.
    root_->AddRef();
    tree_.Start(GetDlgItem(window_, kFolderTreeControl), root_);
  }
  if (has_filter_)
    ShowWindow(GetDlgItem(window_, kMakeNewFolderButton), SW_HIDE);
  ok_allowed_ = true;
  // The client area and the control rectangles are recorded together as the fixed base for every
  // later Resize.
  GetClientRect(window_, &client_);
  layout_.clear();
  for (const LayoutEntry& entry : kLayout) {
    HWND control = GetDlgItem(window_, entry.id);
    if (!control)
      continue;
    Placed placed{entry.id, entry.horizontal, entry.vertical, {}};
    GetWindowRect(control, &placed.rect);
    // Window rectangles come in screen coordinates; mapping both corners makes them relative to
    // the dialog's client area, as SetWindowPos expects for child controls.
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&placed.rect), 2);
    layout_.push_back(placed);
  }
  Localize();
}

void FolderTreeDialog::Localize() {
  TSL::Dialog::Localize();
  if (server_.empty())
    return;
  // The caption names the server: "Browse for folder (\\srv)".
  char16_t caption[128] = {};
  GetWindowTextW(window_, caption, 128);
  std::u16string text = caption;
  const std::u16string suffix = u" (" + server_ + u")";
  // The suffix is added only when the caption does not already end with it, so localizing again
  // does not repeat the server name. The size test comes first because the subtraction would wrap
  // for a shorter caption.
  if (text.size() < suffix.size() ||
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
    SetWindowTextW(window_, (text + suffix).c_str());
}

LRESULT FolderTreeDialog::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const int code = HIWORD(static_cast<DWORD>(wparam));
  if (code != BN_CLICKED)
    return 0;
  *handled = true;
  switch (id) {
    case IDOK: {
      HWND tree = GetDlgItem(window_, kFolderTreeControl);
      FolderNode* node = tree_.ChosenNode();
      // With nothing to choose, or a path that cannot be had in 260 characters, the dialog stays
      // open and the focus returns to the tree.
      if (!node || !node->GetPath(path_, kPathChars)) {
        SetFocus(tree);
        return Prn::kNoResult;
      }
      EndDialog(window_, IDOK);
      return Prn::kNoResult;
    }
    case IDCANCEL:
      EndDialog(window_, 0);
      return Prn::kNoResult;
    case kMakeNewFolderButton:
      tree_.MakeNewFolder();
      return Prn::kNoResult;
    default:
      *handled = false;
      return 0;
  }
}

LRESULT FolderTreeDialog::OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) {
  // Creating a folder depends on the same answer as OK, so neither button is enabled while the
  // selection cannot be chosen.
  if (message == kSelectionChoosable) {
    ok_allowed_ = lparam != 0;
    EnableWindow(GetDlgItem(window_, IDOK), ok_allowed_);
    EnableWindow(GetDlgItem(window_, kMakeNewFolderButton), ok_allowed_);
    *handled = true;
    return 0;
  }
  // Sizes that arrive before OnInitDialog has recorded the layout go to the base class.
  if (message == WM_SIZE && !layout_.empty()) {
    Resize(LOWORD(static_cast<DWORD>(lparam)), HIWORD(static_cast<DWORD>(lparam)));
    *handled = true;
    return 0;
  }
  return TSL::Dialog::OnMessage(message, wparam, lparam, handled);
}

// Starts from the recorded rectangles, not the current ones, so rounding does not build up over
// many resizes and returning to the first size restores the first layout.
void FolderTreeDialog::Resize(int width, int height) {
  const LONG old_width = client_.right - client_.left;
  const LONG old_height = client_.bottom - client_.top;
  for (const Placed& placed : layout_) {
    HWND control = GetDlgItem(window_, placed.id);
    if (!control)
      continue;
    RECT to{};
    PlaceAxis(placed.horizontal, placed.rect.left, placed.rect.right, old_width, width, &to.left,
              &to.right);
    PlaceAxis(placed.vertical, placed.rect.top, placed.rect.bottom, old_height, height, &to.top,
              &to.bottom);
    SetWindowPos(control, nullptr, to.left, to.top, to.right - to.left, to.bottom - to.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

int RunFolderTreeDialog(HWND owner,
                        const ChooserTarget& target,
                        const char16_t* filter,
                        char16_t* path) {
  FolderTreeDialog dialog(target, filter, path);
  const INT_PTR result =
      DialogBoxParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(kFolderTreeTemplate), owner,
                      dialog.GetDialogProc(), reinterpret_cast<LPARAM>(&dialog));
  // Cancel ends the dialog with 0 and a dialog that could not be created gives -1; both return 0
  // here.
  return result == IDOK ? 1 : 0;
}

}  // namespace ui
