#include "platform/vcl/StdCtrls.h"

#include "platform/gdi/UserDraw.h"

namespace vcl {

namespace {

UINT AlignmentFormat(TAlignment alignment) {
  switch (alignment) {
    case TAlignment::taRightJustify:
      return DT_RIGHT;
    case TAlignment::taCenter:
      return DT_CENTER;
    default:
      return DT_LEFT;
  }
}

void DrawBevel(HDC dc, RECT& rect, TBevelCut cut) {
  if (cut == TBevelCut::bvNone)
    return;
  DrawEdge(dc, &rect, cut == TBevelCut::bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
  InflateRect(&rect, -1, -1);
}

}  // namespace

TForm* GetParentForm(TControl* control) {
  for (TControl* c = control; c; c = c->Parent()) {
    if (auto* form = dynamic_cast<TForm*>(c))
      return form;
  }
  return nullptr;
}

// TLabel.

TLabel::TLabel(TComponent* owner, TWinControl* parent) : TControl(owner, parent) {
  CreateHandle(VclWindowClass(u"TLabel"), WS_VISIBLE, 0);
}

void TLabel::Paint(HDC dc, const RECT& client) {
  if (!Transparent)
    FillBackground(dc, client, Color);
  UINT format = AlignmentFormat(Alignment) | (WordWrap ? DT_WORDBREAK : DT_SINGLELINE);
  if (!ShowAccelChar)
    format |= DT_NOPREFIX;
  DrawCaption(dc, client, format, Caption());
}

// TButton.

TButton::TButton(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent) {
  CreateHandle(u"Button", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0);
}

void TButton::SetDefault(bool value) {
  SendMessageW(Handle(), BM_SETSTYLE, value ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
  TControl::Click();
  if (ModalResult != mrNone) {
    if (TForm* form = GetParentForm(this))
      form->SetModalResult(ModalResult);
  }
}

// TPanel.

TPanel::TPanel(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent) {
  CreateHandle(VclWindowClass(u"TPanel"), WS_VISIBLE | WS_CLIPCHILDREN, 0);
}

void TPanel::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
  RECT inner = client;
  DrawBevel(dc, inner, BevelOuter);
  DrawBevel(dc, inner, BevelInner);
  String text = Caption();
  if (!text.empty())
    DrawCaption(dc, inner, AlignmentFormat(Alignment) | DT_VCENTER | DT_SINGLELINE, text);
}

// TEdit.

TEdit::TEdit(TComponent* owner, TWinControl* parent)
    : TEdit(owner, parent, WS_BORDER | ES_AUTOHSCROLL) {}

TEdit::TEdit(TComponent* owner, TWinControl* parent, DWORD style) : TWinControl(owner, parent) {
  CreateHandle(u"Edit", WS_VISIBLE | WS_TABSTOP | style, WS_EX_CLIENTEDGE);
}

void TEdit::SetMaxLength(int length) {
  max_length_ = length < 0 ? 0 : length;
  SendMessageW(Handle(), EM_LIMITTEXT, static_cast<WPARAM>(max_length_), 0);
}

void TEdit::SetPasswordChar(char16_t c) {
  SendMessageW(Handle(), EM_SETPASSWORDCHAR, c, 0);
}

void TEdit::SetReadOnly(bool value) {
  SendMessageW(Handle(), EM_SETREADONLY, value, 0);
}

LRESULT TEdit::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CHAR && OnKeyPress) {
    char16_t key = static_cast<char16_t>(wparam);
    OnKeyPress(this, key);
    if (key == 0)
      return 0;
    wparam = key;
  }
  return TWinControl::WndProc(message, wparam, lparam);
}

void TEdit::CommandNotify(WORD code) {
  if (code == EN_CHANGE && OnChange)
    OnChange(this);
}

// TMemo.

TMemo::TMemo(TComponent* owner, TWinControl* parent)
    : TEdit(owner, parent, WS_BORDER | WS_VSCROLL | ES_MULTILINE) {}

std::vector<String> TMemo::Lines() const {
  return SplitLines(Caption());
}

void TMemo::SetLines(const std::vector<String>& lines) {
  String text;
  for (const String& line : lines)
    text += line + u"\r\n";
  SetCaption(text);
}

// TComboBox.

TComboBox::TComboBox(TComponent* owner, TWinControl* parent, TComboBoxStyle style)
    : TWinControl(owner, parent) {
  const DWORD kind = style == TComboBoxStyle::csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
  CreateHandle(u"ComboBox", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | kind, 0);
}

void TComboBox::AddItem(const String& text) {
  SendMessageW(Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TComboBox::ClearItems() {
  SendMessageW(Handle(), CB_RESETCONTENT, 0, 0);
}

void TComboBox::SetItems(const std::vector<String>& items) {
  ClearItems();
  for (const String& item : items)
    AddItem(item);
}

int TComboBox::ItemCount() const {
  return static_cast<int>(SendMessageW(Handle(), CB_GETCOUNT, 0, 0));
}

String TComboBox::Item(int index) const {
  LRESULT length = SendMessageW(Handle(), CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length < 0)
    return {};
  String text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(Handle(), CB_GETLBTEXT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

int TComboBox::ItemIndex() const {
  return static_cast<int>(SendMessageW(Handle(), CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index) {
  SendMessageW(Handle(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

String TComboBox::Text() const {
  return Caption();
}

void TComboBox::SetText(const String& text) {
  LRESULT found = SendMessageW(Handle(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                               reinterpret_cast<LPARAM>(text.c_str()));
  if (found >= 0)
    SetItemIndex(static_cast<int>(found));
  else
    SetCaption(text);
}

void TComboBox::CommandNotify(WORD code) {
  if (code == CBN_SELCHANGE) {
    if (OnSelect)
      OnSelect(this);
    if (OnChange)
      OnChange(this);
  } else if (code == CBN_EDITCHANGE && OnChange) {
    OnChange(this);
  }
}

// TCheckBox.

TCheckBox::TCheckBox(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent) {
  CreateHandle(u"Button", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0);
}

bool TCheckBox::Checked() const {
  return SendMessageW(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
  SendMessageW(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  Repaint();
}

}  // namespace vcl
