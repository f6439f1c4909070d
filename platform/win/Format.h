// FormatMessage with a typed, counted argument array, the wsprintf family and MulDiv.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/Types.h"

inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;

namespace win {

enum class FormatArgType : uint8_t {
  kInt32,
  kUInt32,
  kInt64,
  kUInt64,
  kPointer,   // pointer-sized integer
  kWideText,  // const char16_t*
  kUtf8Text,  // const char*
};

// One insert value. Unlike a raw va_list or DWORD_PTR array, every value carries its type, so
// an insert that asks for text cannot read a number as a pointer.
struct FormatArg {
  FormatArg(int32_t v) : type(FormatArgType::kInt32), i64(v) {}
  FormatArg(uint32_t v) : type(FormatArgType::kUInt32), u64(v) {}
  FormatArg(int64_t v) : type(FormatArgType::kInt64), i64(v) {}
  FormatArg(uint64_t v) : type(FormatArgType::kUInt64), u64(v) {}
  FormatArg(const char16_t* v) : type(FormatArgType::kWideText), wide(v) {}
  FormatArg(const char* v) : type(FormatArgType::kUtf8Text), utf8(v) {}
  static FormatArg Pointer(uintptr_t v) {
    FormatArg arg(uint64_t{v});
    arg.type = FormatArgType::kPointer;
    return arg;
  }

  FormatArgType type;
  union {
    int64_t i64;
    uint64_t u64;
    const char16_t* wide;
    const char* utf8;
  };
};

// The width of the array the caller's code was written for. Callers pass arrays of 32-bit
// slots, which cannot carry 64-bit values: such an array with a 64-bit value or an I64/ll
// insert is refused rather than read across two slots.
enum class FormatArgWidth { k32, k64 };

struct FormatArgs {
  const FormatArg* items = nullptr;
  size_t count = 0;
  FormatArgWidth width = FormatArgWidth::k64;
};

}  // namespace win

// Formats a message. FROM_STRING takes `source` as the text (UTF-16 for W, UTF-8 for A);
// FROM_SYSTEM takes the status table's text for `message_id`, ending in "\r\n". Inserts %1..%99
// read `arguments` (with or without ARGUMENT_ARRAY; the array is always typed and counted), with
// an optional "!fmt!" printf conversion (c C d i u x X s S with h, l, ll, I64, I32, flags, width,
// precision and '*'); an insert past the count or of the wrong type fails with
// ERROR_INVALID_PARAMETER and reads nothing. The escapes %0 %n %r %t %space %. %! %% are
// honoured. With ALLOCATE_BUFFER, `buffer` is really a pointer to a pointer that receives a
// LocalAlloc block (free it with LocalFree). Returns the length written without the terminator,
// or 0 with the last error set.
DWORD FormatMessageW(DWORD flags,
                     LPCVOID source,
                     DWORD message_id,
                     DWORD language_id,
                     LPWSTR buffer,
                     DWORD size,
                     const win::FormatArgs* arguments);
DWORD FormatMessageA(DWORD flags,
                     LPCVOID source,
                     DWORD message_id,
                     DWORD language_id,
                     LPSTR buffer,
                     DWORD size,
                     const win::FormatArgs* arguments);

// The wsprintf subset: %[-][#][0][width][.precision][h|l|ll|I64|I32]type with types c C d i u
// x X s S p, and %%. The output is cut at 1024 characters including the terminator, as callers
// size their buffers on that cap. Returns the number of characters stored without the
// terminator. In the W forms %s is UTF-16 and %S or %hs UTF-8; in the A forms the reverse.
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args);
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);

inline constexpr int kWsprintfMaxChars = 1024;

namespace win {

// The text wvsprintfW stores, as a string (cut as it cuts, up to its first NUL); empty for a
// null format.
std::u16string WsprintfString(const char16_t* format, va_list args);

}  // namespace win

// number * numerator / denominator with a 64-bit intermediate, rounded half away from zero;
// -1 when the denominator is 0 or the result does not fit in 32 bits.
int MulDiv(int number, int numerator, int denominator);
