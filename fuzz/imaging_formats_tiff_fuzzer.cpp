// TIFF over arbitrary bytes: the page and thumbnail loads, the file information and the
// pixmap load (directories, camera set-up, decoders and photometric converters).
#include "fuzz/imaging_formats_fuzz.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "imaging/formats/tiff/TiffLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsl::fuzz::RunFormat(data, size, glib::LoadTIFImageData, glib::LoadTIFImageThumbnail,
                       glib::GetTIFFileInfo, glib::LoadTIFPixmapData);
  return 0;
}
