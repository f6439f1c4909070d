// The camera codec Nikon raw (Compression 34713): packed 12-bit rows into four-channel pixels.
// Huffman-coded data are refused with "UNSF": their code trees are fixed by the camera maker
// and no public description of them is at hand.
#pragma once

#include <cstdint>

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

class NikonCCDCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Inspect() override;
  ERetcode Setup() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;

 private:
  uint32_t filters_ = 0;
  // Raw row of the next strip's first row.
  int next_row_ = 0;
};

}  // namespace glib::Libtiff
