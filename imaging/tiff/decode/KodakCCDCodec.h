// The camera codec Kodak 65000 (Compression 65000).
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

class KodakCCDCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Inspect() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
};

}  // namespace glib::Libtiff
