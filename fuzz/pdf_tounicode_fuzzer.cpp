// A CMap read into a glyph list and an encoding (usecmap reaching the predefined maps), then
// the input itself split into codes and looked up as CIDs.
#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    pdf::GeneralInit();
    return true;
  }();
  (void)initialised;
  pdf::TCMap map;
  try {
    map.Parse(data, size, &pdf::FindPredefinedCMap);
  } catch (const pdf::TException&) {
  }
  for (size_t at = 0; at < size;) {
    uint32_t code = 0;
    bool valid = false;
    const int taken = map.NextCode(data + at, size - at, &code, &valid);
    if (taken <= 0 || static_cast<size_t>(taken) > size - at)
      __builtin_trap();
    if (valid)
      map.LookupCID(code, taken);
    at += static_cast<size_t>(taken);
  }
  return 0;
}
