// The decoder of uncompressed strips (Compression 1).
#pragma once

#include <memory>

#include "imaging/tiff/decode/BaseDecoder.h"

namespace glib::Libtiff {

// Copies the strip's bytes. Short data: in a buffer 0xFF bytes pad it to PadEnd and the rest
// is left unwritten (produced() tells how far; "BADI" when not even the first byte could be
// read); in a stream the partial row is completed with zero
// bytes and the rest of the strip is written as zero rows.
class UNCCodec : public BaseDecoder {
 public:
  using BaseDecoder::BaseDecoder;

  ERetcode Setup() override;
  void ReleaseBuffers() override;
  ERetcode DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) override;
  ERetcode DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) override;

 private:
  std::unique_ptr<uint8_t[]> row_;
};

}  // namespace glib::Libtiff
