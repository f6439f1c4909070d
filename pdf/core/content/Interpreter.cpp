#include "pdf/core/content/Interpreter.h"

#include <atomic>

namespace pdf {
namespace {

std::atomic<InterpreterFactory> g_factory{nullptr};

}  // namespace

void RegisterInterpreterFactory(InterpreterFactory factory) {
  g_factory.store(factory);
}

TInterpreter* CreateInterpreter(TPDFDoc* document) {
  const InterpreterFactory factory = g_factory.load();
  return factory != nullptr ? factory(document) : nullptr;
}

}  // namespace pdf
