/*
 * Bridges the sheet's preview values and the macro evaluator by copying them into a context of its
 * own, once before the evaluator is created and again ahead of every expansion. It borrows the
 * preview through a plain pointer, so the preview must outlive the engine.
 */
#include "driver/ui/MacroEngine.h"

#include <cstring>

namespace ui {

std::unique_ptr<MacroExpander> MacroEngine::Start(MacroPreviewContext* context) {
  if (!context)
    return nullptr;
  std::unique_ptr<MacroEngine> engine(new MacroEngine(context));
  macros::MacroContext::Init(&engine->context_, nullptr);
  // Comes after Init and before Create, which loads the script that the context names.
  engine->Refresh();
  engine->evaluator_ = macros::MacroEvaluator::Create(&engine->context_);
  if (!engine->evaluator_)
    return nullptr;
  return engine;
}

void MacroEngine::Refresh() {
  JobSettings& settings = context_.settings;
  // The chosen format's id and block sit where the job's block has them.
  static_assert(sizeof(preview_->chosen_format) == sizeof(settings.format) +
                                                       sizeof(settings.reserved) +
                                                       sizeof(settings.format_block));
  // One copy runs from format through reserved and format_block, so the three must stay adjacent
  // and in this order; the assertion checks only their total size.
  std::memcpy(&settings.format, preview_->chosen_format, sizeof(preview_->chosen_format));
  std::memcpy(settings.output.path, preview_->output_path, sizeof(settings.output.path));
  settings.output.path[259] = 0;
  settings.job_context = preview_->job_context;
  settings.copies = preview_->copies;
  context_.page_number = preview_->page_number;
  context_.file_number = preview_->file_number;
  context_.print_time = preview_->print_time;
  context_.flags = preview_->flags;
  std::memcpy(context_.script_path, preview_->script_path, sizeof(context_.script_path));
  context_.script_path[259] = 0;
}

bool MacroEngine::Expand(const char16_t* text, char16_t* out, size_t capacity) {
  Refresh();
  return evaluator_->ExpandFor(&context_, out, capacity, text);
}

}  // namespace ui
