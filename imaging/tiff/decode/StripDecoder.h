// The base of the decoders whose memory and stream paths are one routine writing through a
// StripOutput.
#pragma once

#include "imaging/tiff/decode/BaseDecoder.h"
#include "imaging/tiff/decode/StripIO.h"

namespace glib::Libtiff {

class StripDecoder : public BaseDecoder {
 public:
  using BaseDecoder::BaseDecoder;

  ERetcode DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) override;
  ERetcode DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) override;

 protected:
  // Decodes one strip into `out`. Whatever it leaves unwritten is filled with pad() and
  // answered as short data (after an "RCOK" from Decode).
  virtual ERetcode Decode(VStream* input, StripOutput& out) = 0;
  // The byte that fills what the data did not give.
  virtual uint8_t pad() const { return 0; }
  // True when a short strip in a buffer is padded only to PadEnd (see produced()).
  virtual bool StopsAtData() const { return false; }

 private:
  ERetcode Run(VStream* input, StripOutput& out);
};

}  // namespace glib::Libtiff
