#include "imaging/tiff/decode/KodakCCDCodec.h"

namespace glib::Libtiff {

ERetcode KodakCCDCodec::Inspect() {
  Message("Unsupported compression type #%d", 65000);
  return kUNSF;
}

ERetcode KodakCCDCodec::Decode(VStream*, StripOutput&) {
  return kUNSF;
}

}  // namespace glib::Libtiff
