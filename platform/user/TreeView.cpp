// SysTreeView32: items in a tree, expansion, selection, label editing and custom draw, with the
// real TVN_* and NM_* notifications.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"

namespace user {
namespace {

// The pointer value -1 in pszText is the Windows convention for text that the parent supplies on
// demand. It is compared as a pointer and must not be read as a string.
LPWSTR const kTextCallback = reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1));
// Child id of the label edit box, by which WM_COMMAND recognises its notifications.
constexpr int kEditId = 1;

// One node of the tree; its address doubles as the HTREEITEM handed to callers. The parent and
// kids pointers do not own anything: TreeState::items holds the ownership, so a node has to leave
// its parent's kids before it is erased there.
struct TreeItem {
  std::u16string text;
  // When set, the stored text is unused for display and TextOf asks the parent each time.
  bool text_callback = false;
  int image = 0;
  int selected_image = 0;
  // Lets an item show a button and be expanded before any kids are inserted, so that the parent
  // can fill it in when it is first opened.
  int children = 0;  // the caller's TVIF_CHILDREN hint
  LPARAM param = 0;
  UINT state = 0;
  TreeItem* parent = nullptr;
  std::vector<TreeItem*> kids;
};

// Everything one tree window remembers. The selection, drop and editing pointers refer to nodes in
// items, or are null, and DeleteItem clears whichever point at a node it removes.
struct TreeState : ControlState {
  // Invisible parent of the top-level items. It is not in items, so no handle resolves to it, and
  // walks up the parents stop there.
  TreeItem root;
  std::map<TreeItem*, std::unique_ptr<TreeItem>>
      items;  // every live item: handles are checked here
  TreeItem* selection = nullptr;
  TreeItem* drop = nullptr;
  TreeItem* editing = nullptr;
  HWND edit = nullptr;
  HIMAGELIST images = nullptr;
  HIMAGELIST state_images = nullptr;
  int indent = 19;
  int item_height = 0;  // set by TVM_SETITEMHEIGHT; 0 follows the font and images
  int top_row = 0;      // the first visible row shown: the control scrolls by whole rows
  COLORREF text_color = CLR_DEFAULT;
  COLORREF bk_color = CLR_DEFAULT;
};

