// The member expressions of tslcom: Member[(args)]{.Member[(args)]}[=value], with arguments that
// are integers, reals, "strings", true/false or enumeration names; an argument may be named
// by its parameter (`name:=value`), after the positional ones.
#pragma once

#include <string>
#include <vector>

namespace tslcom {

struct Argument {
  enum Kind { kInteger, kReal, kString, kBool, kName } kind = kInteger;
  long long integer = 0;
  double real = 0;
  std::u16string text;  // kString and kName
  bool flag = false;
  std::u16string parameter;  // the parameter a named argument is for; empty for positional ones
};

struct Step {
  std::u16string member;
  std::vector<Argument> args;
};

struct Expression {
  std::vector<Step> steps;
  bool has_value = false;
  Argument value;
};

// False, with `error` set, when the text is not an expression.
bool ParseExpression(const std::string& text, Expression* out, std::string* error);

}  // namespace tslcom
