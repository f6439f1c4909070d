// The Leaf converter (not built yet: its files answer "UNSF").
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeLeafRaw(MemoryBitmap*) {
  return CameraUnsupported();
}

}  // namespace glib::Libtiff
