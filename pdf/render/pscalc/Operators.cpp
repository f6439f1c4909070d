// The calculator's 42 operators. Integer arithmetic wraps through unsigned values, so no
// operand makes the arithmetic undefined; zero divisors and results outside a function's domain
// answer kUndefined, operands of the wrong kind kTypeCheck.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <numbers>

#include "imaging/base/GenError.h"
#include "pdf/render/pscalc/Evaluator.h"

namespace pdf::LibPSCalc {
namespace {

enum Op : int32_t {
  kAdd = 0,
  kSub,
  kMul,
  kDiv,
  kIdiv,
  kMod,
  kNeg,
  kAbs,
  kCeiling,
  kFloor,
  kRound,
  kTruncate,
  kSqrt,
  kSin,
  kCos,
  kAtan,
  kExp,
  kLn,
  kLog,
  kCvi,
  kCvr,
  kEq,
  kNe,
  kGt,
  kGe,
  kLt,
  kLe,
  kAnd,
  kOr,
  kXor,
  kNot,
  kBitshift,
  kTrue,
  kFalse,
  kIf,
  kIfelse,
  kPop,
  kExch,
  kDup,
  kCopy,
  kIndex,
  kRoll,
};

struct OperatorEntry {
  int32_t code;
  const char* name;
};

// In the order "systemdict" receives them.
constexpr OperatorEntry kOperators[] = {
    {kPop, "pop"},     {kExch, "exch"},     {kDup, "dup"},
    {kCopy, "copy"},   {kIndex, "index"},   {kRoll, "roll"},
    {kAdd, "add"},     {kDiv, "div"},       {kIdiv, "idiv"},
    {kMod, "mod"},     {kMul, "mul"},       {kSub, "sub"},
    {kAbs, "abs"},     {kNeg, "neg"},       {kCeiling, "ceiling"},
    {kFloor, "floor"}, {kRound, "round"},   {kTruncate, "truncate"},
    {kSqrt, "sqrt"},   {kAtan, "atan"},     {kCos, "cos"},
    {kSin, "sin"},     {kExp, "exp"},       {kLn, "ln"},
    {kLog, "log"},     {kCvi, "cvi"},       {kCvr, "cvr"},
    {kIf, "if"},       {kIfelse, "ifelse"}, {kEq, "eq"},
    {kNe, "ne"},       {kGe, "ge"},         {kGt, "gt"},
    {kLe, "le"},       {kLt, "lt"},         {kAnd, "and"},
    {kNot, "not"},     {kOr, "or"},         {kXor, "xor"},
    {kTrue, "true"},   {kFalse, "false"},   {kBitshift, "bitshift"},
};
static_assert(std::size(kOperators) == 42);

constexpr double kDegrees = 180.0 / std::numbers::pi;

int32_t Wrap(uint32_t v) {
  return static_cast<int32_t>(v);
}

// A number truncated toward zero and saturated to 32 bits (NaN gives 0), for counts, positions
// and shift amounts.
int32_t TruncateSaturated(double v) {
  if (std::isnan(v))
    return 0;
  if (v <= -2147483648.0)
    return INT32_MIN;
  if (v >= 2147483647.0)
    return INT32_MAX;
  return static_cast<int32_t>(v);
}

// cvi of a real: beyond the 32-bit range (and NaN) the result is -2147483648.
int32_t CviOf(double v) {
  const double t = std::trunc(v);
  if (!(t >= -2147483648.0 && t <= 2147483647.0))
    return INT32_MIN;
  return static_cast<int32_t>(t);
}

// The leading decimal number of a string (after white space), 0 when there is none.
double LeadingNumber(const std::string& s) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f')
    ++p;
  std::string digits;
  if (*p == '-' || *p == '+')
    digits.push_back(*p++);
  bool dot = false;
  while ((*p >= '0' && *p <= '9') || (*p == '.' && !dot)) {
    dot = dot || *p == '.';
    digits.push_back(*p++);
  }
  if ((*p == 'e' || *p == 'E') && digits.find_first_of("0123456789") != std::string::npos) {
    std::string exponent(1, *p++);
    if (*p == '-' || *p == '+')
      exponent.push_back(*p++);
    size_t n = 0;
    while (*p >= '0' && *p <= '9' && n < 4) {
      exponent.push_back(*p++);
      ++n;
    }
    if (n > 0)
      digits += exponent;
  }
  // strtod would follow the locale's decimal point; the text is plain ASCII, so parse by hand.
  double value = 0, scale = 1;
  bool negative = false, fraction = false;
  size_t i = 0;
  if (i < digits.size() && (digits[i] == '-' || digits[i] == '+'))
    negative = digits[i++] == '-';
  for (; i < digits.size() && digits[i] != 'e' && digits[i] != 'E'; ++i) {
    if (digits[i] == '.') {
      fraction = true;
      continue;
    }
    value = value * 10 + (digits[i] - '0');
    if (fraction)
      scale *= 10;
  }
  value /= scale;
  if (i < digits.size())
    value *= std::pow(10.0, std::atoi(digits.c_str() + i + 1));
  return negative ? -value : value;
}

int CompareBytes(const std::string& a, const std::string& b) {
  // std::string compares chars through char_traits<char>, which orders as unsigned bytes.
  return a.compare(b);
}

}  // namespace

