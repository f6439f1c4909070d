// The JPEG marker map and metadata extractor on arbitrary bytes, gathering every block.
#include <cstdint>
#include <cstdlib>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/MetadataExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(16 << 20);
  VMemStream stream(const_cast<uint8_t*>(data), size);
  glib::Libjpeg::MetadataExtractor extractor;
  extractor.collectExif = 1;
  extractor.collectIcc = 1;
  extractor.collectPhotoshop = 1;
  extractor.Extract(&stream, 0xDA);
  // A second pass on the same object appends to its map and component list.
  stream.SetPos(0);
  extractor.Extract(&stream, 0xD9);
  return 0;
}
