// Row unpackers for packed 12-bit camera data whose rows are not stored in order or that carry
// padding: the interlaced forms of Nikon Coolpix and Olympus C-series files and the padded
// little-endian packing of the Olympus E-300 family with its dark columns.
#pragma once

#include "imaging/tiff/camera/RawBuffer.h"

namespace glib::Libtiff {

// Nikon Coolpix: a strip of h rows at row y holds the even rows of its span first, then the
// odd ones. With an odd h the last strip row has no partner and is stored in order, so every
// row stays inside the strip's own span.
void UnpackP12NikonInterlaced(const RowPiece& piece, RawUnpackContext& context);
// Olympus C-series: the strip that starts at row 0 fills rows 0, 2, 4, ..., any other strip
// rows 1, 3, 5, ...
void UnpackP12OlympusInterlaced(const RowPiece& piece, RawUnpackContext& context);

// E-300 family state: the image width (the dark columns lie past it) and the raw width that
// sets which of them are read.
struct E300State {
  int image_width = 0;
  int raw_width = 0;
};
// Little-endian packed 12-bit with one pad byte after every 15 bytes; `context.maker` points at
// an E300State. The dark columns add to context.black, which at the end of the call is divided
// by their number times the call's rows.
void UnpackE300(const RowPiece& piece, RawUnpackContext& context);
// Bytes of one E-300 row of `raw_width` samples: 16 bytes for every 10 samples.
uint64_t E300RowBytes(int raw_width);

}  // namespace glib::Libtiff