const char* OperatorName(int32_t code) {
  for (const OperatorEntry& e : kOperators) {
    if (e.code == code)
      return e.name;
  }
  return "";
}

void InstallOperators(Dictionary* systemdict) {
  for (const OperatorEntry& e : kOperators) {
    PSObj entry(kExecutableName);
    entry.entry_type = kExecutableName;
    entry.value.op = e.code;
    entry.text = e.name;
    entry.key = e.name;
    systemdict->Put(std::move(entry));
  }
}

int Evaluator::RunOperator(int32_t code, int depth) {
  const int32_t outer = current_op_;
  current_op_ = code;
  int result = kOk;
  switch (code) {
    case kAdd:
    case kSub:
    case kMul:
    case kDiv:
    case kIdiv:
    case kMod:
      result = Arithmetic(code);
      break;
    case kNeg:
    case kAbs:
    case kCeiling:
    case kFloor:
    case kRound:
    case kTruncate:
      result = Unary(code);
      break;
    case kSqrt:
    case kSin:
    case kCos:
    case kAtan:
    case kExp:
    case kLn:
    case kLog:
      result = Math(code);
      break;
    case kCvi:
    case kCvr:
      result = Convert(code);
      break;
    case kEq:
    case kNe:
    case kGt:
    case kGe:
    case kLt:
    case kLe:
      result = Compare(code);
      break;
    case kAnd:
    case kOr:
    case kXor:
    case kNot:
      result = Logic(code);
      break;
    case kBitshift:
      result = BitShift();
      break;
    case kTrue:
    case kFalse:
      result = Push(PSObj::Boolean(code == kTrue));
      break;
    case kIf:
      result = If(depth);
      break;
    case kIfelse:
      result = IfElse(depth);
      break;
    case kRoll:
      result = Roll();
      break;
    default:
      result = StackOp(code);
      break;
  }
  if (result != kOk) {
    current_op_ = code;  // a procedure run by if or ifelse names its own operators
    Report(result);
  }
  current_op_ = outer;
  return result;
}

int Evaluator::Arithmetic(int32_t code) {
  if (stack_.size() < 2)
    return kStackUnderflow;
  const PSObj& a = Top(1);
  const PSObj& b = Top(0);
  if (!a.IsNumber() || !b.IsNumber())
    return kTypeCheck;
  PSObj r;
  if (code == kIdiv || code == kMod) {
    if (a.kind != kInteger || b.kind != kInteger)
      return kTypeCheck;
    const int32_t x = a.value.integer;
    const int32_t y = b.value.integer;
    if (y == 0)
      return kUndefined;
    // -2147483648 / -1 has no 32-bit quotient: it wraps to itself, with remainder 0.
    if (y == -1)
      r = PSObj::Integer(code == kIdiv ? Wrap(0u - static_cast<uint32_t>(x)) : 0);
    else
      r = PSObj::Integer(code == kIdiv ? x / y : x % y);
  } else if (code == kDiv) {
    if (b.Number() == 0)
      return kUndefined;
    r = PSObj::Real(a.Number() / b.Number());
  } else if (a.kind == kInteger && b.kind == kInteger) {
    const auto x = static_cast<uint32_t>(a.value.integer);
    const auto y = static_cast<uint32_t>(b.value.integer);
    r = PSObj::Integer(Wrap(code == kAdd ? x + y : code == kSub ? x - y : x * y));
  } else {
    const double x = a.Number(), y = b.Number();
    r = PSObj::Real(code == kAdd ? x + y : code == kSub ? x - y : x * y);
  }
  stack_.pop_back();
  Top() = std::move(r);
  return kOk;
}

