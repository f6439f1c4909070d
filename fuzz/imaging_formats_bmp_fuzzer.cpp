// BMP over arbitrary bytes: page, thumbnail, file information and pixmap loads.
#include "fuzz/imaging_formats_fuzz.h"
#include "imaging/formats/bmp/Bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsl::fuzz::RunFormat(data, size, glib::LoadBMPImageData, glib::LoadBMPImageThumbnail,
                       glib::GetBMPFileInfo, glib::LoadBMPPixmapData);
  return 0;
}
