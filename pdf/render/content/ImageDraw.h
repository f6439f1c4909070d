// Images drawn onto the page's pixels: samples, soft masks, stencil masks, colour keys and
// constant alpha composed into premultiplied pixels, reduced by area coverage and blended.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

namespace pdf {

class TXImage;

// Draws `image` (converted already) onto the parallelogram whose corners are device
// coordinates: corners[0] the top-left of the image's first row, corners[1] its top-right,
// corners[2] the bottom-left of its last row. Image masks paint `fill` (a COLORREF); every
// pixel is scaled by `alpha` (0 to 1). An upright or quarter-turned image is reduced to
// device pixels by area coverage, a sheared or turned one is filtered by the device. False,
// with nothing drawn, on a DC without pixels. Errors: 45 for images whose samples are
// missing, 75 for masks beyond the decode limit, those of converting the masks.
bool DrawImageOnDevice(HDC dc,
                       TXImage* image,
                       const double corners[3][2],
                       uint32_t fill,
                       float alpha,
                       int intent);

}  // namespace pdf
