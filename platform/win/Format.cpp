// FormatMessage, the wsprintf family and MulDiv.
#include "platform/win/Format.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace {

// Widths and precisions come from message texts, which language files supply; a larger value
// would only be a way to make the formatter allocate without bound.
constexpr int kMaxFieldWidth = 4096;
// FormatMessage refuses to build messages larger than this, for the same reason.
constexpr size_t kMaxMessageChars = size_t{1} << 20;

enum class ArgSize { kDefault, kShort, kLong, k64 };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = -1;  // -1: none; -2: taken from an argument
  int precision = -1;
  ArgSize size = ArgSize::kDefault;
  char16_t type = 0;
};

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Reads a run of digits as a field width; false when it exceeds the cap.
bool ParseNumber(std::u16string_view text, size_t* pos, int* value) {
  int result = 0;
  while (*pos < text.size() && IsDigit(text[*pos])) {
    result = result * 10 + (text[*pos] - u'0');
    if (result > kMaxFieldWidth)
      return false;
    ++*pos;
  }
  *value = result;
  return true;
}

// Parses "[flags][width][.precision][size]type" starting at *pos. Returns false for a
// malformed conversion; *pos is then unspecified.
bool ParseSpec(std::u16string_view text, size_t* pos, bool allow_star, Spec* spec) {
  size_t& i = *pos;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'-')
      spec->left = true;
    else if (c == u'+')
      spec->plus = true;
    else if (c == u' ')
      spec->space = true;
    else if (c == u'#')
      spec->alt = true;
    else if (c == u'0')
      spec->zero = true;
    else
      break;
  }
  if (i < text.size() && text[i] == u'*' && allow_star) {
    spec->width = -2;
    ++i;
  } else if (i < text.size() && IsDigit(text[i])) {
    if (!ParseNumber(text, pos, &spec->width))
      return false;
  }
  if (i < text.size() && text[i] == u'.') {
    ++i;
    if (i < text.size() && text[i] == u'*' && allow_star) {
      spec->precision = -2;
      ++i;
    } else if (!ParseNumber(text, pos, &spec->precision)) {
      return false;
    }
  }
  if (i < text.size()) {
    std::u16string_view rest = text.substr(i);
    if (rest.starts_with(u"I64") || rest.starts_with(u"ll")) {
      spec->size = ArgSize::k64;
      i += rest[0] == u'I' ? 3 : 2;
    } else if (rest.starts_with(u"I32")) {
      i += 3;
    } else if (rest[0] == u'l' || rest[0] == u'w') {
      spec->size = ArgSize::kLong;
      ++i;
    } else if (rest[0] == u'h') {
      spec->size = ArgSize::kShort;
      ++i;
    }
  }
  if (i >= text.size())
    return false;
  spec->type = text[i++];
  switch (spec->type) {
    case u'c':
    case u'C':
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o':
    case u's':
    case u'S':
    case u'p':
      return true;
    default:
      return false;
  }
}

bool IsTextType(const Spec& spec) {
  return spec.type == u's' || spec.type == u'S';
}

void Pad(std::u16string& out, int count, char16_t fill) {
  if (count > 0)
    out.append(static_cast<size_t>(count), fill);
}

void AppendField(std::u16string& out, const Spec& spec, std::u16string_view body) {
  int padding = spec.width > 0 ? spec.width - static_cast<int>(body.size()) : 0;
  if (!spec.left)
    Pad(out, padding, u' ');
  out.append(body);
  if (spec.left)
    Pad(out, padding, u' ');
}

void AppendText(std::u16string& out, const Spec& spec, std::u16string_view text) {
  if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
    text = text.substr(0, static_cast<size_t>(spec.precision));
  AppendField(out, spec, text);
}

