// The fax decoder on arbitrary bytes: the first byte picks the options, the next two the
// width; every row stays inside its buffer and decoding ends.
#include <cstdint>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(16 << 20);
  if (size < 3)
    return 0;
  const uint32_t options = data[0] & (1 | 2 | 8 | 0x20);
  const int32_t columns = 1 + ((data[1] << 8 | data[2]) % 5000);
  VMemStream stream(const_cast<uint8_t*>(data + 3), size - 3);
  glib::FAXDecoder decoder;
  if (!decoder.Init(options, columns))
    return 0;
  decoder.Begin(&stream);
  std::vector<uint8_t> row((columns + 7) / 8);
  for (int y = 0; y < 2000 && decoder.DecodeRow(row.data()); ++y) {
  }
  return 0;
}
