#include "platform/vcl/ComCtrls.h"

#include <algorithm>

#include "platform/gdi/UserDraw.h"
#include "platform/vcl/Menus.h"

namespace vcl {

namespace {

int MouseX(LPARAM lparam) {
  return static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam)));
}

int MouseY(LPARAM lparam) {
  return static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)));
}

UINT TextFormat(TAlignment alignment) {
  const UINT base = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  switch (alignment) {
    case TAlignment::taRightJustify:
      return base | DT_RIGHT;
    case TAlignment::taCenter:
      return base | DT_CENTER;
    default:
      return base | DT_LEFT;
  }
}

}  // namespace

// TListView.

TListView::TListView(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent) {
  Color = clWindow;
  CreateHandle(VclWindowClass(u"TListView"), WS_VISIBLE | WS_TABSTOP, WS_EX_CLIENTEDGE);
}

TListView::~TListView() {
  for (TListItem* item : items_)
    delete item;
}

TListItem* TListView::AddItem() {
  auto* item = new TListItem;
  item->index_ = Count();
  items_.push_back(item);
  Repaint();
  return item;
}

void TListView::Clear() {
  for (TListItem* item : items_)
    delete item;
  items_.clear();
  item_index_ = -1;
  top_ = 0;
  Repaint();
}

void TListView::Delete(int index) {
  if (index < 0 || index >= Count())
    return;
  delete items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  Renumber();
  if (item_index_ >= Count())
    item_index_ = Count() - 1;
  Repaint();
}

TListItem* TListView::Item(int index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  return items_[static_cast<size_t>(index)];
}

void TListView::SetItemIndex(int index) {
  if (index < -1 || index >= Count())
    index = -1;
  if (index == item_index_)
    return;
  TListItem* old = Selected();
  item_index_ = index;
  if (old && OnSelectItem)
    OnSelectItem(this, old, false);
  if (Selected() && OnSelectItem)
    OnSelectItem(this, Selected(), true);
  // Keep the selection in view.
  const int rows = std::max(1, Height() / kRowHeight - 2);
  if (item_index_ >= 0 && item_index_ < top_)
    top_ = item_index_;
  else if (item_index_ >= top_ + rows)
    top_ = item_index_ - rows + 1;
  Repaint();
}

TListItem* TListView::FindCaption(const String& caption) const {
  for (TListItem* item : items_) {
    if (SameText(item->Caption, caption))
      return item;
  }
  return nullptr;
}

void TListView::CustomSort(int data) {
  TListItem* selected = Selected();
  std::stable_sort(items_.begin(), items_.end(), [&](TListItem* a, TListItem* b) {
    int compare = 0;
    if (OnCompare)
      OnCompare(this, a, b, data, compare);
    else
      compare = a->Caption.compare(b->Caption);
    return compare < 0;
  });
  Renumber();
  item_index_ = selected ? selected->index_ : -1;
  Repaint();
}

void TListView::Renumber() {
  for (size_t i = 0; i < items_.size(); ++i)
    items_[i]->index_ = static_cast<int>(i);
}

int TListView::RowAt(int y) const {
  if (y < kRowHeight)
    return -1;
  const int row = (y - kRowHeight) / kRowHeight + top_;
  return row < Count() ? row : -2;
}

int TListView::ColumnAt(int x) const {
  int left = 0;
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (x >= left && x < left + Columns[i].Width)
      return static_cast<int>(i);
    left += Columns[i].Width;
  }
  return -1;
}

LRESULT TListView::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN: {
      SetFocus(Handle());
      const int row = RowAt(MouseY(lparam));
      if (row == -1) {
        const int column = ColumnAt(MouseX(lparam));
        if (column >= 0 && OnColumnClick)
          OnColumnClick(this, column);
      } else {
        SetItemIndex(row >= 0 ? row : -1);
      }
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (RowAt(MouseY(lparam)) >= 0 && OnDblClick)
        OnDblClick(this);
      return 0;
    case WM_RBUTTONUP: {
      SetFocus(Handle());
      const int row = RowAt(MouseY(lparam));
      if (row != -1)
        SetItemIndex(row >= 0 ? row : -1);
      if (PopupMenu) {
        POINT at{MouseX(lparam), MouseY(lparam)};
        ClientToScreen(Handle(), &at);
        PopupMenu->Popup(at.x, at.y, Handle());
      }
      return 0;
    }
    case WM_KEYDOWN: {
      WORD key = static_cast<WORD>(wparam);
      if (OnKeyDown)
        OnKeyDown(this, key);
      if (key == VK_DOWN && item_index_ + 1 < Count())
        SetItemIndex(item_index_ + 1);
      else if (key == VK_UP && item_index_ > 0)
        SetItemIndex(item_index_ - 1);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    default:
      break;
  }
  return TWinControl::WndProc(message, wparam, lparam);
}

