// Path helpers.
#include "platform/shell/Path.h"

namespace win {

DWORD CopyToBuffer(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size)
    return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace win
