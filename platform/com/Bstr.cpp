#include "platform/com/Bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The prefix holds the byte length in 32 bits.
  if (length > (std::numeric_limits<uint32_t>::max() - 8) / sizeof(OLECHAR))
    return nullptr;
  const uint32_t bytes = length * sizeof(OLECHAR);
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
  if (!block)
    return nullptr;
  std::memcpy(block, &bytes, sizeof(bytes));
  auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(uint32_t));
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text)
    return nullptr;
  size_t length = std::char_traits<OLECHAR>::length(text);
  if (length > std::numeric_limits<UINT>::max())
    return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text)
    std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text)
    return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof(bytes));
  return bytes / sizeof(OLECHAR);
}