void TListView::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
  HFONT font = Font().Create();
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  // The header.
  int left = 0;
  for (const TListColumn& column : Columns) {
    RECT cell{left, 0, left + column.Width, kRowHeight};
    FillBackground(dc, cell, clBtnFace);
    DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
    RECT text{cell.left + 4, cell.top, cell.right - 4, cell.bottom};
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    DrawTextW(dc, column.Caption.c_str(), static_cast<int>(column.Caption.size()), &text,
              TextFormat(column.Alignment));
    left += column.Width;
  }
  // The rows from top_.
  int y = kRowHeight;
  for (int i = top_; i < Count() && y < client.bottom; ++i, y += kRowHeight) {
    const TListItem* item = items_[static_cast<size_t>(i)];
    const bool selected = i == item_index_;
    RECT row{0, y,
             RowSelect         ? std::max<int>(left, client.right)
             : Columns.empty() ? 0
                               : Columns[0].Width,
             y + kRowHeight};
    if (selected)
      FillBackground(dc, row, 0x80000000 | COLOR_HIGHLIGHT);
    SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ColorToRGB(Font().Color));
    int x = 0;
    for (size_t c = 0; c < Columns.size(); ++c) {
      RECT cell{x + 4, y, x + Columns[c].Width - 4, y + kRowHeight};
      if (c == 0 && SmallImages) {
        if (item->ImageIndex >= 0)
          SmallImages->Draw(dc, cell.left, y + (kRowHeight - SmallImages->Height()) / 2,
                            item->ImageIndex);
        cell.left += SmallImages->Width() + 3;
      }
      const String& text = c == 0                          ? item->Caption
                           : c - 1 < item->SubItems.size() ? item->SubItems[c - 1]
                                                           : String();
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell,
                TextFormat(Columns[c].Alignment));
      x += Columns[c].Width;
    }
  }
  SelectObject(dc, old);
  DeleteObject(font);
}

// TToolButton.

TToolButton::TToolButton(TComponent* owner, TToolBar* toolbar)
    : TControl(owner, toolbar), toolbar_(toolbar) {
  CreateHandle(VclWindowClass(u"TToolButton"), WS_VISIBLE, 0);
  toolbar_->buttons_.push_back(this);
}

TToolButton::~TToolButton() {
  if (toolbar_) {
    auto& all = toolbar_->buttons_;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }
}

void TToolButton::SetDown(bool down) {
  if (down == down_)
    return;
  down_ = down;
  if (down_ && Grouped && toolbar_) {
    // The run of grouped check buttons around this one.
    auto& all = toolbar_->buttons_;
    auto at = std::find(all.begin(), all.end(), this);
    auto grouped = [](TToolButton* b) {
      return b->Grouped && b->Style == TToolButtonStyle::tbsCheck;
    };
    for (auto it = at; it != all.begin() && grouped(*(it - 1));) {
      --it;
      if ((*it)->down_) {
        (*it)->down_ = false;
        (*it)->Repaint();
      }
    }
    for (auto it = at + 1; it != all.end() && grouped(*it); ++it) {
      if ((*it)->down_) {
        (*it)->down_ = false;
        (*it)->Repaint();
      }
    }
  }
  Repaint();
}

void TToolButton::ActionChanged() {
  if (TAction* action = Action()) {
    SetCaption(action->Caption());
    SetEnabled(action->Enabled());
    SetVisible(action->Visible());
    ImageIndex = action->ImageIndex();
    if (Style == TToolButtonStyle::tbsCheck)
      SetDown(action->Checked());
    if (toolbar_)
      toolbar_->Arrange();
  }
}

void TToolButton::Click() {
  if (!Enabled() || Style == TToolButtonStyle::tbsSeparator)
    return;
  if (Style == TToolButtonStyle::tbsCheck)
    SetDown(Grouped ? true : !down_);
  if (Action())
    Action()->Execute();
  else
    TControl::Click();
}

