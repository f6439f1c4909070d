#include "imaging/base/Resolution.h"

#include <algorithm>
#include <cmath>

namespace glib {

ResolutionUnit TiffResolutionUnit(uint32_t value) {
  if (value == 1)
    return ResolutionUnit::kNone;
  return value == 3 ? ResolutionUnit::kCentimetre : ResolutionUnit::kInch;
}

bool ResolutionToDpi(ResolutionUnit unit, double x, double y, float* x_dpi, float* y_dpi) {
  if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y))
    return false;
  if (unit == ResolutionUnit::kNone) {
    const double lower = std::min(x, y);
    x = x / lower * 96.0;
    y = y / lower * 96.0;
  } else if (unit == ResolutionUnit::kCentimetre) {
    x *= 2.54;
    y *= 2.54;
  }
  const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (!std::isfinite(fx) || !std::isfinite(fy) || !(fx > 0) || !(fy > 0))
    return false;
  *x_dpi = fx;
  *y_dpi = fy;
  return true;
}

}  // namespace glib
