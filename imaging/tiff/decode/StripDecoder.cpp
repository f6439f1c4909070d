// One routine for both paths: decode, pad what is missing, flush.
#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

ERetcode StripDecoder::DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) {
  StripOutput out(output, expected);
  if (!out.ok()) {
    return kOMEM;
  }
  return Run(input, out);
}

ERetcode StripDecoder::DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) {
  StripOutput out(buffer, expected);
  return Run(input, out);
}

ERetcode StripDecoder::Run(VStream* input, StripOutput& out) {
  ERetcode result = Decode(input, out);
  // An error from Decode is kept as it is, and the padding and flush below still run for it, so
  // whatever was decoded before the error reaches the output.
  if (result.ok() && !out.full()) {
    result = ShortData();
  }
  const uint64_t expected = out.written() + out.remaining();
  const uint64_t end = StopsAtData() && (!out.is_stream() || stream_stops_at_data_)
                           ? PadEnd(out.written(), expected)
                           : expected;
  if (end > out.written() && !out.Fill(pad(), end - out.written())) {
    return kWERR;
  }
  produced_ = end;
  // Stream output may still hold bytes in its pending buffer, and the StripOutput destructor does
  // not send them: without this call the tail of the strip would be lost.
  if (!out.Flush()) {
    return kWERR;
  }
  return result;
}

}  // namespace glib::Libtiff
