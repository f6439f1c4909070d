#include "pdf/core/content/Interpreter.h"

#include <atomic>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

std::atomic<InterpreterFactory> g_factory{nullptr};

}  // namespace

void RegisterInterpreterFactory(InterpreterFactory factory) {
  g_factory.store(factory);
}

void TInterpreter::StartPage(uint64_t budget) {
  page_errors_ = 0;
  first_page_error_.clear();
  page_damage_ = 0;
  first_page_damage_.clear();
  work_done_ = 0;
  pixels_painted_ = 0;
  work_budget_ = budget;
}

void TInterpreter::NotePageError(const TException& error, const std::string& where) {
  work_done_ += kOperatorErrorWork;
  if (page_errors_++ == 0)
    first_page_error_ = where + ": " + error.GetMessage();
}

void TInterpreter::NoteOperatorRefused(int code, const char* context, const std::string& where) {
  work_done_ += kOperatorErrorWork;
  if (page_errors_++ == 0)
    first_page_error_ = where + ": " + FormatPDFErrorText(code, context);
}

void TInterpreter::NotePageDamage(const std::string& where, const char* what) {
  if (page_damage_++ == 0)
    first_page_damage_ = where + ": " + what;
}

bool EndsThePage(const TException& error) {
  return error.code() == 128 || error.code() == kPdfErrWorkBudget;
}

TInterpreter* CreateInterpreter(TPDFDoc* document) {
  const InterpreterFactory factory = g_factory.load();
  return factory != nullptr ? factory(document) : nullptr;
}

}  // namespace pdf
