// The per-model XYZ(D65)-to-camera matrices of the camera decoders, times 10000.
#pragma once

#include <cstdint>

namespace glib::Libtiff {

// The row of a maker and model id: 9 values (3 colours) or 12 (4 colours) in `count`; null
// when the model has no row.
const int16_t* FindCameraMatrix(int32_t maker, int32_t model, int* count);

}  // namespace glib::Libtiff
