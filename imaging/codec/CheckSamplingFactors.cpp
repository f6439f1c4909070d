// The sampling-factor check of the JPEG encoders.
#include "imaging/codec/CheckSamplingFactors.h"

namespace glib::Libjpeg {

bool CheckSamplingFactors(const uint8_t* sampling, int count) {
  int blocks = 0;
  for (int i = 0; i < count; ++i) {
    const int h = sampling[i] >> 4;
    const int v = sampling[i] & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4) {
      return false;
    }
    blocks += h * v;
  }
  return blocks <= 10;
}

}  // namespace glib::Libjpeg
