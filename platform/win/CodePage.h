// Code-page conversion between UTF-16 and multi-byte text. The "ANSI" and "OEM" code pages
// are UTF-8 here, so every Windows call that takes narrow text takes UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// Windows semantics: a length of -1 means NUL-terminated (the terminator is converted and
// counted); an output size of 0 asks for the size needed; a too-small output fails with
// ERROR_INSUFFICIENT_BUFFER. Invalid input fails with ERROR_NO_UNICODE_TRANSLATION when the
// *_ERR_INVALID_CHARS flag is given and becomes U+FFFD otherwise.
int MultiByteToWideChar(UINT code_page,
                        DWORD flags,
                        LPCSTR multi_byte,
                        int multi_byte_len,
                        LPWSTR wide,
                        int wide_len);
int WideCharToMultiByte(UINT code_page,
                        DWORD flags,
                        LPCWSTR wide,
                        int wide_len,
                        LPSTR multi_byte,
                        int multi_byte_len,
                        LPCSTR default_char,
                        LPBOOL used_default_char);

namespace win {

// Lenient conversions for code that holds text in std strings: invalid sequences become
// U+FFFD, as the Windows calls do without the error flag.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// File names are bytes: these keep every one. A byte that is no part of well-formed UTF-8
// becomes the lone code unit 0xDC00 + byte (0xDC80..0xDCFF, which well-formed text never
// holds alone), and such a unit becomes its byte again; everything else converts as above.
// Units that could not have come from bytes (escaped bytes that together spell a valid
// character) become U+FFFD, so that no other text converts to the bytes of a valid name.
std::u16string BytesToUtf16(std::string_view bytes);
std::string Utf16ToBytes(std::u16string_view text);

// Strict checks of well-formedness.
bool IsValidUtf8(std::string_view text);
bool IsValidUtf16(std::u16string_view text);

}  // namespace win
