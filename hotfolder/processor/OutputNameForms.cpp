#include "hotfolder/processor/OutputNameForms.h"

#include <algorithm>
#include <string_view>

#include "platform/win/CodePage.h"

namespace sg {

namespace {

// As the engine's document-name macro makes a name safe for a file name.
std::string SafeForFileName(std::string name) {
  static constexpr std::string_view kReserved = "\\/:*?\"<>|";
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || kReserved.find(c) != std::string_view::npos)
      c = '_';
  }
  return name;
}

}  // namespace

std::vector<std::string> OutputNameForms(const std::string& name) {
  // Each byte that is no part of well-formed UTF-8 becomes U+FFFD.
  const std::string replaced = win::Utf16ToUtf8(win::Utf8ToUtf16(name));
  std::vector<std::string> forms;
  for (const std::string& form :
       {name, SafeForFileName(name), replaced, SafeForFileName(replaced)}) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(form);
  }
  return forms;
}

}  // namespace sg
