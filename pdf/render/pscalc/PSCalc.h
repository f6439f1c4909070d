// The PostScript calculator of PDF Type 4 functions: runs a program of the calculator subset
// (numbers, booleans, arithmetic, relational, boolean, bitwise, conditional and stack operators)
// over its inputs.
#pragma once

#include <cstddef>
#include <string>

#include "imaging/base/Array.h"

namespace pdf {

// Runs text over inputs (pushed as reals, first input deepest) and puts every number left on
// the stack, from the bottom up, into outputs. Returns 1 for a null or empty text or no inputs,
// 2 when the text cannot be copied, 0 otherwise, also when the program stopped at an error
// (the outputs are then the numbers left at that moment). index and roll outside the stack
// throw gen::genlib_out_of_range, which fails the caller.
int PSCalcRun(const char* text,
              size_t length,
              const gen::array<double>& inputs,
              gen::array<double>* outputs);

// As PSCalcRun; diagnostic receives the error texts of the run.
int PSCalcRunDiagnosed(const char* text,
                       size_t length,
                       const gen::array<double>& inputs,
                       gen::array<double>* outputs,
                       std::string* diagnostic);

// Registers PSCalcRun with the PDF library's Type 4 functions.
void BindPSCalc();

}  // namespace pdf
