#include "hotfolder/processor/handover/OutputNameForms.h"

#include <algorithm>

#include "platform/outputs/SafeName.h"
#include "platform/win/CodePage.h"

namespace sg {

std::vector<std::string> OutputNameForms(const std::string& name) {
  // Each byte that is no part of well-formed UTF-8 becomes U+FFFD.
  const std::string replaced = win::Utf16ToUtf8(win::Utf8ToUtf16(name));
  std::vector<std::string> forms;
  for (const std::string& form :
       {name, outputs::SafeFileName(name), replaced, outputs::SafeFileName(replaced)}) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(form);
  }
  return forms;
}

}  // namespace sg
