// The camera codec Kodak RADC (Compression 32867). The scheme's Huffman source table has no public
// description to build it from, so every strip is refused with "UNSF".
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

class RADCCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Inspect() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
};

}  // namespace glib::Libtiff
