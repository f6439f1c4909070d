// The decoder of LZW strips (Compression 5), in the TIFF 6.0 code order and in the old style.
#pragma once

#include <memory>

#include "imaging/codec/LZWDecoder.h"
#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// A strip that begins with a 0 byte followed by a byte with bit 0 set is old-style LZW (codes
// least significant bit first): a TIFF 6.0 stream begins with a clear code, 0x80 or more.
// Short or damaged data: zero bytes pad it, in a buffer only to PadEnd.
class LZWCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;
  void ReleaseBuffers() override { lzw_.reset(); }

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
  bool StopsAtData() const override { return true; }

 private:
  std::unique_ptr<LZWDecoder> lzw_;
};

}  // namespace glib::Libtiff
