// Speed buttons and the labelled edit: small self-drawn buttons that can stay down (grouped
// ones release each other), and an edit with its caption label above it.
#pragma once

#include "platform/vcl/ActnList.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {

class TSpeedButton : public TControl, public TActionClient {
 public:
  TSpeedButton(TComponent* owner, TWinControl* parent);
  // Buttons of one parent with the same non-zero GroupIndex stay down one at a time.
  int GroupIndex = 0;
  bool AllowAllUp = false;
  bool Flat = false;
  bool Down() const { return down_; }
  void SetDown(bool down);
  TImageList* Images = nullptr;
  int ImageIndex = -1;
  void ActionChanged() override;

 protected:
  void Click() override;
  void Paint(HDC dc, const RECT& client) override;

 private:
  bool down_ = false;
};

class TLabeledEdit : public TEdit {
 public:
  TLabeledEdit(TComponent* owner, TWinControl* parent);
  TLabel* EditLabel() const { return label_; }
  // Places the edit and its label 3 pixels above it.
  void Place(int left, int top, int width, int height);

 private:
  TLabel* label_;
};

}  // namespace vcl
