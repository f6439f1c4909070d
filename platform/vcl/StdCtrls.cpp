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

}  // namespace vcl
