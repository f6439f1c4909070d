// One scan of a JPEG save script: the record the JPEG save options carry and the JPEG writer
// takes over unchanged (9 bytes, as stored in the options' scan list).
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

struct ScanDesc {
  uint8_t mask = 0;     // bit i set when component i is in the scan (bits 0 to 3)
  uint8_t ids[4] = {};  // identifiers of components 0 to 3
  uint8_t ss = 0;       // start of spectral selection (lossless: predictor)
  uint8_t se = 0;       // end of spectral selection
  uint8_t ah = 0;       // successive approximation high bit
  uint8_t al = 0;       // successive approximation low bit (lossless: point transform)
};
static_assert(sizeof(ScanDesc) == 9);

}  // namespace glib::Libjpeg
