#include "engine/log/ByteSize.h"

#include <charconv>

namespace engine {

std::u16string FixedText(double value, int digits) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, digits);
  if (error != std::errc()) {
    return u"?";
  }
  return std::u16string(buffer, end);
}

std::u16string FormatByteSize(uint64_t v) {
  auto number = [](uint64_t n) {
    std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
  };
  if (v < 1024) {
    return number(v) + u" bytes";
  }
  if (v <= (uint64_t{1} << 20)) {
    return number((v + 512) / 1024) + u" Kb";
  }
  static constexpr const char16_t* kUnits[] = {u" Mb", u" Gb", u" Tb", u" Pb"};
  int unit = 0;
  for (int shift = 30; unit < 3 && v > (uint64_t{1} << shift); shift += 10) {
    ++unit;
  }
  const double scaled =
      static_cast<double>(v) / static_cast<double>(uint64_t{1} << (20 + 10 * unit));
  return FixedText(scaled, 2) + kUnits[unit];
}

}  // namespace engine
