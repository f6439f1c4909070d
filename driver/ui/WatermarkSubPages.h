// The watermark page's two sub-pages: the text watermark (template 137) and the picture
// watermark (template 138). Both are made with the watermark page and edit the model's
// watermark settings; their handlers (controls, placement) are filled in by the pages'
// own code, which until then leaves the framework's defaults.
#pragma once

#include "driver/shared/dialog/Dialog.h"
#include "driver/ui/FlatButton.h"
#include "driver/ui/SettingsModel.h"

namespace ui {

class WatermarkPage;

inline constexpr WORD kTextWatermarkTemplate = 137, kPictureWatermarkTemplate = 138;

class WatermarkSubPage : public TSL::Dialog {
 public:
  WatermarkSubPage(WORD template_id, WatermarkPage* owner, SettingsModel* model)
      : TSL::Dialog(template_id), owner_(owner), model_(model) {}
  // 1: copy values still being edited into the model; 0: the model changed underneath.
  virtual void Exchange(int direction);
  // Makes the window at once as a child of `parent`. False when the template is missing.
  bool Create(HWND parent);

  WatermarkPage* owner() const { return owner_; }
  SettingsModel* model() const { return model_; }
  uint32_t pending() const { return pending_; }

 protected:
  WatermarkPage* owner_;
  SettingsModel* model_;
  uint32_t pending_ = 0;
};

// Text watermark: text, font, colours and placement of `WatermarkSettings::text`.
class TextWatermarkPage : public WatermarkSubPage {
 public:
  TextWatermarkPage(WatermarkPage* owner, SettingsModel* model)
      : WatermarkSubPage(kTextWatermarkTemplate, owner, model) {}
  WatermarkText* data() const { return model_ ? &model_->profile.watermark.text : nullptr; }
};

// Picture watermark: the picture file and its placement, with a Browse button (control 1160).
class PictureWatermarkPage : public WatermarkSubPage {
 public:
  PictureWatermarkPage(WatermarkPage* owner, SettingsModel* model)
      : WatermarkSubPage(kPictureWatermarkTemplate, owner, model) {}
  WatermarkPicture* data() const { return model_ ? &model_->profile.watermark.picture : nullptr; }
  FlatButton& browse_button() { return browse_; }

 protected:
  FlatButton browse_;
};

}  // namespace ui
