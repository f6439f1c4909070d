// What the dialog framework binds to the window layer: the module whose dialog templates the
// driver's dialogs use, and window translation through the localisation service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/shared/Localizer.h"
#include "platform/user/User.h"

namespace Prn {

// The module whose RT_DIALOG resources the driver's dialogs are made from; the driver module
// unless set (tests set their own).
HINSTANCE ResourceModule();
void SetResourceModule(HINSTANCE module);

// WindowWalker over the windows of this process.
class UserWindowWalker : public WindowWalker {
 public:
  int GetDlgCtrlID(HWND window) override;
  std::u16string GetWindowText(HWND window) override;
  void SetWindowText(HWND window, const char16_t* text) override;
  std::u16string GetClassName(HWND window) override;
  DWORD GetExStyle(HWND window) override;
  void SetExStyle(HWND window, DWORD style) override;
  std::vector<HWND> Children(HWND window) override;
};

// The RT_DIALOG resources of a module.
class ModuleDialogTemplates : public DialogTemplateSource {
 public:
  explicit ModuleDialogTemplates(HINSTANCE module) : module_(module) {}
  bool LoadDialogTemplate(int id, std::vector<uint8_t>* bytes) override;

 private:
  HINSTANCE module_;
};

// Translates the dialog's caption and control texts for its template number.
void TranslateDialog(HWND window, WORD template_id);

}  // namespace Prn
