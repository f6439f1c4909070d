// The standard controls of the forms: labels, push buttons and panels.
#pragma once

#include "platform/vcl/Forms.h"

namespace vcl {

// A caption drawn by the control itself; Transparent leaves the parent's background.
class TLabel : public TControl {
 public:
  TLabel(TComponent* owner, TWinControl* parent);
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool WordWrap = false;
  bool Transparent = true;
  bool ShowAccelChar = true;

 protected:
  void Paint(HDC dc, const RECT& client) override;
};

// A push button (the system "Button" class). A ModalResult ends the modal form it is on.
class TButton : public TWinControl {
 public:
  TButton(TComponent* owner, TWinControl* parent);
  TModalResult ModalResult = mrNone;
  // Return presses the default button, Escape the cancel button.
  void SetDefault(bool value);
  bool Cancel = false;

 protected:
  void Click() override;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
 public:
  TPanel(TComponent* owner, TWinControl* parent);
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TBevelCut BevelInner = TBevelCut::bvNone;
  TAlignment Alignment = TAlignment::taCenter;

 protected:
  void Paint(HDC dc, const RECT& client) override;
};

// The form a control sits on, or null.
TForm* GetParentForm(TControl* control);

}  // namespace vcl