// Formats an integer conversion. `value` holds the argument's bits; `wide` says whether it is a
// 64-bit argument (otherwise only the low 32 bits count, as the Windows formatters read them).
void AppendInteger(std::u16string& out, const Spec& spec, uint64_t value, bool wide) {
  if (spec.type == u'c' || spec.type == u'C') {
    char16_t c = static_cast<char16_t>(value & 0xFFFF);
    AppendField(out, spec, std::u16string_view(&c, 1));
    return;
  }
  if (!wide)
    value &= 0xFFFFFFFFu;
  if (spec.size == ArgSize::kShort)
    value &= 0xFFFFu;
  bool negative = false;
  uint64_t magnitude = value;
  if (spec.type == u'd' || spec.type == u'i') {
    int64_t signed_value = spec.size == ArgSize::kShort ? static_cast<int16_t>(value)
                           : wide                       ? static_cast<int64_t>(value)
                                                        : static_cast<int32_t>(value);
    negative = signed_value < 0;
    magnitude = negative ? 0 - static_cast<uint64_t>(signed_value) : value;
  }
  unsigned base = 10;
  const char16_t* digits = u"0123456789abcdef";
  if (spec.type == u'x' || spec.type == u'p') {
    base = 16;
  } else if (spec.type == u'X') {
    base = 16;
    digits = u"0123456789ABCDEF";
  } else if (spec.type == u'o') {
    base = 8;
  }
  std::u16string number;
  for (uint64_t rest = magnitude; rest != 0; rest /= base)
    number.insert(number.begin(), digits[rest % base]);
  int min_digits = spec.precision >= 0 ? spec.precision : 1;
  if (spec.type == u'p')
    min_digits = wide ? 16 : 8;
  if (static_cast<int>(number.size()) < min_digits)
    number.insert(0, static_cast<size_t>(min_digits) - number.size(), u'0');
  std::u16string prefix;
  if (negative)
    prefix = u"-";
  else if (spec.plus && (spec.type == u'd' || spec.type == u'i'))
    prefix = u"+";
  else if (spec.space && (spec.type == u'd' || spec.type == u'i'))
    prefix = u" ";
  if (spec.alt && magnitude != 0 && base == 16)
    prefix += spec.type == u'X' ? u"0X" : u"0x";
  if (spec.alt && base == 8 && number[0] != u'0')
    prefix += u"0";
  int used = static_cast<int>(prefix.size() + number.size());
  if (spec.zero && !spec.left && spec.precision < 0 && spec.width > used)
    number.insert(0, static_cast<size_t>(spec.width - used), u'0');
  AppendField(out, spec, prefix + number);
}

// ---- FormatMessage -------------------------------------------------------------------------

bool IsNumberArg(const win::FormatArg& arg) {
  return arg.type != win::FormatArgType::kWideText && arg.type != win::FormatArgType::kUtf8Text;
}

bool Is64BitArg(const win::FormatArg& arg) {
  return arg.type == win::FormatArgType::kInt64 || arg.type == win::FormatArgType::kUInt64 ||
         (arg.type == win::FormatArgType::kPointer && sizeof(void*) == 8);
}

// The argument at a 1-based insert index, checked against the count, the array width and the
// kind of value the conversion reads.
const win::FormatArg* TakeArg(const win::FormatArgs& args, size_t index, bool want_text) {
  if (index == 0 || index > args.count || !args.items)
    return nullptr;
  const win::FormatArg& arg = args.items[index - 1];
  if (args.width == win::FormatArgWidth::k32) {
    if (arg.type == win::FormatArgType::kInt64 || arg.type == win::FormatArgType::kUInt64)
      return nullptr;
    if (arg.type == win::FormatArgType::kPointer && arg.u64 > 0xFFFFFFFFu)
      return nullptr;
  }
  if (want_text == IsNumberArg(arg))
    return nullptr;
  return &arg;
}

bool TakeStar(const win::FormatArgs& args, size_t* index, int* value) {
  const win::FormatArg* arg = TakeArg(args, (*index)++, false);
  if (!arg)
    return false;
  int64_t v = static_cast<int32_t>(arg->u64 & 0xFFFFFFFFu);
  if (v < 0 || v > kMaxFieldWidth)
    return false;
  *value = static_cast<int>(v);
  return true;
}

// Formats one insert; false (ERROR_INVALID_PARAMETER) when its argument is missing or has the
// wrong type.
bool AppendInsert(std::u16string& out,
                  Spec spec,
                  const win::FormatArgs& args,
                  size_t index,
                  bool narrow_api) {
  if (spec.width == -2 && !TakeStar(args, &index, &spec.width))
    return false;
  if (spec.precision == -2 && !TakeStar(args, &index, &spec.precision))
    return false;
  const bool text = IsTextType(spec);
  const win::FormatArg* arg = TakeArg(args, index, text);
  if (!arg)
    return false;
  if (spec.size == ArgSize::k64 && args.width == win::FormatArgWidth::k32)
    return false;
  if (text) {
    (void)narrow_api;  // both text kinds are accepted by either conversion
    if (arg->type == win::FormatArgType::kWideText) {
      AppendText(out, spec, arg->wide ? std::u16string_view(arg->wide) : u"(null)");
    } else {
      AppendText(out, spec, arg->utf8 ? win::Utf8ToUtf16(arg->utf8) : u"(null)");
    }
    return true;
  }
  AppendInteger(out, spec, arg->u64, spec.size == ArgSize::k64 || Is64BitArg(*arg));
  return true;
}

