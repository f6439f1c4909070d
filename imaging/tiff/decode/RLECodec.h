// The decoder of PackBits strips (Compression 32773).
#pragma once

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// TIFF 6.0 PackBits: a control byte 0..127 copies the next n + 1 bytes, -1..-127 repeats the
// next byte 1 - n times, -128 is skipped. Short data: zero bytes pad it, in a buffer only to
// PadEnd.
class RLECodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
  bool StopsAtData() const override { return true; }
};

}  // namespace glib::Libtiff
