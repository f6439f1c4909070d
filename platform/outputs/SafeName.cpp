#include "platform/outputs/SafeName.h"

#include <type_traits>

namespace outputs {

namespace {

template <typename Char>
std::basic_string<Char> Safe(std::basic_string_view<Char> name) {
  static constexpr std::string_view kReserved = "\\/:*?\"<>|";
  std::basic_string<Char> safe(name);
  bool dots_only = true;
  for (Char& c : safe) {
    const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    if (unit < 0x20 || unit == 0x7F ||
        (unit < 0x80 && kReserved.find(static_cast<char>(unit)) != std::string_view::npos))
      c = static_cast<Char>('_');
    dots_only = dots_only && c == static_cast<Char>('.');
  }
  return dots_only ? std::basic_string<Char>(1, static_cast<Char>('_')) : safe;
}

}  // namespace

std::u16string SafeFileName(std::u16string_view name) {
  return Safe(name);
}

std::string SafeFileName(std::string_view name) {
  return Safe(name);
}

}  // namespace outputs
