// The engine's process-wide macro evaluator over the shared macro core: jobs make their own
// context current in it while they expand their templates.
#pragma once

#include "driver/shared/macros/MacroEvaluator.h"

namespace engine {

using macros::AddPageNumberMacro;
using macros::FieldText;
using macros::kMacroSettingsBytes;
using macros::MacroContext;
using macros::MacroEntry;
using macros::MacroEvaluator;

// Makes `context` current in the process-wide evaluator, making the evaluator (with the
// default context for null) when it does not exist. Null when it cannot be made.
MacroEvaluator* SetJobMacroContext(MacroContext* context);
MacroEvaluator* GetMacroEvaluator();
// Tests: drops the process-wide evaluator so that the next use loads the script anew.
void ResetMacroEvaluatorForTesting();

}  // namespace engine
