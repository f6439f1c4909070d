// UTF-16 byte decoding with byte-order-mark detection, and the lstr* string calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace win {

enum class TextEncoding { kUtf8, kUtf16LE, kUtf16BE };

// Looks for a UTF-8, UTF-16LE or UTF-16BE byte-order mark. Returns the encoding it names
// (UTF-8 when there is none) and the mark's length in *bom_size.
TextEncoding DetectTextEncoding(const uint8_t* data, size_t size, size_t* bom_size);

// Decodes UTF-16 bytes in the given order. Unpaired surrogates are kept as they are (the
// callers store UTF-16 text); an odd trailing byte becomes U+FFFD.
std::u16string DecodeUtf16(const uint8_t* data, size_t size, bool big_endian);

// Encodes UTF-16 text as bytes in the given order, without a byte-order mark.
std::string EncodeUtf16(std::u16string_view text, bool big_endian);

// Decodes a whole text file: honours a byte-order mark, otherwise takes UTF-8.
std::u16string DecodeText(const uint8_t* data, size_t size);

// Text from elsewhere (a document, file or account name) made safe for a line of a listing or
// a log, so that the text can neither end the line nor forge one of its own, and the line stays
// well-formed UTF-16: each control character (C0, U+007F and C1, so U+0085 too) becomes
// "\xNN", a byte that is not UTF-8 (a unit U+DC80..U+DCFF, as BytesToUtf16 keeps it) becomes
// "\xNN" of that byte, and the line and paragraph separators and any other lone surrogate
// become "\uNNNN".
std::u16string EscapeControls(std::u16string_view text);

}  // namespace win

int lstrlenW(LPCWSTR text);
// Copies at most max_length - 1 units and always terminates (when max_length > 0).
LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int max_length);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
// Compares ignoring case with the simple Unicode case mapping of the Latin, Greek and
// Cyrillic blocks.
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

namespace win {
// Upper-case form of one UTF-16 unit, as lstrcmpiW compares them, and its inverse.
char16_t ToUpperUnit(char16_t c);
char16_t ToLowerUnit(char16_t c);
// Equal texts of equal length, ignoring case as lstrcmpiW does (embedded NULs compare too).
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
// Orders as lstrcmpiW does, over counted texts: <0, 0 or >0.
int CompareIgnoreCase(std::u16string_view a, std::u16string_view b);
// The same for UTF-8 text: both sides are compared as their UTF-16 forms, so "É" equals "é".
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Whether `text` begins with, ends with or contains `part`, ignoring case as above.
bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view part);
bool StartsWithIgnoreCase(std::string_view text, std::string_view part);
bool EndsWithIgnoreCase(std::string_view text, std::string_view part);
bool ContainsIgnoreCase(std::u16string_view text, std::u16string_view part);
}  // namespace win
