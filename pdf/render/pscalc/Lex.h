// The calculator's lexer: splits a program text into tokens (delimiters, numbers, strings,
// names). Errors are thrown as ErrCode values; the end of the text ends the token stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pdf::LibPSCalc {

class Lex {
 public:
  enum Token : int {
    kStringOpen = 0,  // "(": text holds the string's bytes
    kStringClose = 1,
    kHexOpen = 2,  // "<": text holds the decoded bytes
    kHexClose = 3,
    kArrayOpen = 4,
    kArrayClose = 5,
    kProcOpen = 6,
    kProcClose = 7,
    kSlash = 8,
    kComment = 9,
    kInteger = 10,
    kReal = 11,
    kString = 12,
    kName = 13,
  };

  enum ErrCode : int {
    kNotHexDigit = 0,
    kUnterminated = 1,  // the text ends inside an array or procedure
    kNameTooLong = 2,
    kStringTooLong = 3,
    kNumberTooLong = 4,
    kBadNumber = 5,
    kNoObject = 8,  // an element of an array or procedure gives no object
    kTooDeep = 9,   // arrays and procedures nested beyond kMaxNesting
  };

  static constexpr uint32_t kMaxName = 1024;
  static constexpr uint32_t kMaxString = 16382;
  static constexpr uint32_t kMaxNumber = 63;

  explicit Lex(std::string_view text);

  // Reads the next token; false at the end of the token stream. With numbers false a token
  // that looks like a number is read as a name (the token after "/").
  bool Next(bool numbers = true);

  Token kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int32_t integer() const { return integer_; }
  double real() const { return real_; }
  // Offset of the current token's first character.
  size_t start() const { return start_; }
  std::string_view program() const { return program_; }

 private:
  bool AtEnd() const { return pos_ >= program_.size(); }
  char Peek() const { return AtEnd() ? '\0' : program_[pos_]; }
  bool ReadNumber();  // false: no number here, the position is back at the token's start
  void ReadRadix(std::string_view radix_text);
  void ReadName();
  bool ReadString();  // false when the text ends inside the string
  bool ReadHex();
  void ReadComment();

  std::string_view program_;
  size_t pos_ = 0;
  size_t start_ = 0;
  Token kind_ = kName;
  std::string text_;
  int32_t integer_ = 0;
  double real_ = 0;
};

}  // namespace pdf::LibPSCalc
