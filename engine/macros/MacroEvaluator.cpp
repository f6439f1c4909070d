#include "engine/macros/MacroEvaluator.h"

#include <memory>
#include <mutex>

namespace engine {
namespace {

std::mutex g_evaluator_mutex;
std::unique_ptr<MacroEvaluator> g_evaluator;

}  // namespace

MacroEvaluator* SetJobMacroContext(MacroContext* context) {
  std::lock_guard<std::mutex> lock(g_evaluator_mutex);
  if (g_evaluator) {
    g_evaluator->SetContext(context);
    return g_evaluator.get();
  }
  g_evaluator = MacroEvaluator::Create(context);
  return g_evaluator.get();
}

MacroEvaluator* GetMacroEvaluator() {
  return SetJobMacroContext(nullptr);
}

void ResetMacroEvaluatorForTesting() {
  std::lock_guard<std::mutex> lock(g_evaluator_mutex);
  g_evaluator.reset();
}

}  // namespace engine
