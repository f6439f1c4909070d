#include "pdf/render/pscalc/Lex.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace pdf::LibPSCalc {
namespace {

// Every byte at or below 32 read as signed, so bytes from 128 up are white space too.
bool IsWhite(char c) {
  return static_cast<signed char>(c) <= 32;
}

bool IsDelimiter(char c) {
  return c != '\0' && std::strchr("()<>[]{}/%", c) != nullptr;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Value of c as a digit of radix (2..36), or -1.
int RadixDigit(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'A' && c <= 'Z')
    v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'z')
    v = c - 'a' + 10;
  return v < radix ? v : -1;
}

int HexDigit(char c) {
  return RadixDigit(c, 16);
}

}  // namespace

Lex::Lex(std::string_view text) : program_(text) {}

bool Lex::Next(bool numbers) {
  while (!AtEnd() && IsWhite(program_[pos_]))
    ++pos_;
  start_ = pos_;
  if (AtEnd())
    return false;
  text_.clear();
  const char c = program_[pos_];
  switch (c) {
    case '(':
      ++pos_;
      if (!ReadString())
        return false;
      kind_ = kString;
      break;
    case '<':
      ++pos_;
      if (!ReadHex())
        return false;
      kind_ = kString;
      break;
    case '%':
      ReadComment();
      kind_ = kComment;
      break;
    case ')':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
      ++pos_;
      kind_ = c == ')'   ? kStringClose
              : c == '>' ? kHexClose
              : c == '[' ? kArrayOpen
              : c == ']' ? kArrayClose
              : c == '{' ? kProcOpen
              : c == '}' ? kProcClose
                         : kSlash;
      break;
    default:
      if (!numbers || !ReadNumber()) {
        ReadName();
        kind_ = kName;
      }
      break;
  }
  // A token counts only when at least one character follows it.
  return !AtEnd();
}

bool Lex::ReadNumber() {
  const size_t begin = pos_;
  const size_t size = program_.size();
  size_t q = begin;
  if (program_[q] == '-') {
    if (q + 1 >= size || !(IsDigit(program_[q + 1]) || program_[q + 1] == '.'))
      return false;
    ++q;
  }
  bool dot = false;
  size_t digits = 0;
  auto check_length = [&](size_t end) {
    if (end - begin > kMaxNumber)
      throw kNumberTooLong;
  };
  while (q < size) {
    const char d = program_[q];
    if (IsDigit(d))
      ++digits;
    else if (d == '.' && !dot)
      dot = true;
    else
      break;
    ++q;
    check_length(q);
  }
  if (digits == 0)
    return false;  // "." and "-." are names
  if (q < size && program_[q] == '#') {
    // The digits so far are the radix; a sign or a point in front of it is no radix.
    if (dot || program_[begin] == '-')
      throw kBadNumber;
    pos_ = q + 1;
    ReadRadix(program_.substr(begin, q - begin));
    return true;
  }
  if (q < size && (program_[q] == 'E' || program_[q] == 'e')) {
    ++q;
    if (q >= size || (program_[q] != '+' && program_[q] != '-'))
      throw kBadNumber;
    ++q;
    size_t exponent = 0;
    while (q < size && exponent < 3 && IsDigit(program_[q])) {
      ++q;
      ++exponent;
    }
    if (exponent == 0)
      throw kBadNumber;
    check_length(q);
  }
  text_.assign(program_.substr(begin, q - begin));
  pos_ = q;
  double value = 0;
  const char* first = text_.data();
  const char* last = first + text_.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || !std::isfinite(value))
    throw kBadNumber;
  if (value == std::trunc(value) && value >= -2147483648.0 && value <= 2147483647.0) {
    kind_ = kInteger;
    integer_ = static_cast<int32_t>(value);
  } else {
    kind_ = kReal;
  }
  real_ = value;
  return true;
}

void Lex::ReadRadix(std::string_view radix_text) {
  int radix = 0;
  for (char d : radix_text) {
    radix = radix * 10 + (d - '0');
    if (radix > 36)
      throw kBadNumber;
  }
  if (radix < 2)
    throw kBadNumber;
  const size_t begin = pos_ - radix_text.size() - 1;
  uint64_t value = 0;
  size_t count = 0;
  while (!AtEnd()) {
    const int v = RadixDigit(program_[pos_], radix);
    if (v < 0)
      break;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(v);
    if (value > 0xFFFFFFFFu)
      throw kBadNumber;
    ++pos_;
    ++count;
    if (pos_ - begin > kMaxNumber)
      throw kNumberTooLong;
  }
  if (count == 0)
    throw kBadNumber;
  text_.assign(program_.substr(begin, pos_ - begin));
  // Radix numbers are 32-bit patterns: 16#FFFFFFFF is -1.
  integer_ = static_cast<int32_t>(static_cast<uint32_t>(value));
  real_ = integer_;
  kind_ = kInteger;
}

void Lex::ReadName() {
  const size_t begin = pos_;
  while (!AtEnd() && !IsWhite(program_[pos_]) && !IsDelimiter(program_[pos_])) {
    ++pos_;
    if (pos_ - begin > kMaxName)
      throw kNameTooLong;
  }
  text_.assign(program_.substr(begin, pos_ - begin));
}

bool Lex::ReadString() {
  int depth = 1;
  auto append = [this](char c) {
    if (text_.size() >= kMaxString)
      throw kStringTooLong;
    text_.push_back(c);
  };
  while (true) {
    if (AtEnd())
      return false;
    const char c = program_[pos_++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0)
        return true;
    } else if (c == '\\') {
      if (AtEnd())
        return false;
      const char e = program_[pos_++];
      switch (e) {
        case 'n':
          append('\n');
          break;
        case 'r':
          append('\r');
          break;
        case 't':
          append('\t');
          break;
        case 'b':
          append('\b');
          break;
        case 'f':
          append('\f');
          break;
        case '\r':  // a line continuation: the line end is dropped
          if (Peek() == '\n')
            ++pos_;
          break;
        case '\n':
          break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            for (int k = 0; k < 2 && Peek() >= '0' && Peek() <= '7'; ++k)
              v = v * 8 + (program_[pos_++] - '0');
            append(static_cast<char>(v & 0xFF));
          } else {
            append(e);  // \( \) \\ and any other character stand for themselves
          }
          break;
      }
      continue;
    }
    append(c);
  }
}

bool Lex::ReadHex() {
  int high = -1;
  while (true) {
    if (AtEnd())
      return false;
    const char c = program_[pos_++];
    if (IsWhite(c))
      continue;
    if (c == '>')
      break;
    const int v = HexDigit(c);
    if (v < 0)
      throw kNotHexDigit;
    if (high < 0) {
      high = v;
      continue;
    }
    if (text_.size() >= kMaxString)
      throw kStringTooLong;
    text_.push_back(static_cast<char>(high * 16 + v));
    high = -1;
  }
  if (high >= 0) {  // an odd last digit reads as if followed by 0
    if (text_.size() >= kMaxString)
      throw kStringTooLong;
    text_.push_back(static_cast<char>(high * 16));
  }
  return true;
}

void Lex::ReadComment() {
  const size_t begin = pos_;
  while (!AtEnd() && program_[pos_] != '\n' && program_[pos_] != '\r')
    ++pos_;
  text_.assign(program_.substr(begin, pos_ - begin));
}

}  // namespace pdf::LibPSCalc
