// Huffman table building and decoding on arbitrary counts, symbols and data.
#include <cstdint>
#include <cstdlib>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/HuffmanLookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16)
    return 0;
  uint32_t total = 0;
  for (int i = 0; i < 16; ++i)
    total += data[i];
  if (size < 16 + total)
    return 0;
  VMemStream stream(const_cast<uint8_t*>(data + 16 + total), size - 16 - total);
  glib::HuffmanLookup h;
  if (!h.Init(&stream, data, data + 16))
    return 0;
  if (h.max_length() < 1 || h.max_length() > 16)
    std::abort();
  for (int i = 0; i < 4096; ++i) {
    h.Decode();
    h.ReadBits(i % 17);
  }
  return 0;
}
