// The Sony converter.
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeSonyRaw(MemoryBitmap*) {
  return CameraUnsupported();
}

}  // namespace glib::Libtiff
