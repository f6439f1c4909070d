// The Hasselblad converter.
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeHasselbladRaw(MemoryBitmap*) {
  return CameraUnsupported();
}

}  // namespace glib::Libtiff
