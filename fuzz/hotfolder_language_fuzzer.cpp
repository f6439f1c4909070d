// Any bytes as an interface language file applied to the control panel's main window and its
// settings dialog: only captions, lists and the status table may change, and the table never
// past its end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hotfolder/console/Language.h"
#include "hotfolder/console/MainForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > sg::kMaxLanguageFileBytes)
    return 0;
  static std::unique_ptr<sg::TSluicegate_fmMain> form = [] {
    sg::TConsoleHooks hooks = sg::DefaultHooks();
    hooks.service_status = [](const sg::TStatusState&, const sg::TStatusTexts& texts) {
      return sg::TServiceView{texts[0]};
    };
    return std::make_unique<sg::TSluicegate_fmMain>(nullptr, hooks);
  }();
  sg::TLanguageLines lines;
  lines.Parse(std::string(reinterpret_cast<const char*>(data), size));
  sg::ApplyLanguage(form.get(), lines, form->StatusTexts());
  sg::ApplyLanguage(form->SettingsDialog(), lines, form->StatusTexts());
  form->ShowStatus();
  return 0;
}
