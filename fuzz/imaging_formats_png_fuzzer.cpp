// The PNG decoder in memory (strict and lenient, with and without the 16-bit reduction) and
// the information pass over arbitrary bytes.
#include <cstdint>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/png/PngReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  glib::SetDecoderByteLimit(uint64_t{1} << 22);
  uint8_t* bytes = const_cast<uint8_t*>(data + 1);
  {
    VMemStream in(bytes, size - 1);
    glib::PNGReader reader(&in, true);
    reader.strict = data[0] & 1;
    reader.reduceTo8Bit = (data[0] >> 1) & 1;
    glib::MemoryBitmap bitmap;
    bitmap.header.bytes_per_line = (data[0] & 4) != 0 ? -1 : 0;
    (void)reader.LoadImage(&bitmap);
  }
  {
    VMemStream in(bytes, size - 1);
    glib::PNGInformer informer(&in);
    informer.GetInfo();
  }
  return 0;
}
