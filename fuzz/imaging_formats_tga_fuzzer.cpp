// TGA over arbitrary bytes: page, thumbnail, file information and pixmap loads.
#include "fuzz/imaging_formats_fuzz.h"
#include "imaging/formats/tga/Tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsl::fuzz::RunFormat(data, size, glib::LoadTGAImageData, glib::LoadTGAImageThumbnail,
                       glib::GetTGAFileInfo, glib::LoadTGAPixmapData);
  return 0;
}
