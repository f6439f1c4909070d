// Reading the clear and the eexec parts of a Type 1 program.
#include "pdf/render/fontfile/Type1Program.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffPrimitives.h"
#include "platform/win/HexDigit.h"

namespace pdf {
namespace {

[[noreturn]] void Fail(const char* what) {
  throw TException(0, what);
}

// The PFB segments joined: the clear part and the binary eexec part.
bool SplitPfb(const uint8_t* data, size_t length, std::string* clear, std::string* binary) {
  if (length < 6 || data[0] != 0x80)
    return false;
  size_t at = 0;
  while (at + 2 <= length && data[at] == 0x80) {
    const int type = data[at + 1];
    if (type == 3)
      return true;
    if (at + 6 > length)
      Fail("type 1 program: PFB segment header ends early");
    const size_t n = data[at + 2] | (size_t{data[at + 3]} << 8) | (size_t{data[at + 4]} << 16) |
                     (size_t{data[at + 5]} << 24);
    at += 6;
    if (n > length - at)
      Fail("type 1 program: PFB segment runs past the end");
    // The clear text after the binary part (zeros and cleartomark) is not needed.
    if (type == 1 && binary->empty())
      clear->append(reinterpret_cast<const char*>(data + at), n);
    else if (type == 2)
      binary->append(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  return true;
}

// The eexec part as binary: hex text when its first four significant bytes are hex digits.
std::string EexecBinary(const std::string& part) {
  size_t at = 0;
  while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at])) != 0)
    ++at;
  bool hex = part.size() >= at + 4;
  for (size_t i = at; hex && i < at + 4; ++i)
    hex = win::HexDigit(static_cast<uint8_t>(part[i])) >= 0;
  if (!hex)
    return part.substr(at);
  std::string out;
  int high = -1;
  for (size_t i = at; i < part.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(part[i]);
    if (std::isspace(c) != 0)
      continue;
    const int d = win::HexDigit(c);
    if (d < 0)
      break;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

// The text after "/key" up to "def", trimmed of blanks, parentheses and slashes.
std::string Value(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return {};
  size_t p = at + std::strlen(key);
  const size_t end = text.find("def", p);
  if (end == std::string::npos || end - p > 1024)
    return {};
  std::string v = text.substr(p, end - p);
  const size_t open = v.find('(');
  if (open != std::string::npos) {
    const size_t close = v.rfind(')');
    return close != std::string::npos && close > open ? v.substr(open + 1, close - open - 1)
                                                      : std::string();
  }
  size_t b = 0;
  while (b < v.size() && (std::isspace(static_cast<unsigned char>(v[b])) != 0 || v[b] == '/'))
    ++b;
  size_t e = b;
  while (e < v.size() && std::isspace(static_cast<unsigned char>(v[e])) == 0 && v[e] != '{')
    ++e;
  return v.substr(b, e - b);
}

// The PostScript tokens of text[from, to): names keep their slash, braces stand alone.
std::vector<std::string> Tokens(const std::string& text, size_t from, size_t to) {
  auto regular = [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) == 0 &&
           std::strchr("{}[]()<>/%", c) == nullptr;
  };
  std::vector<std::string> tokens;
  size_t i = from;
  while (i < to) {
    if (std::isspace(static_cast<unsigned char>(text[i])) != 0) {
      ++i;
    } else if (regular(text[i]) || text[i] == '/') {
      const size_t b = i++;
      while (i < to && regular(text[i]))
        ++i;
      tokens.push_back(text.substr(b, i - b));
    } else {
      tokens.push_back(text.substr(i++, 1));
    }
  }
  return tokens;
}

bool Integer(const std::string& token, long* v) {
  char* stop = nullptr;
  *v = std::strtol(token.c_str(), &stop, 10);
  return !token.empty() && *stop == '\0' && *v > -100000 && *v < 100000;
}

// The loop an encoding array is filled with before its `dup code /name put` lines,
// `first step last {1 index exch /name put} for`, read from text[from, to): the codes it
// names other than .notdef, which every code of an array holds unless told otherwise.
// False when the text holds no such loop.
bool ReadFillLoop(const std::string& text, size_t from, size_t to, SType1Program* p) {
  const std::vector<std::string> t = Tokens(text, from, to);
  const auto array = std::find(t.begin(), t.end(), "array");
  if (array == t.end() || t.end() - array < 12)
    return false;
  const std::string* k = &*array;
  long first = 0, step = 0, last = 0;
  if (!Integer(k[1], &first) || !Integer(k[2], &step) || !Integer(k[3], &last) || step == 0 ||
      k[4] != "{" || k[5] != "1" || k[6] != "index" || k[7] != "exch" || k[8].size() < 2 ||
      k[8][0] != '/' || k[9] != "put" || k[10] != "}" || k[11] != "for")
    return false;
  const std::string name = k[8].substr(1);
  if (name == ".notdef")
    return true;
  for (long code = first; step > 0 ? code <= last : code >= last; code += step)
    if (code >= 0 && code <= 255)
      p->encoding.emplace_back(static_cast<int>(code), name);
  return true;
}

void ReadEncoding(const std::string& clear, SType1Program* p) {
  const size_t at = clear.find("/Encoding");
  if (at == std::string::npos)
    return;
  const size_t standard = clear.find("StandardEncoding", at);
  const size_t dup = clear.find("dup", at);
  if (standard != std::string::npos && (dup == std::string::npos || standard < dup) &&
      standard - at < 40)
    return;
  const size_t end = clear.find("readonly def", at);
  // The array's own entries: those a fill loop puts, then the `dup` lines in order (a later
  // entry for a code wins). An array written in neither way is taken as StandardEncoding.
  const size_t loop_end = std::min({dup, end, clear.size()});
  const bool filled = ReadFillLoop(clear, at + 9, std::min(loop_end, at + 1024), p);
  size_t pos = at;
  while (true) {
    pos = clear.find("dup ", pos);
    if (pos == std::string::npos || (end != std::string::npos && pos > end))
      break;
    pos += 4;
    char* stop = nullptr;
    const long code = std::strtol(clear.c_str() + pos, &stop, 10);
    const size_t slash = clear.find('/', pos);
    if (slash == std::string::npos || code < 0 || code > 255)
      break;
    size_t name_end = slash + 1;
    while (name_end < clear.size() &&
           std::isspace(static_cast<unsigned char>(clear[name_end])) == 0 && clear[name_end] != '/')
      ++name_end;
    p->encoding.emplace_back(static_cast<int>(code), clear.substr(slash + 1, name_end - slash - 1));
    pos = name_end;
  }
  p->standard_encoding = !filled && p->encoding.empty();
}

}  // namespace

