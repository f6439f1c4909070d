// Page 4 of the settings dialog: prompt for each file name, or a folder and a file-name
// template (with macros) and the example they give now; overwrite or not.
#pragma once

#include "driver/ui/FlatButton.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

inline constexpr WORD kOutputLocationTemplate = 105;

class OutputLocationPage : public SettingsPage {
 public:
  explicit OutputLocationPage(SettingsDialog* owner)
      : SettingsPage(kOutputLocationTemplate, owner) {}

  void OnAttached() override;
  void OnInitDialog() override;
  void Update() override;
  // Translating the texts rewrites the fields: not an edit.
  void Localize() override {
    ++updating;
    SettingsPage::Localize();
    --updating;
  }
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Exchange(int direction) override;

  // Pending bits.
  static constexpr uint32_t kEnabling = 0x01, kFolderText = 0x02, kFileText = 0x04, kExample = 0x08,
                            kOverwriteMark = 0x40, kRadios = 0x80;

 private:
  static void OnCompositionChange(void* context, DWORD mask);
  // Gives the file-name template a page number when single-page files are chosen.
  void AddPageNumber();
  bool ChooseFolder();
  int Composition() const;

  FlatButton macro_button_;
  bool initialized_ = false;
  FlatButton browse_button_;
};

}  // namespace ui
