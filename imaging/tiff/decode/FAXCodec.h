// The decoder of CCITT strips: Modified Huffman (Compression 2), T.4 (3), T.6 (4) and
// Modified Huffman with word alignment (32771).
#pragma once

#include <memory>

#include "imaging/codec/FAXDecoder.h"
#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Rows are decoded one by one. A row that cannot be decoded becomes zero bytes and decoding
// goes on with the next one; with T.6 (whose rows depend on each other) decoding stops at the
// first bad row and the rest of the strip becomes zero rows. Either counts as short data.
class FAXCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Setup() override;
  void ReleaseBuffers() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;

 private:
  std::unique_ptr<FAXDecoder> fax_;
  std::unique_ptr<uint8_t[]> row_;
  uint64_t row_size_ = 0;
};

}  // namespace glib::Libtiff
