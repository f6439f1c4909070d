// The Canon converter and its JPEG strip hook.
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

void Reader::PrepareCanonJpeg(BaseDecoder*) {}

ERetcode Reader::DecodeCanonRaw(MemoryBitmap*) {
  return CameraUnsupported();
}

}  // namespace glib::Libtiff
