// Deflate strips through the imaging library's inflate helper, limited to the strip's bytes
// and its expected size.
#include "imaging/tiff/decode/FlateCodec.h"

#include <cstring>

#include "imaging/base/VMemStream.h"
#include "imaging/tiff/decode/StripIO.h"

namespace glib::Libtiff {

ERetcode FlateCodec::Inflate(VStream* input,
                             VStream* output,
                             uint64_t expected,
                             uint64_t* written) {
  InflateOptions options;
  options.input_length = StripInputLength(input, owner_.CurrentStripByteCount());
  options.output_limit = expected;
  *written = 0;
  const ERetcode result = inflater_.Run(input, output, options, written);
  if (result == kRCOK || result == kMFSE) {
    return *written == expected ? kRCOK : ShortData();
  }
  if (result == kRERR) {
    return ShortData();
  }
  return result;
}

ERetcode FlateCodec::DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) {
  VMemStream output(buffer, expected);
  uint64_t written = 0;
  const ERetcode result = Inflate(input, &output, expected, &written);
  // A short strip is padded only to a few times what the data filled (see PadEnd); the rest
  // of the buffer is left alone, and produced() tells the raster step how far it goes.
  produced_ = written < expected ? PadEnd(written, expected) : expected;
  if (written < produced_) {
    std::memset(buffer + written, 0, produced_ - written);
  }
  return result;
}

ERetcode FlateCodec::DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) {
  uint64_t written = 0;
  const ERetcode result = Inflate(input, output, expected, &written);
  if (!result.ok()) {
    return result;
  }
  produced_ = written < expected && stream_stops_at_data_ ? PadEnd(written, expected) : expected;
  if (written < produced_) {
    StripOutput rest(output, produced_ - written);
    if (!rest.ok()) {
      return kOMEM;
    }
    if (!rest.Fill(0, produced_ - written) || !rest.Flush()) {
      return kWERR;
    }
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