// Expands a message text; returns ERROR_SUCCESS or the error to report.
DWORD ExpandMessage(std::u16string_view text,
                    DWORD flags,
                    const win::FormatArgs* args,
                    bool narrow_api,
                    std::u16string* out) {
  const bool ignore_inserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  for (size_t i = 0; i < text.size();) {
    if (out->size() > kMaxMessageChars)
      return ERROR_NOT_ENOUGH_MEMORY;
    char16_t c = text[i];
    if (c != u'%') {
      out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size())
      return ERROR_INVALID_PARAMETER;
    const size_t start = i;
    char16_t next = text[i + 1];
    i += 2;
    if (next >= u'1' && next <= u'9') {
      size_t index = static_cast<size_t>(next - u'0');
      if (i < text.size() && IsDigit(text[i]))
        index = index * 10 + static_cast<size_t>(text[i++] - u'0');
      Spec spec;
      spec.type = u's';  // a bare insert is text
      if (i < text.size() && text[i] == u'!') {
        size_t close = text.find(u'!', i + 1);
        if (close == std::u16string_view::npos)
          return ERROR_INVALID_PARAMETER;
        std::u16string_view body = text.substr(i + 1, close - i - 1);
        size_t pos = 0;
        spec = Spec();
        if (!ParseSpec(body, &pos, true, &spec) || pos != body.size())
          return ERROR_INVALID_PARAMETER;
        i = close + 1;
      }
      if (ignore_inserts) {
        out->append(text.substr(start, i - start));
        continue;
      }
      if (!args || !AppendInsert(*out, spec, *args, index, narrow_api))
        return ERROR_INVALID_PARAMETER;
      continue;
    }
    switch (next) {
      case u'0':
        return ERROR_SUCCESS;
      case u'n':
        out->append(u"\r\n");
        break;
      case u'r':
        out->push_back(u'\r');
        break;
      case u't':
        out->push_back(u'\t');
        break;
      default:
        // "%%", "% ", "%.", "%!" and any other character stand for the character itself.
        out->push_back(next);
        break;
    }
  }
  return ERROR_SUCCESS;
}

DWORD BuildMessage(DWORD flags,
                   std::u16string_view source_text,
                   DWORD message_id,
                   const win::FormatArgs* args,
                   bool narrow_api,
                   std::u16string* out) {
  std::u16string system_text;
  if (!(flags & FORMAT_MESSAGE_FROM_STRING)) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM))
      return ERROR_INVALID_PARAMETER;  // module message tables are not provided
    const win::StatusInfo* info = win::LookupStatus(message_id);
    if (!info)
      return ERROR_MR_MID_NOT_FOUND;
    system_text = win::Utf8ToUtf16(info->text);
    system_text += u"\r\n";
    source_text = system_text;
  }
  return ExpandMessage(source_text, flags, args, narrow_api, out);
}

template <typename Char>
DWORD DeliverMessage(DWORD flags,
                     const std::basic_string<Char>& message,
                     Char* buffer,
                     DWORD size) {
  const size_t needed = message.size() + 1;
  Char* target = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    size_t count = needed > size ? needed : size;
    target = static_cast<Char*>(LocalAlloc(LMEM_FIXED, count * sizeof(Char)));
    if (!target) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<Char**>(buffer) = target;
  } else if (!buffer || needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  message.copy(target, message.size());
  target[message.size()] = 0;
  if (message.empty())
    SetLastError(NO_ERROR);  // an empty message is a success with a count of 0
  return static_cast<DWORD>(message.size());
}

}  // namespace

DWORD FormatMessageW(DWORD flags,
                     LPCVOID source,
                     DWORD message_id,
                     DWORD,
                     LPWSTR buffer,
                     DWORD size,
                     const win::FormatArgs* arguments) {
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer)
    *reinterpret_cast<LPWSTR*>(buffer) = nullptr;
  std::u16string_view text;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    text = static_cast<LPCWSTR>(source);
  }
  std::u16string message;
  DWORD error = BuildMessage(flags, text, message_id, arguments, false, &message);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return DeliverMessage(flags, message, buffer, size);
}

