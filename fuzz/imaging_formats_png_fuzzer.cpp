// The PNG decoder in memory (strict and lenient, with and without the 16-bit reduction), the
// image-data load, the thumbnail and the file information over arbitrary bytes.
#include <cstdint>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/png/Png.h"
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
    glib::ImageDataExchange record;
    record.memData = bytes;
    record.memSize = static_cast<uint32_t>(size - 1);
    record.outputMode = (data[0] >> 3) & 1;
    glib::ImageLoad load;
    load.strict = data[0] & 1;
    (void)glib::LoadPNGImageData(nullptr, &record, &load);
    record.thumbnailFallback = 1;
    (void)glib::LoadPNGImageThumbnail(nullptr, &record, nullptr);
    for (uint32_t i = 0; i < record.pages.Count(); ++i) {
      record.pages.At(i)->bitmap.owns = 1;  // page memory: released with the page
    }
    glib::ImageInfo* info = nullptr;
    (void)glib::GetPNGFileInfo(nullptr, &record, &info);
    delete info;
  }
  return 0;
}
