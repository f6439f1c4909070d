// The sampling-factor check shared by the JPEG encoder and the TIFF writer's JPEG encoder.
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

// True when each of the first `count` bytes holds a horizontal factor (high nibble) and a
// vertical factor (low nibble) in 1..4 and the sum of horizontal x vertical over them is at
// most 10 (the block limit of an interleaved MCU, ITU-T T.81 B.2.3); true for count <= 0.
bool CheckSamplingFactors(const uint8_t* sampling, int count);

}  // namespace glib::Libjpeg
