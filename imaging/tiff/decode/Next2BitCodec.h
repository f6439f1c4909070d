// The decoder of NeXT 2-bit run-length strips (Compression 32766).
#pragma once

#include <memory>

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Per row one control byte: 0x00 a literal row follows; 0x40 a literal span follows (2-byte
// big-endian offset and length into the row); any other value a run of (value & 0x3F) pixels
// of the 2-bit value (value >> 6), continued by further control bytes until the row's pixels
// are done. Undecoded parts stay 0xFF (white). A span or run that would leave the row ends the
// strip as damaged data; "BADI" when the data end before anything was decoded.
class Next2BitCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  // Photometric must be 0 or 1: "NeXT 2BIT RLE: photometricInterpretation=%d", "UNSF".
  ERetcode Setup() override;
  void ReleaseBuffers() override { row_.reset(); }

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
  uint8_t pad() const override { return 0xFF; }

 private:
  std::unique_ptr<uint8_t[]> row_;
  uint64_t row_pixels_ = 0;
};

}  // namespace glib::Libtiff
