// The Pentax converter.
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodePentaxRaw(MemoryBitmap*) {
  return CameraUnsupported();
}

}  // namespace glib::Libtiff
