// The list view (report view), the toolbar with its buttons and the status bar: classes of
// their own drawn through GDI, with the mouse and keys handled here.
#pragma once

#include <vector>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/ExtCtrls.h"

namespace vcl {

class TListView;
class TPopupMenu;

struct TListColumn {
  String Caption;
  int Width = 80;
  TAlignment Alignment = TAlignment::taLeftJustify;
};

class TListItem {
 public:
  String Caption;
  std::vector<String> SubItems;
  void* Data = nullptr;
  int ImageIndex = -1;
  int Index() const { return index_; }

 private:
  friend class TListView;
  int index_ = 0;
};

using TLVCompareEvent = std::function<
    void(TObject* sender, TListItem* item1, TListItem* item2, int data, int& compare)>;
using TLVColumnClickEvent = std::function<void(TObject* sender, int column)>;
using TLVSelectItemEvent = std::function<void(TObject* sender, TListItem* item, bool selected)>;
using TKeyEvent = std::function<void(TObject* sender, WORD& key)>;

// A report view with one selected item at most. Row 0 is the header; rows are 17 pixels.
class TListView : public TWinControl {
 public:
  TListView(TComponent* owner, TWinControl* parent);
  ~TListView() override;
  static constexpr int kRowHeight = 17;

  std::vector<TListColumn> Columns;
  TImageList* SmallImages = nullptr;
  bool ReadOnly = true;
  bool RowSelect = true;

  TListItem* AddItem();
  void Clear();
  void Delete(int index);
  int Count() const { return static_cast<int>(items_.size()); }
  TListItem* Item(int index) const;
  TListItem* Selected() const { return Item(item_index_); }
  int ItemIndex() const { return item_index_; }
  void SetItemIndex(int index);
  // The item whose caption is `caption` (ignoring case), or null.
  TListItem* FindCaption(const String& caption) const;
  // Sorts with OnCompare (given `data`); without it, by caption.
  void CustomSort(int data);
  void AlphaSort() { CustomSort(0); }
  // The row of a client point: -1 for the header, -2 below the items.
  int RowAt(int y) const;
  int ColumnAt(int x) const;
  void Refresh() { Repaint(); }

  // Shown where the right button is released, once the row under the pointer is selected.
  TPopupMenu* PopupMenu = nullptr;
  TLVCompareEvent OnCompare;
  TLVColumnClickEvent OnColumnClick;
  TLVSelectItemEvent OnSelectItem;
  TKeyEvent OnKeyDown;

 protected:
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Paint(HDC dc, const RECT& client) override;

 private:
  void Renumber();
  std::vector<TListItem*> items_;
  int item_index_ = -1;
  int top_ = 0;  // first item shown
};

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsSeparator };

class TToolBar;

class TToolButton : public TControl, public TActionClient {
 public:
  TToolButton(TComponent* owner, TToolBar* toolbar);
  ~TToolButton() override;
  TToolButtonStyle Style = TToolButtonStyle::tbsButton;
  // Check buttons in a run of Grouped buttons release each other.
  bool Grouped = false;
  bool Down() const { return down_; }
  void SetDown(bool down);
  int ImageIndex = -1;
  void ActionChanged() override;
  TToolBar* ToolBar() const { return toolbar_; }

 protected:
  void Click() override;
  void Paint(HDC dc, const RECT& client) override;

 private:
  friend class TToolBar;
  TToolBar* toolbar_;
  bool down_ = false;
};

class TToolBar : public TWinControl {
 public:
  TToolBar(TComponent* owner, TWinControl* parent);
  ~TToolBar() override;
  TImageList* Images = nullptr;
  bool ShowCaptions = false;
  bool Flat = true;
  // Lays the buttons out left to right; with AutoSize a button is as wide as its caption, and
  // with Wrapable a button that does not fit the row starts the next one.
  bool AutoSize = true;
  bool Wrapable = true;
  int ButtonWidth = 23, ButtonHeight = 22;
  void Arrange();
  const std::vector<TToolButton*>& Buttons() const { return buttons_; }

 protected:
  // A new width lays the buttons out again.
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Paint(HDC dc, const RECT& client) override;

 private:
  friend class TToolButton;
  std::vector<TToolButton*> buttons_;
};

enum class TStatusPanelStyle { psText, psOwnerDraw };

struct TStatusPanel {
  String Text;
  int Width = 50;
  TStatusPanelStyle Style = TStatusPanelStyle::psText;
  TAlignment Alignment = TAlignment::taLeftJustify;
};

class TStatusBar;
using TDrawPanelEvent =
    std::function<void(TStatusBar* sender, int panel, HDC dc, const RECT& rect)>;
using TMouseEvent = std::function<void(TObject* sender, int x, int y)>;

// Panels left to right; the last one takes the rest of the width.
class TStatusBar : public TWinControl {
 public:
  TStatusBar(TComponent* owner, TWinControl* parent);
  std::vector<TStatusPanel> Panels;
  void SetPanelText(int index, const String& text);
  // The panel under the client x, or -1.
  int PanelAt(int x) const;
  RECT PanelRect(int index) const;
  TDrawPanelEvent OnDrawPanel;
  TMouseEvent OnMouseDown;

 protected:
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Paint(HDC dc, const RECT& client) override;
};

}  // namespace vcl
