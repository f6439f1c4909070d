// The T.82 segment scanner walking arbitrary bytes: every step moves forward and stays inside
// the buffer.
#include <cstdint>
#include <cstdlib>

#include "imaging/codec/JBIGNextSegment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) {
    return 0;
  }
  const uint8_t* end = data + size;
  const uint8_t* p = data;
  while (p != nullptr && p < end) {
    const uint8_t* next = glib::JBIGNextSegment(p, static_cast<uint32_t>(end - p));
    if (next != nullptr && (next <= p || next > end)) {
      std::abort();
    }
    p = next;
  }
  return 0;
}
