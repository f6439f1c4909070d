// The decoder of JBIG strips: Compression 34661 (JBIG in TIFF), 9 (TIFF-FX, T.85) and 10
// (TIFF-FX colour, T.43).
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Each strip is one bi-level image entity, decoded whole from a memory copy of exactly the
// strip's bytes, so nothing reads past the strip. Compression 10 strips begin with the T.43
// preamble, which is read and passed over. 1-bit images with Photometric 1 (min-is-black)
// are inverted, since JBIG codes black as 1. An entity that ended early counts as short data.
class JBIGCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
};

}  // namespace glib::Libtiff
