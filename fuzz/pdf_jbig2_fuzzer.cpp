// The JBIG2 decoder over hostile streams: the first byte gives the length of the globals
// stream, the bytes after it are the page stream. A small decode limit keeps pages small.
#include <cstddef>
#include <cstdint>

#include "pdf/render/jbig2/JBIG2Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  size_t globals = data[0];
  if (globals > size - 1)
    globals = size - 1;
  const uint8_t* g = data + 1;
  const uint8_t* page = g + globals;
  const size_t page_size = size - 1 - globals;
  pdf::JBIG2Stream stream(page, page_size, globals != 0 ? g : nullptr, globals, 1 << 16);
  stream.Reset();
  while (stream.GetByte() >= 0) {
  }
  return 0;
}