void ReadType1Program(const uint8_t* data, size_t length, SType1Program* p) {
  std::string clear, binary;
  if (!SplitPfb(data, length, &clear, &binary)) {
    const std::string all(reinterpret_cast<const char*>(data), length);
    const size_t eexec = all.find("eexec");
    if (eexec == std::string::npos)
      Fail("type 1 program: no eexec part");
    clear = all.substr(0, eexec);
    size_t after = eexec + 5;
    while (after < all.size() &&
           (all[after] == '\r' || all[after] == '\n' || all[after] == ' ' || all[after] == '\t'))
      ++after;
    binary = EexecBinary(all.substr(after));
  } else if (binary.size() >= 4 && win::HexDigit(static_cast<uint8_t>(binary[0])) >= 0 &&
             win::HexDigit(static_cast<uint8_t>(binary[1])) >= 0 &&
             win::HexDigit(static_cast<uint8_t>(binary[2])) >= 0 &&
             win::HexDigit(static_cast<uint8_t>(binary[3])) >= 0) {
    binary = EexecBinary(binary);
  }
  if (clear.find("%!") == std::string::npos && clear.find("/FontName") == std::string::npos)
    Fail("type 1 program: no clear part");
  if (binary.size() < 4)
    Fail("type 1 program: the eexec part is empty");
  std::string plain(binary.size(), '\0');
  cff::DecryptType1(reinterpret_cast<const uint8_t*>(binary.data()), binary.size(),
                    reinterpret_cast<uint8_t*>(plain.data()), cff::kEexecKey);
  p->private_text = plain.substr(4);

  p->font_name = Value(clear, "/FontName");
  p->family_name = Value(clear, "/FamilyName");
  p->full_name = Value(clear, "/FullName");
  p->weight = Value(clear, "/Weight");
  p->italic_angle = static_cast<float>(std::atof(Value(clear, "/ItalicAngle").c_str()));
  p->fixed_pitch = Value(clear, "/isFixedPitch") == "true";
  const size_t box = clear.find("/FontBBox");
  if (box != std::string::npos) {
    size_t b = clear.find_first_of("{[", box);
    if (b != std::string::npos && b - box < 20) {
      const char* s = clear.c_str() + b + 1;
      for (int& v : p->bbox) {
        char* stop = nullptr;
        // A bounding box of inf, nan or 1e300 is damage: it must not reach an int unchecked.
        const double d = std::strtod(s, &stop);
        v = d == d ? static_cast<int>(std::clamp(d, double{INT_MIN}, double{INT_MAX})) : 0;
        s = stop;
      }
    }
  }
  ReadEncoding(clear, p);

  const std::string& t = p->private_text;
  const std::string len_iv = Value(t, "/lenIV");
  if (!len_iv.empty())
    p->len_iv = std::atoi(len_iv.c_str());
  const size_t subrs = t.find("/Subrs");
  const size_t charstrings = t.find("/CharStrings");
  if (charstrings == std::string::npos)
    Fail("type 1 program: no /CharStrings");
  if (subrs != std::string::npos) {
    p->subrs_start = subrs;
    p->subrs_length = (subrs < charstrings ? charstrings : t.size()) - subrs;
  }
  p->charstrings_start = charstrings;
  p->charstrings_length = t.size() - charstrings;
}

}  // namespace pdf
