// The calculator's evaluator: reads the program object by object and runs it over an operand
// stack, with "systemdict" (the operators) and an empty "userdict" on the dictionary stack.
// One evaluator serves one run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/base/Array.h"
#include "pdf/render/pscalc/Lex.h"
#include "pdf/render/pscalc/PSObj.h"

namespace pdf::LibPSCalc {

// Results of running an object; a non-zero result ends the run.
enum Result : int {
  kOk = 0,
  kUndefined = 1,  // also a zero divisor and a result outside a function's domain
  kStackUnderflow = 2,
  kTypeCheck = 3,
  kError = -1,  // unknown name, full stack, nesting or step budget exhausted
};

class Evaluator {
 public:
  static constexpr uint32_t kMaxStack = 1000;
  // Arrays and procedures nest at most this deep, in the text and when run.
  static constexpr int kMaxNesting = 100;
  // Objects run per evaluation: procedures can be copied and run again, so a short program
  // could otherwise run for an exponential time.
  static constexpr uint32_t kMaxSteps = 100000;

  // diagnostic receives the texts of errors; it may be null.
  Evaluator(std::string_view program, std::string* diagnostic);
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Pushes the inputs as reals (first input deepest), runs the program and puts every number
  // left on the stack, from the bottom up, into outputs. index and roll outside the stack throw
  // gen::genlib_out_of_range.
  void Evaluate(const gen::array<double>& inputs, gen::array<double>* outputs);

  // What ended the run: 0 the end of the program, an operator's result, or 100 + the lexer's
  // error code.
  int result() const { return result_; }

 private:
  bool ReadObject(PSObj* out, int depth);  // false: the program ends here
  PSObj Collect(Lex::Token open, int depth);
  PSObj MakeString(const std::string& bytes);
  int Execute(const PSObj& object, int depth);
  int ExecuteName(const PSObj& name, int depth);
  int RunProcedure(const PSObj& procedure, int depth);
  int RunOperator(int32_t code, int depth);
  int Push(PSObj object);
  void Report(int result);
  void Append(const std::string& text);

  // The operators (Operators.cpp); each answers a Result.
  int Arithmetic(int32_t code);
  int Unary(int32_t code);
  int Math(int32_t code);
  int Convert(int32_t code);
  int Compare(int32_t code);
  int Logic(int32_t code);
  int BitShift();
  int If(int depth);
  int IfElse(int depth);
  int StackOp(int32_t code);
  int Roll();

  PSObj& Top(uint32_t n = 0) { return stack_[stack_.size() - 1 - n]; }
  const std::string& StringOf(const PSObj& o) const { return strings_[o.value.string_index]; }

  std::string program_;
  Lex lex_;
  std::vector<PSObj> stack_;
  std::vector<std::unique_ptr<Dictionary>> dictionaries_;
  std::vector<const Dictionary*> dict_stack_;
  std::vector<std::string> strings_;
  std::string* diagnostic_;
  int32_t current_op_ = -1;
  uint32_t steps_ = 0;
  int result_ = 0;
};

// Name of an operator code, or "" for none.
const char* OperatorName(int32_t code);

// Fills "systemdict" with the 42 operators.
void InstallOperators(Dictionary* systemdict);

}  // namespace pdf::LibPSCalc
