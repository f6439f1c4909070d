// Fujifilm SuperCCD: the unpacker that places the sensor's diagonal rows into a 45-degree
// turned buffer, and the bilinear turn back upright after development.
#pragma once

#include <cstdint>

#include "imaging/tiff/camera/RawBuffer.h"

namespace glib::Libtiff {

// What the SuperCCD unpacker needs of the Fujifilm record; `context.maker` points at it.
struct FujiPlacement {
  int super_ccd_width = 0;  // 0: not a SuperCCD layout
  bool layout = false;      // the record's layout bit
};

// Strip row i holds fw x 2 samples (fw with the layout bit), 16-bit big-endian; each goes to
// its place in the turned buffer; places outside the buffer are dropped.
void UnpackFujiSuperCcd(const RowPiece& piece, RawUnpackContext& context);

// Size of the upright image of a SuperCCD buffer of `height` rows.
void FujiRotatedSize(int super_ccd_width, int height, int* out_width, int* out_height);

// Turns the developed buffer (width x height, four channels) back upright into `out`
// (out_width x out_height, zeroed here); the first `colors` channels are computed. False when
// the sizes are unusable.
bool FujiRotate(const uint16_t* buffer,
                int width,
                int height,
                int super_ccd_width,
                int colors,
                uint16_t* out,
                int out_width,
                int out_height);

}  // namespace glib::Libtiff
