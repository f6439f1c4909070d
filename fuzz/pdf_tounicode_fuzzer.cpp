// A ToUnicode CMap read into a glyph list.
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
  try {
    pdf::TCMap map;
    map.Parse(data, size);
  } catch (const pdf::TException&) {
  }
  return 0;
}
