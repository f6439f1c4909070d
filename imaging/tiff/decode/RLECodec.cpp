// PackBits runs, clipped at the strip's expected size.
#include "imaging/tiff/decode/RLECodec.h"

#include <algorithm>

namespace glib::Libtiff {

ERetcode RLECodec::Decode(VStream* input, StripOutput& out) {
  StripInput in(input, StripInputLength(input, owner_.CurrentStripByteCount()));
  uint8_t literal[128];
  while (!out.full()) {
    const int control = in.Next();
    if (control < 0) {
      break;
    }
    // The sign picks the kind of run: 0x02 copies the next 3 bytes, while 0xFE is -2 and repeats
    // the next byte 3 times.
    const auto n = static_cast<int8_t>(control);
    if (n >= 0) {
      // At most 127 + 1 = 128, the size of `literal`.
      const uint64_t want = static_cast<uint64_t>(n) + 1;
      const uint64_t got = in.Take(literal, want);
      // Whatever part of a cut-off literal was read is written before the loop ends.
      if (!out.Write(literal, got)) {
        return kWERR;
      }
      if (got < want) {
        break;
      }
    } else if (n != -128) {
      const int value = in.Next();
      if (value < 0) {
        break;
      }
      if (!out.Fill(static_cast<uint8_t>(value), static_cast<uint64_t>(1 - n))) {
        return kWERR;
      }
    }
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
