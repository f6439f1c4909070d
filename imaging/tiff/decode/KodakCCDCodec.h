// The camera codec Kodak 65000 (Compression 65000): groups of up to 256 pixels with 4-bit
// code lengths and two column-parity predictors, or stored as packed 12-bit words.
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Decodes one 16-bit value a pixel, rows in order, until the expected bytes are filled; the
// values are written in the file's byte order, as uncompressed samples would be stored.
class KodakCCDCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Inspect() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
};

}  // namespace glib::Libtiff
