/*
 * Turns the text of a member expression into an Expression in one left-to-right scan.
 * ParseExpression clears the result and hands it to a Parser, whose Parse loops over the
 * dot-separated steps and calls Name for identifiers and Value for literals. These methods share
 * one cursor, pos_, which is put back only where a second reading of the same text has to be
 * tried. The first failure ends the parse, and the cursor then gives the position in the message.
 */
#include "tools/tslcom/Expression.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/win/CodePage.h"

namespace tslcom {
namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // For Jobs(1, Mode:=2).Name the loop runs twice: Jobs gets a positional 1 and a 2 whose
  // parameter is Mode, then Name gets no arguments. On failure `out` keeps the steps finished so
  // far, so it is usable only after true.
  bool Parse(Expression* out, std::string* error) {
    for (;;) {
      Step step;
      if (!Name(&step.member))
        return Fail(error, "a member name");
      Blanks();
      if (Peek('(')) {
        ++pos_;
        Blanks();
        if (!Peek(')')) {
          bool named = false;
          for (;;) {
            Argument a;
            // "parameter:=value" names its parameter.
            const size_t start = pos_;
            std::u16string parameter;
            if (Name(&parameter)) {
              Blanks();
              if (text_.compare(pos_, 2, ":=") == 0) {
                pos_ += 2;
                Blanks();
                a.parameter = parameter;
              }
            }
            if (a.parameter.empty())
              pos_ = start;  // not a name (Name may have read digits), or no ":=" after it
            // In F(a:=1, 2) the 2 fails here, which keeps positional arguments ahead of named
            // ones.
            if (named && a.parameter.empty())
              return Fail(error, "a named argument");
            named = named || !a.parameter.empty();
            if (!Value(&a))
              return Fail(error, "an argument");
            step.args.push_back(a);
            Blanks();
            if (Peek(',')) {
              ++pos_;
              Blanks();
              continue;
            }
            break;
          }
        }
        if (!Peek(')'))
          return Fail(error, "')'");
        ++pos_;
        Blanks();
      }
      out->steps.push_back(std::move(step));
      if (Peek('.')) {
        ++pos_;
        continue;
      }
      break;
    }
    if (Peek('=')) {
      ++pos_;
      Blanks();
      if (!Value(&out->value))
        return Fail(error, "a value");
      out->has_value = true;
      Blanks();
    }
    // Text left over is an error: "A B" stops at the B and reports position 3.
    if (pos_ != text_.size())
      return Fail(error, "the end");
    return true;
  }

 private:
  bool Fail(std::string* error, const char* expected) {
    *error = std::string("expected ") + expected + " at position " + std::to_string(pos_ + 1);
    return false;
  }
  bool Peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void Blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ')
      ++pos_;
  }
  bool Name(std::u16string* name) {
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
      ++pos_;
    if (pos_ == start || std::isdigit(static_cast<unsigned char>(text_[start])))
      return false;
    name->assign(text_.begin() + static_cast<long>(start), text_.begin() + static_cast<long>(pos_));
    return true;
  }
  bool Value(Argument* a) {
    if (Peek('"')) {
      ++pos_;
      std::string s;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        // A backslash takes the next character as it stands, so \" is a quote and \n is just the
        // letter n.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size())
          ++pos_;
        s.push_back(text_[pos_++]);
      }
      if (!Peek('"'))
        return false;
      ++pos_;
      a->kind = Argument::kString;
      a->text = win::Utf8ToUtf16(s);
      return true;
    }
    size_t start = pos_;
    if (Peek('-') || Peek('+'))
      ++pos_;
    if (pos_ < text_.size() &&
        (std::isdigit(static_cast<unsigned char>(text_[pos_])) || Peek('.'))) {
      // Letters are gathered too, so that 0x1F and 1e5 reach the conversions whole.
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
        ++pos_;
      std::string number = text_.substr(start, pos_ - start);
      char* end = nullptr;
      errno = 0;
      // Base 0 reads 0x10 as 16 and 010 as 8. For 2.5 it stops at the point, and strtod takes
      // over.
      long long i = std::strtoll(number.c_str(), &end, 0);
      if (*end == '\0' && errno == 0) {
        a->kind = Argument::kInteger;
        a->integer = i;
        return true;
      }
      double d = std::strtod(number.c_str(), &end);
      if (*end != '\0' || errno != 0)
        return false;
      a->kind = Argument::kReal;
      a->real = d;
      return true;
    }
    pos_ = start;
    std::u16string name;
    if (!Name(&name))
      return false;
    if (name == u"true" || name == u"false") {
      a->kind = Argument::kBool;
      a->flag = name == u"true";
      return true;
    }
    a->kind = Argument::kName;
    a->text = name;
    return true;
  }
  // A reference, so the text must outlive the parser.
  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

bool ParseExpression(const std::string& text, Expression* out, std::string* error) {
  *out = Expression();
  return Parser(text).Parse(out, error);
}

}  // namespace tslcom