// Folds just A to Z before comparing code units, so "apple" sorts before "Banana" and "ABC" equals
// "abc". Letters outside ASCII are ordered by their code values.
bool CompareStringOrdinalLess(const std::u16string& a, const std::u16string& b) {
  auto lower = [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

// Creates the state on the first message a window receives. The window must still have a record,
// and the cast relies on its control slot having been filled here.
TreeState& State(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  if (!w->control)
    w->control = std::make_unique<TreeState>();
  return static_cast<TreeState&>(*w->control);
}

HTREEITEM H(TreeItem* item) {
  return reinterpret_cast<HTREEITEM>(item);
}

// Compares the handle as an address without reading through it, so a handle that is not in the map
// gives null instead of an invalid access. Null and TVI_ROOT are not found either; callers that
// accept them test for them separately.
TreeItem* Lookup(TreeState& s, HTREEITEM handle) {
  auto it = s.items.find(reinterpret_cast<TreeItem*>(handle));
  return it == s.items.end() ? nullptr : it->second.get();
}

bool HasChildren(const TreeItem& item) {
  return !item.kids.empty() || item.children > 0;
}

// Starting at -1 cancels out the invisible root: a top-level item counts one parent and gets 0,
// and its child gets 1.
int Level(const TreeItem* item) {
  int level = -1;
  for (const TreeItem* p = item->parent; p; p = p->parent)
    ++level;
  return level;
}

// Lists the items in display order, parents before their kids, leaving out whatever lies below a
// collapsed item. A position in this list is the row index used for scrolling, layout and hit
// testing, and it holds only until the next insertion, deletion or expansion. The list ignores the
// scroll position and the window height.
std::vector<TreeItem*> Visible(TreeState& s) {
  std::vector<TreeItem*> out;
  std::function<void(TreeItem*)> walk = [&](TreeItem* parent) {
    for (TreeItem* kid : parent->kids) {
      out.push_back(kid);
      if (kid->state & TVIS_EXPANDED)
        walk(kid);
    }
  };
  walk(&s.root);
  return out;
}

HFONT FontOf(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  return w && w->font ? w->font : DialogFont();
}

// A height set by the caller wins over everything. Otherwise the row is at least 16, the font
// height plus 3 and the image height plus 1: a 13-pixel font alone gives 16, and adding 16-pixel
// images gives 17. The result is above zero either way, so callers can divide by it.
int RowHeight(HWND hwnd, TreeState& s) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  int h = std::max<int>(16, tm.tmHeight + 3);
  int cx = 0, cy = 0;
  if (s.images && ImageList_GetIconSize(s.images, &cx, &cy))
    h = std::max(h, cy + 1);
  return s.item_height > 0 ? s.item_height : h;
}

// For callback items this sends TVN_GETDISPINFOW, so the parent's code may run during painting and
// layout.
std::u16string TextOf(HWND hwnd, TreeState& s, TreeItem* item) {
  if (!item->text_callback)
    return item->text;
  NMTVDISPINFOW info{};
  WCHAR buffer[260] = {};
  info.item.mask = TVIF_TEXT;
  info.item.hItem = H(item);
  info.item.lParam = item->param;
  info.item.pszText = buffer;
  info.item.cchTextMax = 260;
  NotifyParent(hwnd, TVN_GETDISPINFOW, &info);
  (void)s;
  // The parent may have filled the buffer or pointed pszText at a string of its own, so the text
  // is read through the pointer. Copying stops at 260 characters or at the terminator.
  if (!info.item.pszText)
    return {};
  std::u16string text;
  for (int i = 0; i < 260 && info.item.pszText[i]; ++i)
    text.push_back(info.item.pszText[i]);
  return text;
}

struct Layout {
  RECT row;
  RECT button;  // empty when the item shows none
  RECT image;   // empty without an image list
  RECT label;
};

// Rows that fit in the client area; at least one.
int PageRows(HWND hwnd, int row_height) {
  RECT client;
  GetClientRect(hwnd, &client);
  // A partly shown last row does not count: a client height of 100 with rows of 17 gives 5. The
  // minimum of 1 keeps scrolling meaningful in a tiny window.
  return std::max(1, static_cast<int>(client.bottom - client.top) / std::max(1, row_height));
}

// Keeps the first row shown within the rows there are, so that a shrunken tree shows its end.
void ClampTop(HWND hwnd, TreeState& s, int rows, int row_height) {
  // With 30 rows and a page of 10 the first row ends up between 0 and 20; when all rows fit it is
  // 0.
  s.top_row = std::clamp(s.top_row, 0, std::max(0, rows - PageRows(hwnd, row_height)));
}

// The layout of `item` shown at visible row `index`, in client coordinates.
void LayoutAt(HWND hwnd, TreeState& s, TreeItem* item, int index, int h, Layout* out) {
  // Negative for a row scrolled off above the top, which puts its rectangles above the client
  // area.
  const int row = index - s.top_row;
  RECT client;
  GetClientRect(hwnd, &client);
  DWORD style = StyleOf(hwnd);
  // TVS_LINESATROOT shifts the whole tree one step to the right, which gives top-level items room
  // for a button; without it their depth is 0 and they get none.
  int depth = Level(item) + ((style & TVS_LINESATROOT) ? 1 : 0);
  int x = depth * s.indent + 2;
  out->row = {0, row * h, client.right, row * h + h};
  out->button = {0, 0, 0, 0};
  if ((style & TVS_HASBUTTONS) && depth > 0 && HasChildren(*item)) {
    // Centres a 9 x 9 button in the indent step left of the item. With indent 19 and depth 2, x is
    // 40 and the button spans 27 to 36.
    int bx = x - s.indent / 2 - 4, by = row * h + h / 2 - 4;
    out->button = {bx, by, bx + 9, by + 9};
  }
  // Without images the rectangle has no width, but its left edge still marks for HitTest where the
  // indent ends.
  out->image = {x, row * h, x, row * h + h};
  int cx = 0, cy = 0;
  // The label moves right by the image width and a gap of 3: with x at 40 and 16-pixel images, the
  // image spans 40 to 56 and the label starts at 59.
  if (s.images && ImageList_GetIconSize(s.images, &cx, &cy)) {
    out->image.right = x + cx;
    x += cx + 3;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, FontOf(hwnd));
  SIZE size = TextSize(dc, TextOf(hwnd, s, item));
  SelectObject(dc, old);
  DeleteDC(dc);
  // The 4 extra pixels leave a margin around the text, which Paint starts 2 pixels in.
  out->label = {x, row * h, x + size.cx + 4, row * h + h};
}

// Finds the item's row first and fails if a collapsed ancestor hides it. An item that is merely
// scrolled out of view still gets a layout, possibly outside the client area.
bool LayoutOf(HWND hwnd, TreeState& s, TreeItem* item, Layout* out) {
  std::vector<TreeItem*> visible = Visible(s);
  auto it = std::find(visible.begin(), visible.end(), item);
  if (it == visible.end())
    return false;
  LayoutAt(hwnd, s, item, static_cast<int>(it - visible.begin()), RowHeight(hwnd, s), out);
  return true;
}

// Fills the part of a notification that describes an item. A null item gives a zeroed structure
// with just the mask, which is how "no item" is reported. The text pointer is left null even if
// the mask names it; the label editing code sets it afterwards.
void FillItem(TreeItem* item, TVITEMW* out, UINT mask) {
  *out = TVITEMW{};
  out->mask = mask;
  out->hItem = H(item);
  if (!item)
    return;
  out->state = item->state;
  out->stateMask = 0xFFFF;
  out->lParam = item->param;
  out->iImage = item->image;
  out->iSelectedImage = item->selected_image;
}

// Selects `item` (null clears) with TVN_SELCHANGING, which may refuse, and TVN_SELCHANGED.
bool Select(HWND hwnd, TreeState& s, TreeItem* item, UINT action) {
  // Selecting the current item again succeeds without any notification.
  if (item == s.selection)
    return true;
  NMTREEVIEWW nm{};
  nm.action = action;
  FillItem(s.selection, &nm.itemOld, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  FillItem(item, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  if (NotifyParent(hwnd, TVN_SELCHANGINGW, &nm))
    return false;
  // The handler of TVN_SELCHANGING may have deleted items, so both nodes are looked up by address
  // again before being touched. If the new item is gone, the selection becomes empty.
  if (s.selection && s.items.count(s.selection))
    s.selection->state &= ~TVIS_SELECTED;
  s.selection = item && s.items.count(item) ? item : nullptr;
  if (s.selection) {
    s.selection->state |= TVIS_SELECTED;
    // The ancestors are opened by setting the bit directly, so the parent gets no expansion
    // notifications for them.
    for (TreeItem* p = s.selection->parent; p && p != &s.root; p = p->parent)
      p->state |= TVIS_EXPANDED;
  }
  nm = NMTREEVIEWW{};
  nm.action = action;
  // Read from the selection as it now stands, so the parent sees an empty item if the requested
  // one disappeared.
  FillItem(s.selection, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  NotifyParent(hwnd, TVN_SELCHANGEDW, &nm);
  InvalidateRect(hwnd, nullptr, TRUE);
  return true;
}

// Expands or collapses; `notify` for the user's doing and for an item's first expansion.
bool Expand(HWND hwnd, TreeState& s, TreeItem* item, UINT code, bool by_user) {
  // The action sits in the two lowest bits; modifier flags above them are dropped. A remaining 0
  // matches no action and is refused below.
  code &= 0x3;
  bool expanded = item->state & TVIS_EXPANDED;
  bool expand = code == TVE_TOGGLE ? !expanded : code == TVE_EXPAND;
  if (code != TVE_TOGGLE && code != TVE_EXPAND && code != TVE_COLLAPSE)
    return false;
  // Already in the wanted state: success, with no notification and no repaint. A toggle never ends
  // here.
  if (expand == expanded)
    return true;
  // A collapse by program is silent, and so is a later expansion once TVIS_EXPANDEDONCE is set.
  bool notify = by_user || (expand && !(item->state & TVIS_EXPANDEDONCE));
  NMTREEVIEWW nm{};
  nm.action = expand ? TVE_EXPAND : TVE_COLLAPSE;
  FillItem(item, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
  // A nonzero answer refuses the change. This is also the parent's chance to insert the kids of an
  // item that had only the children hint.
  if (notify && NotifyParent(hwnd, TVN_ITEMEXPANDINGW, &nm))
    return false;
  // The parent may have deleted the item while handling the notification, so it is checked before
  // its state is written.
  if (!s.items.count(item))
    return false;
  if (expand)
    item->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  else
    item->state &= ~TVIS_EXPANDED;
  if (notify) {
    // Filled again so that the second notification carries the state after the change.
    FillItem(item, &nm.itemNew, TVIF_HANDLE | TVIF_STATE | TVIF_PARAM);
    NotifyParent(hwnd, TVN_ITEMEXPANDEDW, &nm);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  return true;
}

// Scrolls as little as needed for the visible row `index` to be shown whole.
void ScrollToRow(HWND hwnd, TreeState& s, int index, int rows) {
  const int h = RowHeight(hwnd, s);
  const int page = PageRows(hwnd, h);
  // With 5 rows to a page and the first row at 0, asking for row 7 moves the first row to 3, which
  // shows rows 3 to 7. A row already within the page moves nothing.
  if (index < s.top_row)
    s.top_row = index;
  else if (index >= s.top_row + page)
    s.top_row = index - page + 1;
  ClampTop(hwnd, s, rows, h);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Expands the item's parents and scrolls it into view.
bool EnsureVisible(HWND hwnd, TreeState& s, TreeItem* item) {
  for (TreeItem* p = item->parent; p && p != &s.root; p = p->parent)
    Expand(hwnd, s, p, TVE_EXPAND, false);
  // The rows are listed after the expansions, since those change the positions. If the parent
  // refused to open an ancestor, the item is missing from the list and the call fails.
  std::vector<TreeItem*> visible = Visible(s);
  auto it = std::find(visible.begin(), visible.end(), item);
  if (it == visible.end())
    return false;
  ScrollToRow(hwnd, s, static_cast<int>(it - visible.begin()), static_cast<int>(visible.size()));
  return true;
}

// Closes the label editor and offers its text to the parent, or a null text when cancelled.
// Returns false if no edit was open or the item no longer exists.
bool EndEdit(HWND hwnd, TreeState& s, bool cancel) {
  if (!s.editing || !s.edit)
    return false;
  TreeItem* item = s.editing;
  HWND edit = s.edit;
  // Cleared before the window is destroyed: losing the focus makes the edit box send EN_KILLFOCUS,
  // which leads back into this function, and the test at the top then ends the nested call.
  s.editing = nullptr;
  s.edit = nullptr;
  // The text has to be read while the edit box still exists. The buffer has one place more for the
  // terminator, which is cut off again afterwards.
  int n = GetWindowTextLengthW(edit);
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  GetWindowTextW(edit, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  DestroyWindow(edit);
  if (!s.items.count(item))
    return false;
  NMTVDISPINFOW info{};
  FillItem(item, &info.item, TVIF_HANDLE | TVIF_PARAM | TVIF_TEXT);
  info.item.pszText = cancel ? nullptr : text.data();
  info.item.cchTextMax = static_cast<int>(text.size()) + 1;
  // The parent accepts the new label by answering TRUE.
  if (NotifyParent(hwnd, TVN_ENDLABELEDITW, &info) && !cancel && s.items.count(item)) {
    item->text = text;
    // The accepted text is now stored here, so the parent is no longer asked for it.
    item->text_callback = false;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  return true;
}

// Opens an edit box over the label, or returns null if there is no item, the parent refuses or the
// window cannot be created. An edit already open is committed first, since the state holds one at
// a time.
HWND BeginEdit(HWND hwnd, TreeState& s, TreeItem* item) {
  if (!item)
    return nullptr;
  if (s.editing)
    EndEdit(hwnd, s, false);
  std::u16string text = TextOf(hwnd, s, item);
  NMTVDISPINFOW info{};
  FillItem(item, &info.item, TVIF_HANDLE | TVIF_PARAM | TVIF_TEXT | TVIF_STATE);
  info.item.pszText = text.data();
  info.item.cchTextMax = static_cast<int>(text.size()) + 1;
  // Here a nonzero answer means refusal, the opposite of TVN_ENDLABELEDIT. The item is also
  // checked again in case the handler deleted it.
  if (NotifyParent(hwnd, TVN_BEGINLABELEDITW, &info) || !s.items.count(item))
    return nullptr;
  Layout layout;
  // An item hidden under a collapsed parent has no row, so the edit box falls back to a fixed
  // place at the top left.
  if (!LayoutOf(hwnd, s, item, &layout))
    layout.label = {0, 0, 100, 16};
  HWND edit =
      CreateWindowExW(0, u"Edit", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                      layout.label.left, layout.label.top,
                      std::max<int>(60, layout.label.right - layout.label.left),
                      layout.label.bottom - layout.label.top, hwnd,
                      reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(kEditId)), nullptr, nullptr);
  if (!edit)
    return nullptr;
  SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(FontOf(hwnd)), 0);
  // Recorded before the focus moves, so that messages arriving during SetFocus already find the
  // edit in progress.
  s.editing = item;
  s.edit = edit;
  SetFocus(edit);
  SendMessageW(edit, EM_SETSEL, 0, -1);
  return edit;
}

// Removes an item and everything below it, kids before parents, so that each node is notified and
// freed while its own parent still exists. Given the root, it empties the tree and keeps the root.
// With notify false no TVN_DELETEITEM is sent.
void DeleteItem(HWND hwnd, TreeState& s, TreeItem* item, bool notify) {
  // Each recursive call takes the last kid out of the list, which is what ends the loop.
  while (!item->kids.empty())
    DeleteItem(hwnd, s, item->kids.back(), notify);
  if (item == &s.root)
    return;
  // The edit is cancelled while the item is still live, so the parent hears of its end before the
  // deletion.
  if (s.editing == item)
    EndEdit(hwnd, s, true);
  if (notify) {
    NMTREEVIEWW nm{};
    FillItem(item, &nm.itemOld, TVIF_HANDLE | TVIF_PARAM);
    NotifyParent(hwnd, TVN_DELETEITEMW, &nm);
  }
  if (s.selection == item)
    s.selection = nullptr;
  if (s.drop == item)
    s.drop = nullptr;
  auto& siblings = item->parent->kids;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  // This frees the node, so it has to come after the last use of the pointer.
  s.items.erase(item);
}

// Builds the item completely before linking it. If the parent or the preceding sibling is unknown,
// null is returned, the unlinked item is freed and the tree stays as it was.
HTREEITEM Insert(HWND hwnd, TreeState& s, const TVINSERTSTRUCTW* insert) {
  if (!insert)
    return nullptr;
  TreeItem* parent = &s.root;
  if (insert->hParent && insert->hParent != TVI_ROOT) {
    parent = Lookup(s, insert->hParent);
    if (!parent)
      return nullptr;
  }
  auto item = std::make_unique<TreeItem>();
  const TVITEMW& in = insert->item;
  if (in.mask & TVIF_TEXT) {
    if (in.pszText == kTextCallback)
      item->text_callback = true;
    else if (in.pszText)
      for (size_t i = 0; i < 0x8000 && in.pszText[i]; ++i)
        item->text.push_back(in.pszText[i]);
  }
  if (in.mask & TVIF_IMAGE)
    item->image = in.iImage;
  if (in.mask & TVIF_SELECTEDIMAGE)
    item->selected_image = in.iSelectedImage;
  if (in.mask & TVIF_PARAM)
    item->param = in.lParam;
  if (in.mask & TVIF_CHILDREN)
    item->children = in.cChildren;
  // TVIS_SELECTED is dropped because the bit must agree with the selection pointer, which Select
  // maintains.
  if (in.mask & TVIF_STATE)
    item->state = in.state & in.stateMask & ~TVIS_SELECTED;
  auto& kids = parent->kids;
  auto at = kids.end();
  if (insert->hInsertAfter == TVI_FIRST) {
    at = kids.begin();
  } else if (insert->hInsertAfter == TVI_SORT) {
    // Goes before the first sibling that sorts after it, so items with equal names keep their
    // order of insertion. The result is sorted only if the siblings already were.
    at = std::find_if(kids.begin(), kids.end(),
                      [&](TreeItem* k) { return CompareStringOrdinalLess(item->text, k->text); });
  } else if (insert->hInsertAfter && insert->hInsertAfter != TVI_LAST) {
    // An unknown handle looks up as null and a sibling from another branch is not in this list;
    // both end in the same refusal.
    TreeItem* after = Lookup(s, insert->hInsertAfter);
    auto found = std::find(kids.begin(), kids.end(), after);
    if (found == kids.end())
      return nullptr;
    at = found + 1;
  }
  // The address is kept because the move below empties the unique_ptr. It remains valid, as the
  // node itself does not move.
  TreeItem* raw = item.get();
  raw->parent = parent;
  kids.insert(at, raw);
  s.items.emplace(raw, std::move(item));
  InvalidateRect(hwnd, nullptr, TRUE);
  return H(raw);
}

// Resolves the TVGN_ relations. Those that start from an item give null when the handle is
// unknown, while the root, caret, drop target and first and last visible ones ignore the handle.
HTREEITEM NextItem(TreeState& s, UINT code, HTREEITEM from) {
  TreeItem* item = Lookup(s, from);
  auto sibling = [&](int step) -> TreeItem* {
    if (!item)
      return nullptr;
    auto& kids = item->parent->kids;
    auto it = std::find(kids.begin(), kids.end(), item);
    if (step > 0)
      return it + 1 < kids.end() ? *(it + 1) : nullptr;
    return it != kids.begin() ? *(it - 1) : nullptr;
  };
  switch (code) {
    case TVGN_ROOT:
      return s.root.kids.empty() ? nullptr : H(s.root.kids.front());
    case TVGN_NEXT:
      return H(sibling(1));
    case TVGN_PREVIOUS:
      return H(sibling(-1));
    case TVGN_PARENT:
      return item && item->parent != &s.root ? H(item->parent) : nullptr;
    case TVGN_CHILD:
      // Null or TVI_ROOT stands for the invisible root, so the first top-level item is its child.
      if (!from || from == TVI_ROOT)
        return s.root.kids.empty() ? nullptr : H(s.root.kids.front());
      return item && !item->kids.empty() ? H(item->kids.front()) : nullptr;
    case TVGN_CARET:
      return H(s.selection);
    case TVGN_DROPHILITE:
      return H(s.drop);
    case TVGN_FIRSTVISIBLE:
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE:
    case TVGN_LASTVISIBLE: {
      std::vector<TreeItem*> visible = Visible(s);
      if (visible.empty())
        return nullptr;
      // Limited to the last row, because the stored first row can lie past the end once items have
      // been removed.
      if (code == TVGN_FIRSTVISIBLE)
        return H(visible[std::min(static_cast<size_t>(s.top_row), visible.size() - 1)]);
      if (code == TVGN_LASTVISIBLE)
        return H(visible.back());
      // Steps through display order and so crosses levels: the row after an expanded parent is its
      // first kid.
      auto it = std::find(visible.begin(), visible.end(), item);
      if (it == visible.end())
        return nullptr;
      if (code == TVGN_NEXTVISIBLE)
        return it + 1 < visible.end() ? H(*(it + 1)) : nullptr;
      return it != visible.begin() ? H(*(it - 1)) : nullptr;
    }
    default:
      return nullptr;
  }
}

TreeItem* HitTest(HWND hwnd, TreeState& s, POINT pt, UINT* flags) {
  *flags = TVHT_NOWHERE;
  // Needed because integer division rounds toward zero: y -5 with a row height of 16 would give
  // row 0.
  if (pt.y < 0)
    return nullptr;
  const std::vector<TreeItem*> visible = Visible(s);
  const int h = RowHeight(hwnd, s);
  ClampTop(hwnd, s, static_cast<int>(visible.size()), h);
  const size_t index = static_cast<size_t>(s.top_row) + static_cast<size_t>(pt.y / h);
  if (index >= visible.size())
    return nullptr;
  TreeItem* item = visible[index];
  Layout l;
  LayoutAt(hwnd, s, item, static_cast<int>(index), h, &l);
  // Tested before the others because the button lies within the indent area, which would otherwise
  // claim the click.
  if (!IsRectEmpty(&l.button) && PtInRect(&l.button, pt))
    *flags = TVHT_ONITEMBUTTON;
  else if (pt.x >= l.image.left && pt.x < l.image.right)
    *flags = TVHT_ONITEMICON;
  else if (pt.x >= l.label.left && pt.x < l.label.right)
    *flags = TVHT_ONITEMLABEL;
  else if (pt.x < l.image.left)
    *flags = TVHT_ONITEMINDENT;
  else
    *flags = TVHT_ONITEMRIGHT;
  return item;
}

// Draws the rows from the first one shown, following the custom draw protocol: the parent's answer
// to the opening notification decides whether the default drawing happens and whether it hears
// about each item and about the end.
void Paint(HWND hwnd, TreeState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) {
    EndPaint(hwnd, &ps);
    return;
  }
  HGDIOBJ old_font = SelectObject(dc, FontOf(hwnd));
  RECT client;
  GetClientRect(hwnd, &client);
  COLORREF bk = s.bk_color == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s.bk_color;
  COLORREF fg = s.text_color == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s.text_color;
  FillSolid(dc, client, bk);
  NMTVCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  LRESULT pre = NotifyParent(hwnd, NM_CUSTOMDRAW, &cd);
  DWORD style = StyleOf(hwnd);
  bool focused = GetFocus() == hwnd;
  if (!(pre & CDRF_SKIPDEFAULT)) {
    const std::vector<TreeItem*> visible = Visible(s);
    const int h = RowHeight(hwnd, s);
    ClampTop(hwnd, s, static_cast<int>(visible.size()), h);
    const int rows = static_cast<int>(visible.size());
    // Runs until a row would start below the client area, so a partly shown last row is drawn too:
    // 100 pixels and rows of 17 give six rows, one more than PageRows counts.
    for (int index = s.top_row; index < rows && (index - s.top_row) * h < client.bottom; ++index) {
      TreeItem* item = visible[static_cast<size_t>(index)];
      Layout l;
      LayoutAt(hwnd, s, item, index, h, &l);
      // Without the focus, the selection is drawn only under TVS_SHOWSELALWAYS.
      bool selected = item == s.selection && (focused || (style & TVS_SHOWSELALWAYS));
      cd = NMTVCUSTOMDRAW{};
      cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      cd.nmcd.hdc = dc;
      cd.nmcd.rc = l.row;
      cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(item);
      cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (selected && focused ? CDIS_FOCUS : 0);
      cd.nmcd.lItemlParam = item->param;
      // These are proposals: the parent may change both colours in the notification, and the label
      // is drawn with whatever it leaves here.
      cd.clrText = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : fg;
      cd.clrTextBk = selected ? GetSysColor(COLOR_HIGHLIGHT) : bk;
      cd.iLevel = Level(item);
      LRESULT r = (pre & CDRF_NOTIFYITEMDRAW) ? NotifyParent(hwnd, NM_CUSTOMDRAW, &cd) : 0;
      if (!(r & CDRF_SKIPDEFAULT)) {
        if (!IsRectEmpty(&l.button)) {
          FillSolid(dc, l.button, GetSysColor(COLOR_WINDOW));
          FrameRect(dc, &l.button, GetSysColorBrush(COLOR_BTNSHADOW));
          int cy = (l.button.top + l.button.bottom) / 2, cx = (l.button.left + l.button.right) / 2;
          // The horizontal bar makes a minus sign; a collapsed item gets a vertical bar as well,
          // which turns it into a plus.
          FillSolid(dc, RECT{l.button.left + 2, cy, l.button.right - 2, cy + 1},
                    GetSysColor(COLOR_WINDOWTEXT));
          if (!(item->state & TVIS_EXPANDED))
            FillSolid(dc, RECT{cx, l.button.top + 2, cx + 1, l.button.bottom - 2},
                      GetSysColor(COLOR_WINDOWTEXT));
        }
        if (s.images) {
          int cx = 0, cy = 0;
          ImageList_GetIconSize(s.images, &cx, &cy);
          ImageList_Draw(s.images, selected ? item->selected_image : item->image, dc, l.image.left,
                         l.row.top + (l.row.bottom - l.row.top - cy) / 2, ILD_TRANSPARENT);
        }
        // The background was already filled, so the label is filled only when its colour differs,
        // through selection or the parent's choice.
        if (cd.clrTextBk != bk)
          FillSolid(dc, l.label, cd.clrTextBk);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, cd.clrText);
        std::u16string text = TextOf(hwnd, s, item);
        RECT label = l.label;
        label.left += 2;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_NOCLIP);
      }
      if (r & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        NotifyParent(hwnd, NM_CUSTOMDRAW, &cd);
      }
    }
  }
  if (pre & CDRF_NOTIFYPOSTPAINT) {
    cd = NMTVCUSTOMDRAW{};
    cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = client;
    NotifyParent(hwnd, NM_CUSTOMDRAW, &cd);
  }
  // The original font goes back into the device context before EndPaint releases it.
  SelectObject(dc, old_font);
  EndPaint(hwnd, &ps);
}

// Window procedure of the tree. It turns handles into items through Lookup, leaves the work to the
// functions above and returns results as the TVM_ messages define them. Mouse and keyboard input
// goes through the same Select and Expand as the messages, but marked as the user's doing.
LRESULT CALLBACK_TreeView(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  TreeState& s = State(hwnd);
  switch (message) {
    case TVM_INSERTITEMW:
      return reinterpret_cast<LRESULT>(
          Insert(hwnd, s, reinterpret_cast<const TVINSERTSTRUCTW*>(lparam)));
    case TVM_DELETEITEM: {
      auto handle = reinterpret_cast<HTREEITEM>(lparam);
      TreeItem* item = (!handle || handle == TVI_ROOT) ? &s.root : Lookup(s, handle);
      if (!item)
        return FALSE;
      DeleteItem(hwnd, s, item, true);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EXPAND: {
      TreeItem* item = Lookup(s, reinterpret_cast<HTREEITEM>(lparam));
      return item && Expand(hwnd, s, item, static_cast<UINT>(wparam), false);
    }
    case TVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lparam);
      if (!rect)
        return FALSE;
      // The caller passes the item's handle in the first bytes of the rectangle, so it has to be
      // read before the result overwrites it.
      TreeItem* item = Lookup(s, *reinterpret_cast<HTREEITEM*>(rect));
      Layout l;
      if (!item || !LayoutOf(hwnd, s, item, &l))
        return FALSE;
      *rect = wparam ? l.label : l.row;
      return TRUE;
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(s.items.size());
    case TVM_GETINDENT:
      return s.indent;
    case TVM_SETITEMHEIGHT: {
      // -1 goes back to the default; odd heights are made even, as the system control does.
      const int previous = RowHeight(hwnd, s);
      // The low word is taken as signed, so -1 arrives as -1 and not 65535. A request for 19 is
      // stored as 20, anything below 1 restores the default, and 1000 is the upper limit.
      const int wanted = static_cast<short>(LOWORD(static_cast<ULONG_PTR>(wparam)));
      s.item_height = wanted < 1 ? 0 : std::min(wanted + (wanted & 1), 1000);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TVM_GETITEMHEIGHT:
      return RowHeight(hwnd, s);
    case TVM_SETINDENT:
      s.indent = std::clamp(static_cast<int>(wparam), 8, 200);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wparam == TVSIL_STATE ? s.state_images : s.images);
    case TVM_SETIMAGELIST: {
      HIMAGELIST& slot = wparam == TVSIL_STATE ? s.state_images : s.images;
      HIMAGELIST old = slot;
      slot = reinterpret_cast<HIMAGELIST>(lparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETNEXTITEM:
      if (static_cast<UINT>(wparam) == TVGN_FIRSTVISIBLE)  // the tree may have shrunk
        ClampTop(hwnd, s, static_cast<int>(Visible(s).size()), RowHeight(hwnd, s));
      return reinterpret_cast<LRESULT>(
          NextItem(s, static_cast<UINT>(wparam), reinterpret_cast<HTREEITEM>(lparam)));
    case TVM_SELECTITEM: {
      auto handle = reinterpret_cast<HTREEITEM>(lparam);
      TreeItem* item = Lookup(s, handle);
      // A null handle is valid and clears the selection or drop target; an unknown one is refused.
      if (handle && !item)
        return FALSE;
      UINT code = static_cast<UINT>(wparam) & 0xFF;
      if (code == TVGN_CARET) {
        // The new selection is scrolled into view, as a keyboard move's is.
        if (!Select(hwnd, s, item, TVC_UNKNOWN))
          return FALSE;
        // The parent's handlers ran during Select and may have deleted the item.
        if (item && s.items.count(item))
          EnsureVisible(hwnd, s, item);
        return TRUE;
      }
      if (code == TVGN_DROPHILITE) {
        if (s.drop)
          s.drop->state &= ~TVIS_DROPHILITED;
        s.drop = item;
        if (item)
          item->state |= TVIS_DROPHILITED;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      if (code != TVGN_FIRSTVISIBLE || !item)
        return FALSE;
      // Scrolls the item to the top, as far as the rows below it allow.
      if (!EnsureVisible(hwnd, s, item))
        return FALSE;
      // The position is taken after EnsureVisible, whose expansions may have moved the item down.
      // The search succeeds because that call returned true.
      const std::vector<TreeItem*> visible = Visible(s);
      s.top_row =
          static_cast<int>(std::find(visible.begin(), visible.end(), item) - visible.begin());
      ClampTop(hwnd, s, static_cast<int>(visible.size()), RowHeight(hwnd, s));
      return TRUE;
    }
    case TVM_GETITEMW:
    case TVM_SETITEMW: {
      auto* in = reinterpret_cast<TVITEMW*>(lparam);
      TreeItem* item = in ? Lookup(s, in->hItem) : nullptr;
      if (!item)
        return FALSE;
      if (message == TVM_GETITEMW) {
        if (in->mask & TVIF_TEXT) {
          if (in->pszText && in->cchTextMax > 0)
            CopyOut(TextOf(hwnd, s, item), in->pszText, in->cchTextMax);
        }
        if (in->mask & TVIF_IMAGE)
          in->iImage = item->image;
        if (in->mask & TVIF_SELECTEDIMAGE)
          in->iSelectedImage = item->selected_image;
        if (in->mask & TVIF_PARAM)
          in->lParam = item->param;
        // Reports real kids as well as the hint, so the answer is 1 if either is present.
        if (in->mask & TVIF_CHILDREN)
          in->cChildren = HasChildren(*item) ? 1 : 0;
        if (in->mask & TVIF_STATE)
          in->state = item->state & in->stateMask;
        return TRUE;
      }
      if (in->mask & TVIF_TEXT) {
        item->text_callback = in->pszText == kTextCallback;
        item->text.clear();
        if (!item->text_callback && in->pszText)
          for (size_t i = 0; i < 0x8000 && in->pszText[i]; ++i)
            item->text.push_back(in->pszText[i]);
      }
      if (in->mask & TVIF_IMAGE)
        item->image = in->iImage;
      if (in->mask & TVIF_SELECTEDIMAGE)
        item->selected_image = in->iSelectedImage;
      if (in->mask & TVIF_PARAM)
        item->param = in->lParam;
      if (in->mask & TVIF_CHILDREN)
        item->children = in->cChildren;
      if (in->mask & TVIF_STATE) {
        // Selection goes through TVM_SELECTITEM; the other bits are set as given.
        UINT mask = in->stateMask & ~TVIS_SELECTED;
        // Bits outside the mask survive: a mask of TVIS_BOLD with state 0 removes bold and leaves
        // the item expanded if it was.
        item->state = (item->state & ~mask) | (in->state & mask);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_GETITEMSTATE: {
      TreeItem* item = Lookup(s, reinterpret_cast<HTREEITEM>(wparam));
      return item ? static_cast<LRESULT>(item->state & static_cast<UINT>(lparam)) : 0;
    }
    case TVM_EDITLABELW:
      return reinterpret_cast<LRESULT>(
          BeginEdit(hwnd, s, Lookup(s, reinterpret_cast<HTREEITEM>(lparam))));
    case TVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(s.edit);
    case TVM_ENDEDITLABELNOW:
      return EndEdit(hwnd, s, wparam != 0);
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lparam);
      if (!info)
        return 0;
      info->hItem = H(HitTest(hwnd, s, info->pt, &info->flags));
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE: {
      TreeItem* item = Lookup(s, reinterpret_cast<HTREEITEM>(lparam));
      return item && EnsureVisible(hwnd, s, item);
    }
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR: {
      COLORREF& slot = message == TVM_SETBKCOLOR ? s.bk_color : s.text_color;
      COLORREF old = slot;
      // The value -1 stands for the system colour, both when set and in the previous colour
      // returned.
      slot = static_cast<COLORREF>(lparam) == static_cast<COLORREF>(-1)
                 ? CLR_DEFAULT
                 : static_cast<COLORREF>(lparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(old == CLR_DEFAULT ? static_cast<COLORREF>(-1) : old);
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      // The coordinates are signed: a point left of or above the client area must stay negative
      // instead of becoming a large number.
      POINT pt{static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam))),
               static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)))};
      UINT flags = 0;
      TreeItem* item = HitTest(hwnd, s, pt, &flags);
      // A click elsewhere in the tree commits the open edit rather than cancelling it.
      if (s.editing)
        EndEdit(hwnd, s, false);
      // A right click is reported but leaves the selection and the focus alone.
      if (message == WM_RBUTTONDOWN) {
        NotifyParent(hwnd, NM_RCLICK, nullptr);
        return 0;
      }
      if (GetFocus() != hwnd)
        SetFocus(hwnd);
      if (message == WM_LBUTTONDBLCLK) {
        if (!NotifyParent(hwnd, NM_DBLCLK, nullptr) && item && HasChildren(*item))
          Expand(hwnd, s, item, TVE_TOGGLE, true);
        return 0;
      }
      // The button toggles the item without selecting it.
      if (item && flags == TVHT_ONITEMBUTTON) {
        Expand(hwnd, s, item, TVE_TOGGLE, true);
      } else if (item && (flags & TVHT_ONITEM)) {
        // A click on the label of the item already selected starts editing under TVS_EDITLABELS;
        // the first click only selects.
        if (item == s.selection && (flags & TVHT_ONITEMLABEL) && (StyleOf(hwnd) & TVS_EDITLABELS))
          BeginEdit(hwnd, s, item);
        else
          Select(hwnd, s, item, TVC_BYMOUSE);
      }
      // Sent after the selection or expansion, so the parent's handler finds the tree already
      // changed.
      NotifyParent(hwnd, NM_CLICK, nullptr);
      return 0;
    }
    case WM_KEYDOWN: {
      TreeItem* sel = s.selection;
      HTREEITEM next = nullptr;
      if (wparam == VK_DOWN || wparam == VK_UP) {
        next =
            sel ? NextItem(s, wparam == VK_DOWN ? TVGN_NEXTVISIBLE : TVGN_PREVIOUSVISIBLE, H(sel))
                : NextItem(s, TVGN_FIRSTVISIBLE, nullptr);
      } else if (sel && wparam == VK_RIGHT) {
        // The first press of Right opens the item and the next one moves to its first kid. Left
        // mirrors this: it collapses, then moves to the parent.
        if (!(sel->state & TVIS_EXPANDED) && HasChildren(*sel))
          Expand(hwnd, s, sel, TVE_EXPAND, true);
        else if (!sel->kids.empty())
          next = H(sel->kids.front());
      } else if (sel && wparam == VK_LEFT) {
        if (sel->state & TVIS_EXPANDED)
          Expand(hwnd, s, sel, TVE_COLLAPSE, true);
        else if (sel->parent != &s.root)
          next = H(sel->parent);
      }
      // Stays null when the key only expanded or collapsed, had nowhere to go or is not handled,
      // and then the selection does not move.
      if (TreeItem* item = Lookup(s, next)) {
        if (Select(hwnd, s, item, TVC_BYKEYBOARD) && s.items.count(item))
          EnsureVisible(hwnd, s, item);
      }
      return 0;
    }
    case WM_COMMAND:
      // Moving the focus out of the edit box commits the label.
      if (LOWORD(wparam) == kEditId && HIWORD(wparam) == EN_KILLFOCUS)
        EndEdit(hwnd, s, false);
      return 0;
    case WM_GETDLGCODE:
      // Tells the dialog manager to leave arrow keys and characters to the tree instead of using
      // them for navigation.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      NotifyParent(hwnd, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, nullptr);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      Paint(hwnd, s);
      return 0;
    case WM_ERASEBKGND:
      // Paint fills the whole client area itself, so erasing beforehand would only cause flicker.
      return 1;
    case WM_DESTROY:
      // The parent may be going too: items are freed without notifications.
      s.editing = nullptr;
      // With both edit pointers cleared, deleting the edited item does not call EndEdit, which
      // would notify the parent.
      s.edit = nullptr;
      DeleteItem(hwnd, s, &s.root, false);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

void RegisterTreeViewClass() {
  // Without CS_DBLCLKS the window would get a second WM_LBUTTONDOWN instead of WM_LBUTTONDBLCLK,
  // and a double click would not toggle items.
  RegisterSystemClass(WC_TREEVIEWW, CALLBACK_TreeView, 0, CS_DBLCLKS);
}

}  // namespace user
