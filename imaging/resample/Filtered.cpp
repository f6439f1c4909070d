// The filtered modes of the resampler: a square window of source pixels around each
// destination pixel, weighed by a separable kernel in double precision. The weights are used
// as computed, without normalising their sum; each channel is rounded and limited to 0..255.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>

#include "imaging/resample/Resampler.h"

namespace glib::resample {

namespace {

double Sinc(double t) {
  if (t == 0.0) {
    return 1.0;
  }
  const double x = std::numbers::pi * t;
  return std::sin(x) / x;
}

double Weight(int32_t mode, double d) {
  switch (mode) {
    case 2:  // cubic convolution, a = -0.75
      if (d <= 1.0) {
        return 1.25 * d * d * d - 2.25 * d * d + 1.0;
      }
      return d < 2.0 ? -0.75 * d * d * d + 3.75 * d * d - 6.0 * d + 3.0 : 0.0;
    case 3:  // Spline16
      if (d < 1.0) {
        return ((d - 9.0 / 5.0) * d - 1.0 / 5.0) * d + 1.0;
      }
      if (d < 2.0) {
        const double t = d - 1.0;
        return ((-1.0 / 3.0 * t + 4.0 / 5.0) * t - 7.0 / 15.0) * t;
      }
      return 0.0;
    case 4:  // Spline36
      if (d < 1.0) {
        return ((13.0 / 11.0 * d - 453.0 / 209.0) * d - 3.0 / 209.0) * d + 1.0;
      }
      if (d < 2.0) {
        const double t = d - 1.0;
        return ((-6.0 / 11.0 * t + 270.0 / 209.0) * t - 156.0 / 209.0) * t;
      }
      if (d < 3.0) {
        const double t = d - 2.0;
        return ((1.0 / 11.0 * t - 45.0 / 209.0) * t + 26.0 / 209.0) * t;
      }
      return 0.0;
    case 5:  // Spline64
      if (d < 1.0) {
        return ((49.0 / 41.0 * d - 6387.0 / 2911.0) * d - 3.0 / 2911.0) * d + 1.0;
      }
      if (d < 2.0) {
        const double t = d - 1.0;
        return ((-24.0 / 41.0 * t + 4032.0 / 2911.0) * t - 2328.0 / 2911.0) * t;
      }
      if (d < 3.0) {
        const double t = d - 2.0;
        return ((6.0 / 41.0 * t - 1008.0 / 2911.0) * t + 582.0 / 2911.0) * t;
      }
      if (d < 4.0) {
        const double t = d - 3.0;
        return ((-1.0 / 41.0 * t + 168.0 / 2911.0) * t - 97.0 / 2911.0) * t;
      }
      return 0.0;
    case 6:
      return d < 8.0 ? Sinc(d) * Sinc(d / 8.0) : 0.0;
    case 7:
      return d < 16.0 ? Sinc(d) * Sinc(d / 16.0) : 0.0;
    default:
      return 1.0;
  }
}

uint32_t Taps(int32_t mode) {
  switch (mode) {
    case 2:
    case 3:
      return 4;
    case 4:
      return 6;
    case 5:
      return 8;
    case 6:
      return 16;
    case 7:
      return 32;
    default:
      return 1;
  }
}

uint8_t Limit(double v) {
  v += 0.5;
  if (v <= 0.0) {
    return 0;
  }
  if (v >= 255.0) {
    return 255;
  }
  return static_cast<uint8_t>(v);
}

// Weighs the window (n rows of n 4-byte pixels) and writes the destination pixel.
void Kernel(int32_t mode,
            uint32_t n,
            uint8_t* out,
            const uint8_t* const* rows,
            double fx,
            double fy,
            bool alpha,
            double* wx,
            double* wy) {
  // Tap t lies at distance |f + n/2 - 1 - t| from the sample point (n is even or 1, so n/2
  // is whole).
  const uint32_t half_taps = n / 2;
  const double half = static_cast<double>(half_taps) - 1.0;
  for (uint32_t t = 0; t < n; ++t) {
    wx[t] = n == 1 ? 1.0 : Weight(mode, std::fabs(fx + half - t));
    wy[t] = n == 1 ? 1.0 : Weight(mode, std::fabs(fy + half - t));
  }
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  for (uint32_t i = 0; i < n; ++i) {
    double line[4] = {0.0, 0.0, 0.0, 0.0};
    for (uint32_t j = 0; j < n; ++j) {
      const uint8_t* p = rows[i] + 4 * size_t{j};
      for (int k = 0; k < 4; ++k) {
        line[k] += wx[j] * p[k];
      }
    }
    for (int k = 0; k < 4; ++k) {
      acc[k] += wy[i] * line[k];
    }
  }
  out[0] = Limit(acc[0]);
  out[1] = Limit(acc[1]);
  out[2] = Limit(acc[2]);
  out[3] = alpha ? Limit(acc[3]) : 255;
}

}  // namespace

ERetcode Filtered(const ResampleArgs& a, int32_t mode) {
  const uint32_t n = Taps(mode);
  std::unique_ptr<const uint8_t*[]> rows(new (std::nothrow) const uint8_t*[n]);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[size_t{n} * n * 4]);
  std::unique_ptr<double[]> weights(new (std::nothrow) double[size_t{2} * n]);
  if (rows == nullptr || scratch == nullptr || weights == nullptr) {
    return kOMEM;
  }
  const double sx = static_cast<double>(std::max<uint32_t>(a.rect_width, 1)) / a.destination_width;
  const double sy =
      static_cast<double>(std::max<uint32_t>(a.rect_height, 1)) / a.destination_height;
  const bool alpha = a.source_bits == 32;
  const int64_t half = n / 2;
  const int64_t last_col = int64_t{a.rect_width} - 1;
  const int64_t last_row = int64_t{a.rect_height} - 1;
  for (uint32_t y = 0; y < a.destination_height; ++y) {
    if (!a.RowProgress(y)) {
      return kUSRA;
    }
    const double ypos = y * sy;
    const auto kk = static_cast<int64_t>(ypos);
    const double fy = ypos - static_cast<double>(kk);
    const int64_t top = kk - half + 1;
    uint8_t* dst = a.destination + uint64_t{y} * a.destination_row;
    for (uint32_t x = 0; x < a.destination_width; ++x, dst += 4) {
      const double xpos = x * sx;
      const auto ii = static_cast<int64_t>(xpos);
      const double fx = xpos - static_cast<double>(ii);
      const int64_t left = ii - half + 1;
      const bool inside =
          left >= 0 && top >= 0 && left + n - 1 <= last_col && top + n - 1 <= last_row;
      if (alpha && inside) {
        for (uint32_t i = 0; i < n; ++i) {
          rows[i] = a.SourceRow(uint64_t{a.y0} + static_cast<uint64_t>(top + i)) +
                    (uint64_t{a.x0} + static_cast<uint64_t>(left)) * 4;
        }
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          const auto r = static_cast<uint32_t>(std::clamp<int64_t>(top + i, 0, last_row));
          uint8_t* line = scratch.get() + uint64_t{i} * n * 4;
          for (uint32_t j = 0; j < n; ++j) {
            const auto c = static_cast<uint32_t>(std::clamp<int64_t>(left + j, 0, last_col));
            Fetch(a, a.SourceRow(a.y0 + r), a.x0 + c, line + 4 * size_t{j});
          }
          rows[i] = line;
        }
      }
      Kernel(mode, n, dst, rows.get(), fx, fy, alpha, weights.get(), weights.get() + n);
    }
  }
  return kRCOK;
}

}  // namespace glib::resample
