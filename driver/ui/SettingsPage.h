// The base of every page of the settings dialog: a child dialog that edits the model and keeps
// pending-change bits per group of controls.
#pragma once

#include <cstdint>

#include "driver/shared/dialog/Dialog.h"
#include "driver/ui/SettingsModel.h"
#include "driver/ui/Statics.h"

namespace ui {

class SettingsDialog;

class SettingsPage : public TSL::Dialog {
 public:
  SettingsPage(WORD template_id, SettingsDialog* owner);

  void OnInitDialog() override;
  // Once, when the settings dialog initialises, before the page has a window.
  virtual void OnAttached() {}
  // 1: copy values still being edited into the model; 0: the model changed underneath.
  virtual void Exchange(int direction);
  // Marks every control group pending.
  virtual void Invalidate() { pending_ = ~0u; }
  // Takes the owner's model.
  virtual void Attach();

  SettingsModel* model() const { return model_; }
  SettingsDialog* owner() const { return owner_; }
  uint32_t pending() const { return pending_; }
  // While raised, command handlers change the model without announcing it.
  int updating = 0;

 protected:
  // Makes the two headings of the page fit their texts on their separator lines.
  void FitHeadings(int first, int second);
  SettingsModel* model_ = nullptr;
  SettingsDialog* owner_;
  uint32_t pending_ = 0;

 private:
  RubberStatic headings_[2];
};

}  // namespace ui