int Evaluator::Unary(int32_t code) {
  if (stack_.empty())
    return kStackUnderflow;
  PSObj& a = Top();
  if (!a.IsNumber())
    return kTypeCheck;
  if (a.kind == kInteger) {
    const auto x = static_cast<uint32_t>(a.value.integer);
    if (code == kNeg || (code == kAbs && a.value.integer < 0))
      a.value.integer = Wrap(0u - x);
    return kOk;
  }
  double& x = a.value.real;
  switch (code) {
    case kNeg:
      x = -x;
      break;
    case kAbs:
      x = std::fabs(x);
      break;
    case kCeiling:
      x = std::ceil(x);
      break;
    case kFloor:
      x = std::floor(x);
      break;
    case kRound:
      x = std::floor(x + 0.5);
      break;
    default:
      x = std::trunc(x);
      break;
  }
  return kOk;
}

int Evaluator::Math(int32_t code) {
  const size_t operands = code == kAtan || code == kExp ? 2 : 1;
  if (stack_.size() < operands)
    return kStackUnderflow;
  for (size_t i = 0; i < operands; ++i) {
    if (!Top(static_cast<uint32_t>(i)).IsNumber())
      return kTypeCheck;
  }
  const double b = Top().Number();
  const double a = operands == 2 ? Top(1).Number() : b;
  double r = 0;
  switch (code) {
    case kSqrt:
      if (b < 0)
        return kUndefined;
      r = std::sqrt(b);
      break;
    case kSin:
      r = std::sin(std::fmod(b, 360.0) / kDegrees);
      break;
    case kCos:
      r = std::cos(std::fmod(b, 360.0) / kDegrees);
      break;
    case kAtan:
      r = std::atan2(a, b) * kDegrees;
      if (r < 0)
        r += 360;
      if (r >= 360)
        r = 0;
      break;
    case kExp:
      r = std::pow(a, b);
      if (std::isnan(r))
        return kUndefined;  // a negative base with a fractional exponent
      break;
    default:  // ln, log
      if (!(b > 0))
        return kUndefined;
      r = code == kLn ? std::log(b) : std::log10(b);
      break;
  }
  if (operands == 2)
    stack_.pop_back();
  Top() = PSObj::Real(r);
  return kOk;
}

int Evaluator::Convert(int32_t code) {
  if (stack_.empty())
    return kStackUnderflow;
  PSObj& a = Top();
  double v = 0;
  if (a.IsNumber())
    v = a.Number();
  else if (a.kind == kString)
    v = LeadingNumber(StringOf(a));
  else
    return kTypeCheck;
  if (code == kCvi)
    a = PSObj::Integer(a.kind == kInteger ? a.value.integer : CviOf(v));
  else
    a = PSObj::Real(v);
  return kOk;
}

int Evaluator::Compare(int32_t code) {
  if (stack_.size() < 2)
    return kStackUnderflow;
  const PSObj& a = Top(1);
  const PSObj& b = Top(0);
  bool r = false;
  const bool numbers = a.IsNumber() && b.IsNumber();
  if (code == kEq || code == kNe) {
    if (!numbers && (a.kind != b.kind || a.kind > kString))
      return kTypeCheck;
    if (numbers)
      r = a.Number() == b.Number();
    else if (a.kind == kBoolean)
      r = a.value.boolean == b.value.boolean;
    else
      r = StringOf(a) == StringOf(b);
    if (code == kNe)
      r = !r;
  } else {
    int order = 0;  // <0, 0, >0; the answers below keep "le = not gt", "lt = not ge"
    bool unordered = false;
    if (numbers) {
      const double x = a.Number(), y = b.Number();
      unordered = std::isnan(x) || std::isnan(y);
      order = x < y ? -1 : x > y ? 1 : 0;
    } else if (a.kind == kString && b.kind == kString) {
      order = CompareBytes(StringOf(a), StringOf(b));
    } else {
      return kTypeCheck;
    }
    const bool gt = !unordered && order > 0;
    const bool ge = !unordered && order >= 0;
    r = code == kGt ? gt : code == kGe ? ge : code == kLe ? !gt : !ge;
  }
  stack_.pop_back();
  Top() = PSObj::Boolean(r);
  return kOk;
}

int Evaluator::Logic(int32_t code) {
  if (code == kNot) {
    if (stack_.empty())
      return kStackUnderflow;
    PSObj& a = Top();
    if (a.kind == kBoolean)
      a.value.boolean = !a.value.boolean;
    else if (a.kind == kInteger)
      a.value.integer = ~a.value.integer;
    return kOk;
  }
  if (stack_.size() < 2)
    return kStackUnderflow;
  PSObj& a = Top(1);
  const PSObj& b = Top(0);
  if (a.kind == kBoolean && b.kind == kBoolean) {
    const bool x = a.value.boolean, y = b.value.boolean;
    a.value.boolean = code == kAnd ? (x && y) : code == kOr ? (x || y) : (x != y);
  } else if (a.kind == kInteger && b.kind == kInteger) {
    const int32_t x = a.value.integer, y = b.value.integer;
    a.value.integer = code == kAnd ? (x & y) : code == kOr ? (x | y) : (x ^ y);
  }
  // Any other pair leaves a as it is.
  stack_.pop_back();
  return kOk;
}

