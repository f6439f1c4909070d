// PCX and DCX over arbitrary bytes: the loads of both formats, thumbnail, file information
// and pixmap loads.
#include "fuzz/imaging_formats_fuzz.h"
#include "imaging/formats/pcx/Pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsl::fuzz::RunFormat(data, size, glib::LoadPCXImageData, glib::LoadPCXImageThumbnail,
                       glib::GetPCXFileInfo, glib::LoadPCXPixmapData);
  tsl::fuzz::RunFormat(data, size, glib::LoadDCXImageData, glib::LoadDCXImageThumbnail,
                       glib::GetDCXFileInfo, glib::LoadDCXPixmapData);
  return 0;
}
