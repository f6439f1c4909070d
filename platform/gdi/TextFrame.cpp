// The frame of a line of text: baseline, descent direction and glyph transform.
#include "platform/gdi/TextFrame.h"

#include <cmath>

namespace gdi {

TextFrame MakeTextFrame(double angle, double em, bool y_up) {
  TextFrame f;
  // Logical y grows downwards in MM_TEXT; a y-up mapping turns the visual angle the other way
  // and puts the descent on the other side of the baseline.
  const double y_sign = y_up ? -1 : 1;
  f.ux = std::cos(angle);
  f.uy = -std::sin(angle) * y_sign;
  f.down_x = -f.uy * y_sign;
  f.down_y = f.ux * y_sign;
  // The glyphs' x axis runs along the baseline and their y axis towards the descent: the
  // transform is the two directions themselves, so the glyphs turn with the baseline.
  cairo_matrix_init(&f.font_matrix, em * f.ux, em * f.uy, em * f.down_x, em * f.down_y, 0, 0);
  return f;
}

}  // namespace gdi
