// The decoder of Deflate strips (Compression 8 and 32946).
#pragma once

#include "imaging/base/ZlibInflate.h"
#include "imaging/tiff/decode/BaseDecoder.h"

namespace glib::Libtiff {

// Inflates the strip's zlib stream. Fewer bytes than expected, or damaged Deflate data: the
// bytes inflated so far stay, zero bytes pad them (in a buffer only to PadEnd) and the data
// count as short ("BADI" when strict). A strip that is no zlib stream at all gives "BADI".
class FlateCodec : public BaseDecoder {
 public:
  using BaseDecoder::BaseDecoder;

  ERetcode DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) override;
  ERetcode DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) override;

 private:
  ERetcode Inflate(VStream* input, VStream* output, uint64_t expected, uint64_t* written);

  // One inflater for all strips: files with a strip per row have thousands of them.
  Inflater inflater_;
};

}  // namespace glib::Libtiff
