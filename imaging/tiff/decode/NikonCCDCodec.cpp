#include "imaging/tiff/decode/NikonCCDCodec.h"

namespace glib::Libtiff {

ERetcode NikonCCDCodec::Inspect() {
  Message("Unsupported compression type #%d", 34713);
  return kUNSF;
}

ERetcode NikonCCDCodec::Decode(VStream*, StripOutput&) {
  return kUNSF;
}

}  // namespace glib::Libtiff
