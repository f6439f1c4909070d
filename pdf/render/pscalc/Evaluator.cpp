#include "pdf/render/pscalc/Evaluator.h"

#include <cstdio>

namespace pdf::LibPSCalc {
namespace {

constexpr size_t kQuoted = 48;  // program text quoted in a diagnostic

const char* ResultName(int result) {
  switch (result) {
    case kUndefined:
      return "Undefined";
    case kStackUnderflow:
      return "stackunderflow";
    case kTypeCheck:
      return "typecheck";
    case kError:
      return "ERROR";
    default:
      return "";
  }
}

}  // namespace

namespace {

// "systemdict" never changes, so every evaluator shares one.
const Dictionary& SystemDict() {
  static const Dictionary* const system = [] {
    auto* d = new Dictionary("systemdict");
    InstallOperators(d);
    return d;
  }();
  return *system;
}

}  // namespace

Evaluator::Evaluator(std::string_view program, std::string* diagnostic)
    : program_(program), lex_(program_), diagnostic_(diagnostic) {
  stack_.reserve(64);
  dict_stack_.push_back(&SystemDict());
  auto user = std::make_unique<Dictionary>("userdict");
  dict_stack_.push_back(user.get());
  dictionaries_.push_back(std::move(user));
}

void Evaluator::Evaluate(const gen::array<double>& inputs, gen::array<double>* outputs) {
  for (uint32_t i = 0; i < inputs.Count() && result_ == 0; ++i)
    result_ = Push(PSObj::Real(inputs[i]));
  try {
    while (result_ == 0) {
      PSObj object;
      if (!ReadObject(&object, 0))
        break;
      result_ = Execute(object, 0);
    }
  } catch (Lex::ErrCode code) {
    char text[96];
    const std::string_view from = std::string_view(program_).substr(lex_.start(), kQuoted);
    std::snprintf(text, sizeof text, "Lex: rc=%d; pos=%d [%.*s]", static_cast<int>(code),
                  static_cast<int>(lex_.start()), static_cast<int>(from.size()), from.data());
    Append(text);
    result_ = 100 + static_cast<int>(code);
  }
  outputs->SetCount(0);
  for (const PSObj& o : stack_) {
    if (o.IsNumber())
      outputs->Push(o.Number());
  }
}

bool Evaluator::ReadObject(PSObj* out, int depth) {
  while (true) {
    if (!lex_.Next())
      return false;
    switch (lex_.kind()) {
      case Lex::kInteger:
        *out = PSObj::Integer(lex_.integer());
        return true;
      case Lex::kReal:
        *out = PSObj::Real(lex_.real());
        return true;
      case Lex::kString:
        *out = MakeString(lex_.text());
        return true;
      case Lex::kSlash:
        if (!lex_.Next(false) || lex_.kind() != Lex::kName)
          return false;
        *out = PSObj(kLiteralName);
        out->text = lex_.text();
        return true;
      case Lex::kName:
        *out = PSObj(kExecutableName);
        out->text = lex_.text();
        return true;
      case Lex::kArrayOpen:
      case Lex::kProcOpen:
        *out = Collect(lex_.kind(), depth + 1);
        return true;
      case Lex::kComment:
        if (depth > 0)
          continue;  // comments inside arrays and procedures are skipped
        return false;
      default:
        return false;  // a closing delimiter outside its pair ends the program
    }
  }
}

PSObj Evaluator::Collect(Lex::Token open, int depth) {
  if (depth > kMaxNesting)
    throw Lex::kTooDeep;
  const Lex::Token close = open == Lex::kArrayOpen ? Lex::kArrayClose : Lex::kProcClose;
  auto items = std::make_shared<std::vector<PSObj>>();
  while (true) {
    // Peek at the next token: the closing delimiter ends the collection, anything else must
    // give an element.
    if (!lex_.Next())
      throw Lex::kUnterminated;
    if (lex_.kind() == close)
      break;
    PSObj item;
    switch (lex_.kind()) {
      case Lex::kComment:
        continue;
      case Lex::kInteger:
        item = PSObj::Integer(lex_.integer());
        break;
      case Lex::kReal:
        item = PSObj::Real(lex_.real());
        break;
      case Lex::kString:
        item = MakeString(lex_.text());
        break;
      case Lex::kSlash:
        if (!lex_.Next(false))
          throw Lex::kUnterminated;
        if (lex_.kind() != Lex::kName)
          throw Lex::kNoObject;
        item = PSObj(kLiteralName);
        item.text = lex_.text();
        break;
      case Lex::kName:
        item = PSObj(kExecutableName);
        item.text = lex_.text();
        break;
      case Lex::kArrayOpen:
      case Lex::kProcOpen:
        item = Collect(lex_.kind(), depth + 1);
        break;
      default:
        throw Lex::kNoObject;
    }
    items->push_back(std::move(item));
  }
  PSObj result(open == Lex::kArrayOpen ? kArray : kProcedure);
  result.items = std::move(items);
  return result;
}

PSObj Evaluator::MakeString(const std::string& bytes) {
  strings_.push_back(bytes);
  PSObj o(kString);
  o.value.string_index = static_cast<uint32_t>(strings_.size() - 1);
  return o;
}

int Evaluator::Push(PSObj object) {
  if (stack_.size() >= kMaxStack)
    return kError;
  stack_.push_back(std::move(object));
  return kOk;
}

int Evaluator::Execute(const PSObj& object, int depth) {
  if (++steps_ > kMaxSteps)
    return kError;
  if (object.kind == kExecutableName)
    return ExecuteName(object, depth);
  const int result = Push(object);
  if (result != kOk)
    Report(result);
  return result;
}

int Evaluator::ExecuteName(const PSObj& name, int depth) {
  for (size_t i = dict_stack_.size(); i-- > 0;) {
    const PSObj* entry = dict_stack_[i]->Find(name.text);
    if (entry == nullptr)
      continue;
    switch (entry->entry_type) {
      case 4:
      case 7:
      case 10:
        return Push(*entry);
      case kProcedure:
        return RunProcedure(*entry, depth);
      case kExecutableName:
        return RunOperator(entry->value.op, depth);
      default:
        return kError;
    }
  }
  char text[1100];
  std::snprintf(text, sizeof text, "Unknown cmd: \"%.1024s\"", name.text.c_str());
  Append(text);
  Report(kError);
  return kError;
}

int Evaluator::RunProcedure(const PSObj& procedure, int depth) {
  if (depth >= kMaxNesting)
    return kError;
  for (const PSObj& item : *procedure.items) {
    const int result = Execute(item, depth + 1);
    if (result != kOk)
      return result;
  }
  return kOk;
}

void Evaluator::Report(int result) {
  char text[160];
  const std::string_view from = std::string_view(program_).substr(lex_.start(), kQuoted);
  const bool have = diagnostic_ != nullptr && !diagnostic_->empty();
  std::snprintf(text, sizeof text, "%s%s: %s [%.*s]", have ? "; " : "", OperatorName(current_op_),
                ResultName(result), static_cast<int>(from.size()), from.data());
  Append(text);
}

void Evaluator::Append(const std::string& text) {
  if (diagnostic_ != nullptr)
    diagnostic_->append(text);
}

}  // namespace pdf::LibPSCalc
