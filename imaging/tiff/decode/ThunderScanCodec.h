// The decoder of ThunderScan 4-bit strips (Compression 32809).
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// The strip holds twice its expected size in 4-bit pixels, two a byte, the first in the high
// nibble. Each input byte is a run of the last pixel (bits 7-6 = 00, count in bits 5-0), three
// 2-bit deltas (01), two 3-bit deltas (10) or a raw pixel (11). "BADI" when the data end
// early; a run longer than the pixels left ends the strip as damaged data.
class ThunderScanCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
};

}  // namespace glib::Libtiff