DWORD FormatMessageA(DWORD flags,
                     LPCVOID source,
                     DWORD message_id,
                     DWORD,
                     LPSTR buffer,
                     DWORD size,
                     const win::FormatArgs* arguments) {
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer)
    *reinterpret_cast<LPSTR*>(buffer) = nullptr;
  std::u16string text;
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    text = win::Utf8ToUtf16(static_cast<LPCSTR>(source));
  }
  std::u16string message;
  DWORD error = BuildMessage(flags, text, message_id, arguments, true, &message);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  return DeliverMessage(flags, win::Utf16ToUtf8(message), buffer, size);
}

// ---- wsprintf ------------------------------------------------------------------------------

namespace {

std::u16string VFormat(std::u16string_view format, va_list args, bool narrow_api) {
  std::u16string out;
  for (size_t i = 0; i < format.size() && out.size() < kWsprintfMaxChars;) {
    char16_t c = format[i++];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    Spec spec;
    size_t pos = i;
    if (!ParseSpec(format, &pos, false, &spec)) {
      // Not a conversion: the character after '%' stands for itself.
      if (i < format.size())
        out.push_back(format[i++]);
      continue;
    }
    i = pos;
    if (IsTextType(spec)) {
      // In the W forms %s is wide text; %S, %hs and (in the A forms) %s are narrow.
      bool wide_arg = narrow_api ? (spec.type == u'S' || spec.size == ArgSize::kLong)
                                 : !(spec.type == u'S' || spec.size == ArgSize::kShort);
      if (spec.type == u'S' && spec.size == ArgSize::kLong)
        wide_arg = true;
      if (wide_arg) {
        const char16_t* text = va_arg(args, const char16_t*);
        AppendText(out, spec, text ? std::u16string_view(text) : u"(null)");
      } else {
        const char* text = va_arg(args, const char*);
        AppendText(out, spec, text ? win::Utf8ToUtf16(text) : u"(null)");
      }
    } else if (spec.type == u'p') {
      AppendInteger(out, spec, reinterpret_cast<uintptr_t>(va_arg(args, void*)),
                    sizeof(void*) == 8);
    } else if (spec.size == ArgSize::k64) {
      AppendInteger(out, spec, va_arg(args, unsigned long long), true);
    } else {
      AppendInteger(out, spec, va_arg(args, unsigned int), false);
    }
  }
  return out;
}

}  // namespace

namespace {

// The W form's text, cut at the cap that callers size their buffers on.
std::u16string CappedFormat(const char16_t* format, va_list args) {
  std::u16string out = VFormat(format, args, false);
  if (out.size() > kWsprintfMaxChars - 1)
    out.resize(kWsprintfMaxChars - 1);
  return out;
}

}  // namespace

std::u16string win::WsprintfString(const char16_t* format, va_list args) {
  if (!format)
    return std::u16string();
  std::u16string out = CappedFormat(format, args);
  // Read back from a buffer, the text ends at its first NUL (a %c of 0).
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  if (!buffer || !format) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const std::u16string out = CappedFormat(format, args);
  out.copy(buffer, out.size());
  buffer[out.size()] = 0;
  return static_cast<int>(out.size());
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int result = wvsprintfW(buffer, format, args);
  va_end(args);
  return result;
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  if (!buffer || !format) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::string out = win::Utf16ToUtf8(VFormat(win::Utf8ToUtf16(format), args, true));
  if (out.size() > kWsprintfMaxChars - 1) {
    size_t cut = kWsprintfMaxChars - 1;
    // Cut at a character boundary, never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;
    out.resize(cut);
  }
  out.copy(buffer, out.size());
  buffer[out.size()] = 0;
  return static_cast<int>(out.size());
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int result = wvsprintfA(buffer, format, args);
  va_end(args);
  return result;
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0)
    return -1;
  const int64_t product = static_cast<int64_t>(number) * numerator;
  int64_t quotient = product / denominator;
  const int64_t remainder = product % denominator;
  // Round half away from zero: |remainder| / |denominator| >= 1/2 moves one step outwards.
  if (2 * std::llabs(remainder) >= std::llabs(static_cast<int64_t>(denominator)))
    quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
  if (quotient > INT_MAX || quotient < INT_MIN)
    return -1;
  return static_cast<int>(quotient);
}
