// The settings sheet's macro evaluator: the shared macro core over the sheet's print-time
// values, so that the pages preview what a template will give. One per open sheet; its script
// runs on a thread of its own and ends with the sheet.
#pragma once

#include <memory>

#include "driver/shared/macros/MacroEvaluator.h"
#include "driver/ui/SettingsModel.h"

namespace ui {

class MacroEngine : public MacroExpander {
 public:
  // Loads the macro script named by the context. Null when it cannot be read or parsed (the
  // script error box has been shown then): the sheet is not set up without its evaluator.
  static std::unique_ptr<MacroExpander> Start(MacroPreviewContext* context);

  bool Expand(const char16_t* text, char16_t* out, size_t capacity) override;
  // The entries of the macro table (script functions, then the built-in values).
  std::vector<macros::MacroEntry> table() const { return evaluator_->table(); }

 private:
  explicit MacroEngine(MacroPreviewContext* preview) : preview_(preview) {}
  // Copies the sheet's current values into the context the script reads.
  void Refresh();

  MacroPreviewContext* preview_;
  macros::MacroContext context_;
  std::unique_ptr<macros::MacroEvaluator> evaluator_;
};

}  // namespace ui
