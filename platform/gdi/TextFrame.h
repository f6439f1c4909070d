// The frame a line of text is drawn in, in logical units: the baseline's direction, the
// direction from the baseline towards the descent, and the glyphs' transform made of the two.
// The DC's whole transform (world, page and outer) then takes the glyphs to the device as it
// takes every other drawing, so a turned or mirrored world turns or mirrors the glyphs with
// it. Internal to platform/gdi.
#pragma once

#include <cairo.h>

namespace gdi {

struct TextFrame {
  double ux = 1, uy = 0;          // along the baseline, one logical unit
  double down_x = 0, down_y = 1;  // from the baseline towards the descent, one logical unit
  // Glyph space (an em of 1, y towards the descent as Cairo's glyphs have it) to logical.
  cairo_matrix_t font_matrix{1, 0, 0, 1, 0, 0};
};

// The frame of text whose escapement is `angle` radians counter-clockwise and whose em is
// `em` logical units. The mapping mode alone says which way is up: a mapping whose y grows
// upwards (y_up) keeps the text upright on the page, as MM_TEXT's y-down does.
TextFrame MakeTextFrame(double angle, double em, bool y_up);

}  // namespace gdi
