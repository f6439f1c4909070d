// The watermark page's two sub-pages: the text watermark (template 137) and the picture
// watermark (template 138). Both are made with the watermark page, edit the model's watermark
// settings directly and share the placement group (method, stretch, position, rotation,
// margins), which each keeps in its own record.
#pragma once

#include <cstdint>

#include "driver/shared/dialog/Dialog.h"
#include "driver/ui/ColorCombo.h"
#include "driver/ui/FlatButton.h"
#include "driver/ui/SettingsModel.h"

namespace ui {

class WatermarkPage;

inline constexpr WORD kTextWatermarkTemplate = 137, kPictureWatermarkTemplate = 138;

// The placement fields of a text or picture record, copied out of the packed record.
struct WatermarkPlacement {
  BYTE method = 0;  // 0 stamp, 1 watermark, 2 background
  DWORD stretch = 0;
  INT x = 0;  // -1 left, 0 centre, 1 right
  INT y = 0;  // -1 top, 0 centre, 1 bottom
  INT angle = 0;
  INT margin_x = 0;
  INT margin_y = 0;
};

class WatermarkSubPage : public TSL::Dialog {
 public:
  WatermarkSubPage(WORD template_id, WatermarkPage* owner, SettingsModel* model)
      : TSL::Dialog(template_id), owner_(owner), model_(model) {}
  // 1: copy values still being edited into the model; 0: the model changed underneath.
  virtual void Exchange(int direction);
  // Makes the window at once as a child of `parent`. False when the template is missing.
  bool Create(HWND parent);
  // The method, X and Y lists from the string table, then the template's texts.
  void Localize() override;

  WatermarkPage* owner() const { return owner_; }
  SettingsModel* model() const { return model_; }
  uint32_t pending() const { return pending_; }

  static constexpr uint32_t kPlacementPending = 0x1;

 protected:
  virtual WatermarkPlacement placement() const = 0;
  virtual void set_placement(const WatermarkPlacement& placement) = 0;

  void FillRotations();
  // Selects the stored values in the lists, sets the stretch box and the margins.
  void UpdatePlacement();
  // Stores the lists' values, the stretch box and the margins.
  void StorePlacement();
  // The placement group's commands; true when `id` is one of its controls.
  bool PlacementCommand(int id, WORD code);
  // Announces a changed setting (not while the page writes its own controls).
  void Changed();

  WatermarkPage* owner_;
  SettingsModel* model_;
  uint32_t pending_ = 0;
  uint32_t placement_pending_ = 0;
  int updating_ = 0;     // the page writes its own controls: their notifications are no edits
  int translating_ = 0;  // Localize runs: no refresh until it is done
};

// Text watermark: text, font, size, style, colours and transparencies of
// `WatermarkSettings::text`, and its placement.
class TextWatermarkPage : public WatermarkSubPage {
 public:
  TextWatermarkPage(WatermarkPage* owner, SettingsModel* model);
  WatermarkText* data() const { return model_ ? &model_->profile.watermark.text : nullptr; }

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Exchange(int direction) override;

  // Pending bits: all set refreshes everything; bit 0 rewrites the transparency fields only.
  static constexpr uint32_t kTransparencies = 0x1;

  // Font sizes kept in the record: 0 becomes 1, above 1024 becomes 1024.
  static WORD ClampSize(DWORD size);

 protected:
  WatermarkPlacement placement() const override;
  void set_placement(const WatermarkPlacement& placement) override;

 private:
  void FillFonts();
  void RefreshText();
  void SetStyle(int bit, bool on);
  // A transparency field left by the focus: stores its number when it is one.
  void ReadTransparency(int id);

  FlatButton macro_button_;
  FlatButton styles_[4];
  ColorCombo colour_;
  ColorCombo background_;
};

// Picture watermark: the picture file and its placement, with a Browse button (control 1160).
class PictureWatermarkPage : public WatermarkSubPage {
 public:
  PictureWatermarkPage(WatermarkPage* owner, SettingsModel* model)
      : WatermarkSubPage(kPictureWatermarkTemplate, owner, model) {}
  WatermarkPicture* data() const { return model_ ? &model_->profile.watermark.picture : nullptr; }
  FlatButton& browse_button() { return browse_; }

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Exchange(int direction) override;

  static constexpr uint32_t kFileField = 0x1;

 protected:
  WatermarkPlacement placement() const override;
  void set_placement(const WatermarkPlacement& placement) override;

 private:
  void Browse();

  FlatButton browse_;
};

}  // namespace ui
