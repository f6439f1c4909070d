// Byte sizes as the session log and the disk-full text show them ("512 bytes", "1024 Kb",
// "1.00 Mb"), and fixed-point numbers independent of the locale.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

std::u16string FormatByteSize(uint64_t bytes);
// value with `digits` decimals, "." as the separator.
std::u16string FixedText(double value, int digits);

}  // namespace engine
