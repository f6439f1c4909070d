#include "platform/vcl/Buttons.h"

#include "platform/gdi/UserDraw.h"

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* owner, TWinControl* parent) : TControl(owner, parent) {
  CreateHandle(VclWindowClass(u"TSpeedButton"), WS_VISIBLE, 0);
}

void TSpeedButton::SetDown(bool down) {
  if (down == down_)
    return;
  down_ = down;
  if (down_ && GroupIndex != 0 && Parent()) {
    for (int i = 0; Owner() && i < Owner()->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Owner()->Components(i));
      if (other && other != this && other->Parent() == Parent() &&
          other->GroupIndex == GroupIndex && other->down_) {
        other->down_ = false;
        other->Repaint();
      }
    }
  }
  Repaint();
}

void TSpeedButton::ActionChanged() {
  if (TAction* action = Action()) {
    SetCaption(action->Caption());
    SetEnabled(action->Enabled());
    if (GroupIndex != 0)
      SetDown(action->Checked());
    ImageIndex = action->ImageIndex();
  }
}

void TSpeedButton::Click() {
  if (!Enabled())
    return;
  if (GroupIndex != 0)
    SetDown(down_ ? !AllowAllUp : true);
  if (Action())
    Action()->Execute();
  else
    TControl::Click();
}

void TSpeedButton::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
  RECT edge = client;
  if (down_)
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
  else if (!Flat)
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
  if (Images && ImageIndex >= 0) {
    const int x = (client.right - Images->Width()) / 2 + (down_ ? 1 : 0);
    const int y = (client.bottom - Images->Height()) / 2 + (down_ ? 1 : 0);
    Images->Draw(dc, x, y, ImageIndex);
  } else {
    DrawCaption(dc, client, DT_CENTER | DT_VCENTER | DT_SINGLELINE, Caption());
  }
}

TLabeledEdit::TLabeledEdit(TComponent* owner, TWinControl* parent)
    : TEdit(owner, parent), label_(new TLabel(owner, parent)) {}

void TLabeledEdit::Place(int left, int top, int width, int height) {
  SetBounds(left, top, width, height);
  label_->SetBounds(left, top - 16 - 3, width, 16);
}

}  // namespace vcl
