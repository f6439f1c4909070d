/*
 * Wraps one evaluator run per call, turning the two out-of-memory exceptions into a return code
 * and letting other exceptions through to the caller; BindPSCalc hands the plain form to the PDF
 * library.
 */
#include "pdf/render/pscalc/PSCalc.h"

#include <new>

#include "imaging/base/GenError.h"
#include "pdf/core/functions/Functions.h"
#include "pdf/render/pscalc/Evaluator.h"

namespace pdf {

int PSCalcRunDiagnosed(const char* text,
                       size_t length,
                       const gen::array<double>& inputs,
                       gen::array<double>* outputs,
                       std::string* diagnostic) {
  if (text == nullptr || length == 0 || inputs.Count() == 0 || outputs == nullptr)
    return 1;
  try {
    LibPSCalc::Evaluator evaluator(std::string_view(text, length), diagnostic);
    evaluator.Evaluate(inputs, outputs);
  } catch (const std::bad_alloc&) {
    return 2;
  } catch (const gen::genlib_out_of_memory&) {
    return 2;
  }
  return 0;
}

int PSCalcRun(const char* text,
              size_t length,
              const gen::array<double>& inputs,
              gen::array<double>* outputs) {
  // Collects the error texts and drops them on return, so a caller of this form cannot tell a
  // stopped program from a finished one.
  std::string diagnostic;
  return PSCalcRunDiagnosed(text, length, inputs, outputs, &diagnostic);
}

void BindPSCalc() {
  RegisterPSCalcRun(&PSCalcRun);
}

}  // namespace pdf