int Evaluator::BitShift() {
  if (stack_.size() < 2)
    return kStackUnderflow;
  PSObj& a = Top(1);
  const PSObj& b = Top(0);
  if (a.kind != kInteger || !b.IsNumber())
    return kTypeCheck;
  const int32_t shift = TruncateSaturated(b.Number());
  const int32_t x = a.value.integer;
  if (shift >= 32)
    a.value.integer = 0;
  else if (shift >= 0)
    a.value.integer = Wrap(static_cast<uint32_t>(x) << shift);
  else if (shift <= -32)
    a.value.integer = x < 0 ? -1 : 0;
  else
    a.value.integer = x >> -shift;  // arithmetic: the sign bit is copied
  stack_.pop_back();
  return kOk;
}

int Evaluator::If(int depth) {
  if (stack_.size() < 2 || Top().kind != kProcedure)
    return kError;
  if (Top(1).kind != kBoolean)
    return kTypeCheck;
  const PSObj procedure = std::move(Top());
  const bool run = Top(1).value.boolean;
  stack_.resize(stack_.size() - 2);
  return run ? RunProcedure(procedure, depth) : kOk;
}

int Evaluator::IfElse(int depth) {
  if (stack_.size() < 3)
    return kStackUnderflow;
  if (Top(2).kind != kBoolean || Top(1).kind != kProcedure || Top(0).kind != kProcedure)
    return kTypeCheck;
  const PSObj procedure = Top(2).value.boolean ? std::move(Top(1)) : std::move(Top(0));
  stack_.resize(stack_.size() - 3);
  return RunProcedure(procedure, depth);
}

int Evaluator::StackOp(int32_t code) {
  if (stack_.empty())
    return kStackUnderflow;
  switch (code) {
    case kPop:
      stack_.pop_back();
      return kOk;
    case kExch:
      if (stack_.size() < 2)
        return kStackUnderflow;
      std::swap(Top(0), Top(1));
      return kOk;
    case kDup:
      return Push(PSObj(Top()));
    default:
      break;
  }
  // copy and index take a count or position from the top.
  if (!Top().IsNumber())
    return kTypeCheck;
  const int32_t n = TruncateSaturated(Top().Number());
  stack_.pop_back();
  if (code == kCopy) {
    if (n < 0)
      return kTypeCheck;
    if (static_cast<uint32_t>(n) > stack_.size())
      return kStackUnderflow;
    if (stack_.size() + static_cast<uint32_t>(n) > kMaxStack)
      return kError;
    const size_t first = stack_.size() - static_cast<size_t>(n);
    for (size_t i = 0; i < static_cast<size_t>(n); ++i)
      stack_.push_back(stack_[first + i]);
    return kOk;
  }
  // index outside the stack is a fault of the program that fails its caller.
  if (n < 0 || static_cast<uint32_t>(n) >= stack_.size())
    throw gen::genlib_out_of_range(static_cast<uint32_t>(n), static_cast<uint32_t>(stack_.size()));
  return Push(PSObj(Top(static_cast<uint32_t>(n))));
}

int Evaluator::Roll() {
  if (stack_.size() < 2)
    return kStackUnderflow;
  if (!Top(0).IsNumber() || !Top(1).IsNumber())
    return kTypeCheck;
  const int32_t j = TruncateSaturated(Top(0).Number());
  const int32_t n = TruncateSaturated(Top(1).Number());
  stack_.resize(stack_.size() - 2);
  // A range outside the stack is a fault of the program that fails its caller.
  if (n < 0 || static_cast<uint32_t>(n) > stack_.size())
    throw gen::genlib_out_of_range(static_cast<uint32_t>(n), static_cast<uint32_t>(stack_.size()));
  if (n == 0)
    return kOk;
  // j mod n turns at most n - 1 steps, whatever j is; a positive shift moves the top down.
  int32_t shift = j % n;
  if (shift < 0)
    shift += n;
  const auto first = stack_.end() - n;
  std::rotate(first, stack_.end() - shift, stack_.end());
  return kOk;
}

}  // namespace pdf::LibPSCalc