void TToolButton::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
  if (Style == TToolButtonStyle::tbsSeparator) {
    RECT line{client.right / 2 - 1, 2, client.right / 2 + 1, client.bottom - 2};
    DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
    return;
  }
  RECT edge = client;
  if (down_)
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  else if (toolbar_ && !toolbar_->Flat)
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
  int text_left = 3;
  if (toolbar_ && toolbar_->Images && ImageIndex >= 0) {
    TImageList* images = toolbar_->Images;
    const int x = toolbar_->ShowCaptions ? 3 : (client.right - images->Width()) / 2;
    images->Draw(dc, x, (client.bottom - images->Height()) / 2, ImageIndex);
    text_left = x + images->Width() + 3;
  }
  if (!toolbar_ || toolbar_->ShowCaptions || !toolbar_->Images) {
    RECT text{text_left, 0, client.right - 3, client.bottom};
    DrawCaption(dc, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE, Caption());
  }
}

// TToolBar.

TToolBar::TToolBar(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent) {
  CreateHandle(VclWindowClass(u"TToolBar"), WS_VISIBLE, 0);
  SetHeight(ButtonHeight + 4);
}

TToolBar::~TToolBar() {
  for (TToolButton* button : buttons_)
    button->toolbar_ = nullptr;
}

void TToolBar::Arrange() {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = Font().Create();
  HGDIOBJ old = SelectObject(dc, font);
  int x = 2, y = 2;
  for (TToolButton* button : buttons_) {
    if (!button->Visible())
      continue;
    int width = ButtonWidth;
    if (button->Style == TToolButtonStyle::tbsSeparator) {
      width = 8;
    } else if (AutoSize && (ShowCaptions || !Images)) {
      const String caption = button->Caption();
      SIZE size{};
      GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
      width = std::max<int>(ButtonWidth, size.cx + 8 + (Images ? Images->Width() + 3 : 0));
    }
    if (Wrapable && x > 2 && Width() > 0 && x + width > Width()) {
      x = 2;
      y += ButtonHeight;
    }
    button->SetBounds(x, y, width, ButtonHeight);
    x += width;
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
}

LRESULT TToolBar::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SIZE && Wrapable)
    Arrange();
  return TWinControl::WndProc(message, wparam, lparam);
}

void TToolBar::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
}

// TStatusBar.

TStatusBar::TStatusBar(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent) {
  CreateHandle(VclWindowClass(u"TStatusBar"), WS_VISIBLE, 0);
  SetHeight(19);
  SetAlign(TAlign::alBottom);
}

void TStatusBar::SetPanelText(int index, const String& text) {
  if (index < 0 || static_cast<size_t>(index) >= Panels.size())
    return;
  Panels[static_cast<size_t>(index)].Text = text;
  Repaint();
}

RECT TStatusBar::PanelRect(int index) const {
  RECT client{};
  GetClientRect(Handle(), &client);
  int left = 0;
  for (int i = 0; i < static_cast<int>(Panels.size()); ++i) {
    const bool last = i + 1 == static_cast<int>(Panels.size());
    const int right =
        last ? std::max<int>(left, client.right) : left + Panels[static_cast<size_t>(i)].Width;
    if (i == index)
      return RECT{left, 0, right, client.bottom};
    left = right;
  }
  return RECT{0, 0, 0, 0};
}

int TStatusBar::PanelAt(int x) const {
  for (int i = 0; i < static_cast<int>(Panels.size()); ++i) {
    RECT r = PanelRect(i);
    if (x >= r.left && x < r.right)
      return i;
  }
  return -1;
}

LRESULT TStatusBar::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_LBUTTONDOWN && OnMouseDown) {
    OnMouseDown(this, MouseX(lparam), MouseY(lparam));
    return 0;
  }
  return TWinControl::WndProc(message, wparam, lparam);
}

void TStatusBar::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
  for (int i = 0; i < static_cast<int>(Panels.size()); ++i) {
    RECT r = PanelRect(i);
    r.right -= 2;
    RECT edge = r;
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    const TStatusPanel& panel = Panels[static_cast<size_t>(i)];
    if (panel.Style == TStatusPanelStyle::psOwnerDraw) {
      if (OnDrawPanel) {
        SaveDC(dc);
        IntersectClipRect(dc, inner.left, inner.top, inner.right, inner.bottom);
        OnDrawPanel(this, i, dc, inner);
        RestoreDC(dc, -1);
      }
      continue;
    }
    RECT text{inner.left + 2, inner.top, inner.right - 2, inner.bottom};
    DrawCaption(dc, text, TextFormat(panel.Alignment), panel.Text);
  }
}

}  // namespace vcl
