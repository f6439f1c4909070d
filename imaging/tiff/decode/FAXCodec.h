// The decoder of CCITT strips: Modified Huffman (Compression 2), T.4 (3), T.6 (4) and
// Modified Huffman with word alignment (32771).
#pragma once

#include <memory>

#include "imaging/codec/FAXDecoder.h"
#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Rows are decoded one by one. Decoding stops at the first row the decoder cannot decode (the
// data ended, or cannot be decoded from a row's start, which it cannot recover from); the
// rest of the strip is short data, padded with zero rows only a few times as far as the data
// went, so that a huge declared strip of a few bytes costs what those bytes decode to.
class FAXCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Setup() override;
  void ReleaseBuffers() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;
  bool StopsAtData() const override { return true; }

 private:
  std::unique_ptr<FAXDecoder> fax_;
  std::unique_ptr<uint8_t[]> row_;
  uint64_t row_size_ = 0;
};

}  // namespace glib::Libtiff
