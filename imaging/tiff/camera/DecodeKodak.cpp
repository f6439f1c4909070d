// The Kodak converter and its JPEG strip hook.
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

void Reader::PrepareKodakJpeg(BaseDecoder*) {}

ERetcode Reader::DecodeKodakRaw(MemoryBitmap*) {
  return CameraUnsupported();
}

}  // namespace glib::Libtiff
