/*
 * Refuses the compression at inspection with a message; decoding returns the same code without
 * touching its input or output.
 */
#include "imaging/tiff/decode/RADCCodec.h"

namespace glib::Libtiff {

ERetcode RADCCodec::Inspect() {
  Message("Unsupported compression type #%d", 32867);
  return kUNSF;
}

ERetcode RADCCodec::Decode(VStream*, StripOutput&) {
  return kUNSF;
}

}  // namespace glib::Libtiff
