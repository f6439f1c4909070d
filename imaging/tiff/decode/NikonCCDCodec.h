// The camera codec Nikon raw (Compression 34713); not built yet: strips are refused with "UNSF".
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

class NikonCCDCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Inspect() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
};

}  // namespace glib::Libtiff
