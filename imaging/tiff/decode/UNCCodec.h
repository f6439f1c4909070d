// The decoder of uncompressed strips (Compression 1).
#pragma once

#include <memory>

#include "imaging/tiff/decode/BaseDecoder.h"

namespace glib::Libtiff {

// Copies the strip's bytes. Short data: in a buffer 0xFF bytes pad it to PadEnd and the rest
// is left unwritten (produced() tells how far); in a stream the partial row is completed with
// zero bytes and the rest of the strip is written as zero rows. Data that does not hold the
// image's first whole row, when that row is over a megabyte, is "BADI" (with a message): a
// header alone, declaring rows of megabytes, would otherwise make a picture of its declared
// size out of a few bytes.
class UNCCodec : public BaseDecoder {
 public:
  using BaseDecoder::BaseDecoder;

  ERetcode Setup() override;
  void ReleaseBuffers() override;
  ERetcode CheckFirstPiece(uint64_t available, uint64_t expected) override;
  ERetcode DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) override;
  ERetcode DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) override;

 private:
  // "BADI" when no strip before held a whole row, this one's `available` bytes do not and
  // the row is large.
  ERetcode CheckFirstRow(uint64_t available, uint64_t expected);

  std::unique_ptr<uint8_t[]> row_;
  bool whole_row_seen_ = false;
};

}  // namespace glib::Libtiff
