// Page 5 of the settings dialog: what happens after a document was converted (nothing, open
// the folder, open the file in its viewer, run an application with parameters), with the
// viewer and the application shown by description and icon.
#pragma once

#include "driver/ui/FlatButton.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

inline constexpr WORD kPostPrintTemplate = 106;

// What the page shows of a program: its icon, whether it was found, its description.
struct ProgramInfo {
  HICON icon = nullptr;
  bool owned_icon = false;  // from the shell: destroyed when replaced
  bool valid = false;
  char16_t description[260] = {};
};

// Fills `info` for the program at `path` (empty: none chosen). Frees the icon `info` held.
void DescribeProgram(const char16_t* path, ProgramInfo* info);
// The program that opens files with this extension (no dot), or empty.
std::u16string DefaultViewerOf(const char16_t* extension);

class PostPrintPage : public SettingsPage {
 public:
  explicit PostPrintPage(SettingsDialog* owner) : SettingsPage(kPostPrintTemplate, owner) {}
  ~PostPrintPage() override;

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

  const ProgramInfo& viewer() const { return viewer_; }
  const ProgramInfo& application() const { return application_; }

  // Pending bits.
  static constexpr uint32_t kAppText = 0x01, kParamsText = 0x02, kEnabling = 0x04,
                            kProgramInfo = 0x08, kRadios = 0x10;

 private:
  static void OnOutputChange(void* context, DWORD mask);

  FlatButton app_button_;
  FlatButton macro_button_;
  bool initialized_ = false;
  ProgramInfo viewer_;
  ProgramInfo application_;
};

}  // namespace ui
