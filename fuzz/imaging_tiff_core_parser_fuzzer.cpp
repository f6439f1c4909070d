// The TIFF directory parser on arbitrary bytes, with every typed query on every item.
#include <cstdint>
#include <cstdlib>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(16 << 20);
  VMemStream stream(const_cast<uint8_t*>(data), size);
  glib::Libtiff::Parser parser(&stream);
  parser.set_strict_version(size > 0 && (data[size - 1] & 1) != 0);
  if (!parser.ReadAll())
    return 0;
  for (uint32_t d = 0; d < parser.directory_count(); ++d) {
    const auto* ifd = parser.directory(d);
    for (uint32_t i = 0; i < ifd->ItemCount(); ++i) {
      const auto* item = ifd->ItemAt(i);
      uint64_t u[4];
      float f[4];
      int32_t n[4];
      const auto id = static_cast<int32_t>(d);
      parser.GetItemU64(id, item->tag, u, 4, 0);
      parser.GetItemFloat(id, item->tag, f, 4, 1);
      parser.GetItemInt(id, item->tag, n, 4, 2);
      if (item->count > 0 && item->element_size != 0 &&
          item->count * item->element_size < (1u << 24)) {
        // Every value must be readable.
        item->GetUInt(item->count - 1);
        item->GetReal(item->count - 1);
      }
    }
  }
  parser.FindItem(-1, 282);
  return 0;
}
