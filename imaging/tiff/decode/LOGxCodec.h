// The decoder of SGI Log strips: byte planes with run-length coding (Compression 34676,
// SGILOG) and 24-bit LogLuv pixels (34677, SGILOG24).
#pragma once

#include <memory>

#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Decodes row by row. Each decoded row is ImageWidth values in the file's byte order: 16-bit
// LogL values for Photometric 32844 with Compression 34676, 32-bit words otherwise (LogLuv
// codes; 24-bit codes in the low three bytes). In a buffer the rows follow each other
// directly; in a stream each row starts at its bytes-per-row boundary.
//
// Compression 34676: per row two (LogL) or four (LogLuv) planes of ImageWidth bytes, most
// significant first; in a plane a control byte c >= 128 repeats the next byte c - 126 times,
// c < 128 copies the next c bytes. A run that would leave its plane ends the strip as damaged
// data. "BADI" when not one row could be decoded.
class LOGxCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  ERetcode Setup() override;
  void ReleaseBuffers() override;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;

 private:
  bool DecodeRow(StripInput& in, bool* damaged);

  std::unique_ptr<uint32_t[]> words_;
  std::unique_ptr<uint8_t[]> row_;
  uint64_t width_ = 0;
  uint32_t value_bytes_ = 4;
  uint32_t planes_ = 4;
  bool run_length_ = true;
  bool big_endian_ = false;
};

}  // namespace glib::Libtiff
