#include "tools/pdftool/ReadCommon.h"

#include <string>

#include "platform/win/CodePage.h"
#include "tools/cli/Cli.h"

namespace pdftool {

std::string Cp1252(const std::string& utf8) {
  const std::u16string wide = win::Utf8ToUtf16(utf8);
  if (wide.empty())
    return {};
  std::string out(wide.size(), '\0');
  const int n = WideCharToMultiByte(1252, 0, reinterpret_cast<LPCWSTR>(wide.data()),
                                    static_cast<int>(wide.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::u16string WidePath(const std::string& utf8) {
  return win::Utf8ToUtf16(utf8);
}

int LibraryFailure(const char* what, long long code, const char* message) {
  cli::Message(what, message, "error " + std::to_string(code));
  return 1;
}

}  // namespace pdftool
