// The built-in font encodings: a glyph name (or null) per code.
#pragma once

#include <cstdint>

namespace pdf {

// Encoding ids, as a font records where its encoding started.
enum : int32_t {
  kEncodingNone = -1,
  kStandardEncoding = 0,
  kSymbolEncoding = 1,
  kZapfDingbatsEncoding = 2,
  kMacRomanEncoding = 3,
  kWinAnsiEncoding = 4,
  kMacExpertEncoding = 5,
};

// Symbol carries "apple" at 256 and ZapfDingbats fourteen names at 256-269, reachable by
// no one-byte code.
extern const char* const kStandardEncodingNames[256];
extern const char* const kSymbolEncodingNames[257];
extern const char* const kZapfDingbatsEncodingNames[270];
extern const char* const kMacRomanEncodingNames[256];
extern const char* const kWinAnsiEncodingNames[256];
extern const char* const kMacExpertEncodingNames[256];

// The table of a built-in encoding and its entry count; null (count 0) for any other id.
const char* const* BuiltinEncodingNames(int32_t id, int32_t* count);

}  // namespace pdf
