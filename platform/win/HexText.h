// Bytes as lower-case hex text and back: for line-based records that must hold any bytes (names,
// binary values) without breaking a line or a field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace win {

// Two lower-case digits per byte; empty for no bytes.
std::string HexOf(const void* data, size_t size);
inline std::string HexOf(std::string_view bytes) {
  return HexOf(bytes.data(), bytes.size());
}
// The bytes of lower-case hex text; false when the text is none (odd length, other characters).
bool BytesOfHex(std::string_view text, std::string* bytes);

}  // namespace win
