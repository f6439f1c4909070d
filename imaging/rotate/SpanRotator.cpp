// The span renderer: band geometry, span fills and the three samplers.
#include "imaging/rotate/SpanRotator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/base/system/Memory.h"
#include "imaging/rotate/FillPattern.h"

namespace glib {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Nearest integer, halves away from zero.
inline int32_t Round(double z) {
  return static_cast<int32_t>(std::lround(z));
}

inline float DegSin(double degrees) {
  return static_cast<float>(std::sin(degrees * kPi / 180.0));
}
inline float DegCos(double degrees) {
  return static_cast<float>(std::cos(degrees * kPi / 180.0));
}

}  // namespace

void SpanRotator::Init(const uint8_t* pixels, int32_t width, int32_t height) {
  Reset();
  source_ = pixels;
  width_ = width > 0 ? width : 0;
  height_ = height > 0 ? height : 0;
}

void SpanRotator::Reset() {
  *this = SpanRotator();
}

SpanRotator::Outcome SpanRotator::RenderNearest(float angle, uint32_t background) {
  return Render(angle, background, Mode::kNearest);
}

SpanRotator::Outcome SpanRotator::RenderSmooth(float angle, uint32_t background) {
  return Render(angle, background, Mode::kSmooth);
}

SpanRotator::Outcome SpanRotator::RenderSmoothSimd(float angle, uint32_t background) {
  return Render(angle, background, Mode::kSmoothSimd);
}

SpanRotator::Outcome SpanRotator::Render(float angle, uint32_t background, Mode mode) {
  if (source_ == nullptr || width_ == 0 || height_ == 0 || !std::isfinite(angle)) {
    return Outcome::kFailed;
  }
  mode_ = mode;
  // Blue, green and red from channels 2, 1, 0; alpha 0.
  const uint32_t fill =
      ((background >> 16) & 0xFF) | (background & 0xFF00) | ((background & 0xFF) << 16);
  angle = std::fmod(angle, 360.0f);
  if (angle < 0.0f) {
    angle += 360.0f;
  }
  const int32_t d = static_cast<int32_t>(angle);
  degrees_ = d;
  const float base = d <= 90 ? 0.0f : (d < 180 ? 90.0f : (d <= 270 ? 180.0f : 270.0f));
  const float x = angle - base;
  const float sx = DegSin(x);
  const float cx = DegCos(x);
  const float s90 = DegSin(90.0f - x);
  const float c90 = DegCos(90.0f - x);
  float slope_l = s90 > 0.0f ? -c90 / s90 : 0.0f;
  float slope_r = sx > 0.0f ? cx / sx : 0.0f;
  sn_ = DegSin(-static_cast<double>(angle));
  cs_ = DegCos(-static_cast<double>(angle));
  x_step_ = static_cast<int32_t>(cs_ * 32768.0f);
  y_step_ = static_cast<int32_t>(sn_ * 32768.0f);

  const float w = static_cast<float>(width_);
  const float h = static_cast<float>(height_);
  int64_t rw = std::llround(w * cx + h * sx);
  int64_t rh = std::llround(w * sx + h * cx);
  if ((d > 90 && d < 180) || d > 270) {
    std::swap(rw, rh);
  }
  if (static_cast<uint32_t>(width_) > kMaxSourceWidth || rw > kMaxResultWidth) {
    return Outcome::kTooWide;
  }
  if (rw <= 0 || rh <= 0) {
    return Outcome::kFailed;
  }
  const uint64_t bytes = static_cast<uint64_t>(rw) * static_cast<uint64_t>(rh) * 4;
  auto* buffer = static_cast<uint8_t*>(AllocPages(bytes));
  if (buffer == nullptr) {
    return Outcome::kFailed;
  }
  FillPattern32Fast(buffer, fill, static_cast<size_t>(bytes));
  result_ = buffer;
  rw_ = static_cast<uint32_t>(rw);
  rh_ = static_cast<uint32_t>(rh);
  half_rw_ = static_cast<float>(rw) * 0.5f;
  half_rh_ = static_cast<float>(rh) * 0.5f;

  // Drawing runs down from the top for angles up to 180, up from the bottom beyond, where
  // the edges change roles.
  const bool upward = d > 180;
  direction_ = upward ? -1 : 1;
  if (upward) {
    const float l = slope_l;
    slope_l = -slope_r;
    slope_r = -l;
  }
  slope_l_ = slope_l;
  slope_r_ = slope_r;
  const bool steep = (d > 0 && d < 90) || (d > 180 && d < 270);
  float x0;
  if (d < 90) {
    x0 = h * sx;
    slope_m_ = slope_r;
  } else if (d < 180) {
    x0 = w * sx;
    slope_m_ = slope_l;
  } else if (d < 270) {
    x0 = w * cx;
    slope_m_ = slope_l;
  } else {
    x0 = h * cx;
    slope_m_ = slope_r;
  }
  const auto band_parts = [&](int32_t rows, float* h1, float* h2) {
    const float k = static_cast<float>(rows);
    const float a = steep ? k * cx : k * sx;
    const float b = steep ? w * sx : w * cx;
    *h1 = std::min(a, b);
    *h2 = std::fabs(b - a);
    return b <= a;
  };
  float h1 = 0.0f;
  float h2 = 0.0f;
  const int32_t full_bands = height_ >> 2;
  const int32_t last_rows = height_ & 3;
  if (band_parts(full_bands > 0 ? 4 : last_rows, &h1, &h2)) {
    slope_m_ = d < 45 ? slope_l : (d < 270 ? slope_r : slope_l);
  }
  float step_col = 4.0f * sn_;
  float step_row = 4.0f * cs_;
  if ((d >= 91 && d <= 180) || d > 270) {
    step_col = -step_col;
    step_row = -step_row;
  }
  xl_ = xr_ = x0;
  remembered_left_ = remembered_right_ = x0;
  float yb = upward ? static_cast<float>(rh) : 0.0f;
  for (int32_t band = 0; band < full_bands + (last_rows != 0 ? 1 : 0); ++band) {
    band_parts(band < full_bands ? 4 : last_rows, &h1, &h2);
    if (upward) {
      h1 = -h1;
      h2 = -h2;
    }
    if ((d > 0 && d < 90) || d > 270) {
      xr_ = std::max(xr_, remembered_left_);
    } else {
      xl_ = std::min(xl_, remembered_right_);
    }
    row_ = Round(yb - half_rh_);
    left_ = xl_;
    right_ = xr_;
    DrawBand(yb, h1, h2);
    yb += step_row;
    xl_ += step_col;
    xr_ += step_col;
  }
  return Outcome::kDone;
}

void SpanRotator::DrawBand(float yb, float h1, float h2) {
  const int32_t d = degrees_;
  // First part: both edges leave the band's first corner.
  const int32_t first_start = row_;
  const int32_t drawn = SpanFill(slope_l_, slope_r_, yb, h1);
  remembered_left_ = left_;
  remembered_right_ = right_;
  // Middle part: both edges run parallel.
  const int32_t first_end = row_;
  const bool crossed = (first_start < 0 && first_end > 0) || (first_start > 0 && first_end < 0);
  if (crossed) {
    const float t = std::max(static_cast<float>(drawn), h1);
    left_ = xl_ + t * slope_l_;
    right_ = xr_ + t * slope_r_;
  } else {
    const float t = std::fabs(h1);
    left_ = xl_ + t * slope_l_ - 0.05f;
    right_ = xr_ + t * slope_r_ + 0.05f;
  }
  SpanFill(slope_m_, slope_m_, yb + h1, h2);
  // Last part: the edges close on the band's last corner.
  if (d > 90 && d < 270) {
    left_ = xl_ + std::fabs(h1) * slope_l_ + std::fabs(h2) * slope_m_;
  } else {
    right_ = xr_ + std::fabs(h1) * slope_r_ + std::fabs(h2) * slope_m_;
  }
  SpanFill(slope_r_, slope_l_, yb + h1 + h2, h1);
}

int32_t SpanRotator::SpanFill(float sl, float sr, float y, float h) {
  int32_t end = Round(static_cast<double>(y) + static_cast<double>(h) - half_rh_);
  if (direction_ < 0 && row_ < end) {
    std::swap(row_, end);
  }
  if (row_ == end) {
    return 0;
  }
  int32_t drawn = 0;
  for (int32_t row = row_; direction_ > 0 ? row < end : row > end; row += direction_, ++drawn) {
    const int32_t x0 = Round(static_cast<double>(left_) - half_rw_);
    const int32_t x1 = Round(static_cast<double>(right_) - half_rw_);
    if (mode_ == Mode::kSmoothSimd) {
      FillRowSimd(row, x0, x1);
    } else {
      FillRow(row, x0, x1);
    }
    left_ += sl;
    right_ += sr;
  }
  row_ = end;
  return drawn;
}

int64_t SpanRotator::ClipSpan(int32_t x0, int32_t x1, int64_t* col, int64_t* u, int64_t* v) const {
  *col = x0;
  const int64_t first = -static_cast<int64_t>(rw_ >> 1);
  if (*col < first) {
    *u += (first - *col) * x_step_;
    *v += (first - *col) * y_step_;
    *col = first;
  }
  return std::min<int64_t>(x1, int64_t{rw_} - 1 - (rw_ >> 1));
}

void SpanRotator::FillRow(int32_t row, int32_t x0, int32_t x1) {
  const int64_t y = int64_t{row} + (rh_ >> 1);
  if (y < 0 || y >= rh_ || x1 < x0) {
    return;
  }
  int64_t u = static_cast<int64_t>(
      (static_cast<double>(x0) * cs_ - static_cast<double>(row) * sn_ + (width_ >> 1)) * 32768.0);
  int64_t v = static_cast<int64_t>(
      (static_cast<double>(row) * cs_ + static_cast<double>(x0) * sn_ + (height_ >> 1)) * 32768.0);
  int64_t col = 0;
  const int64_t last = ClipSpan(x0, x1, &col, &u, &v);
  auto* out = reinterpret_cast<uint32_t*>(result_) + static_cast<uint64_t>(y) * rw_ +
              static_cast<uint64_t>(col + (rw_ >> 1));
  const int64_t w = width_;
  const int64_t h = height_;
  const auto* src = source_;
  const uint64_t pitch = static_cast<uint64_t>(width_) * 4;
  if (mode_ == Mode::kNearest) {
    for (; col <= last; ++col, ++out, u += x_step_, v += y_step_) {
      const int64_t sxi = u >> 15;
      const int64_t syi = v >> 15;
      if (sxi >= 0 && sxi < w && syi >= 0 && syi < h) {
        std::memcpy(out, src + static_cast<uint64_t>(syi) * pitch + static_cast<uint64_t>(sxi) * 4,
                    4);
      }
    }
    return;
  }
  for (; col <= last; ++col, ++out, u += x_step_, v += y_step_) {
    const int64_t sxi = u >> 15;
    const int64_t syi = v >> 15;
    if (sxi < 0 || sxi >= w - 1 || syi < 0 || syi >= h - 1) {
      continue;
    }
    const uint32_t fx = static_cast<uint32_t>(u & 0x7FFF) >> 7;
    const uint32_t gx = (0x8000u - static_cast<uint32_t>(u & 0x7FFF)) >> 7;
    const uint32_t fy = static_cast<uint32_t>(v & 0x7FFF) >> 7;
    const uint32_t gy = (0x8000u - static_cast<uint32_t>(v & 0x7FFF)) >> 7;
    const uint8_t* p00 = src + static_cast<uint64_t>(syi) * pitch + static_cast<uint64_t>(sxi) * 4;
    const uint8_t* p01 = p00 + pitch;
    uint8_t pixel[4];
    for (int k = 0; k < 4; ++k) {
      const uint32_t top = (p00[k] * gx + p00[k + 4] * fx) >> 8;
      const uint32_t bottom = (p01[k] * gx + p01[k + 4] * fx) >> 8;
      pixel[k] = static_cast<uint8_t>((top * gy + bottom * fy) >> 8);
    }
    std::memcpy(out, pixel, 4);
  }
}

void SpanRotator::FillRowSimd(int32_t row, int32_t x0, int32_t x1) {
  const int64_t y = int64_t{row} + (rh_ >> 1);
  if (y < 0 || y >= rh_ || x1 < x0) {
    return;
  }
  // The span's start in single precision.
  const float fu = (static_cast<float>(x0) * cs_ - static_cast<float>(row) * sn_ +
                    static_cast<float>(width_ >> 1)) *
                   32768.0f;
  const float fv = (static_cast<float>(row) * cs_ + static_cast<float>(x0) * sn_ +
                    static_cast<float>(height_ >> 1)) *
                   32768.0f;
  int64_t u = static_cast<int64_t>(fu);
  int64_t v = static_cast<int64_t>(fv);
  int64_t col = 0;
  const int64_t last = ClipSpan(x0, x1, &col, &u, &v);
  auto* out =
      result_ + (static_cast<uint64_t>(y) * rw_ + static_cast<uint64_t>(col + (rw_ >> 1))) * 4;
  const int64_t w = width_;
  const int64_t h = height_;
  const uint64_t pitch = static_cast<uint64_t>(width_) * 4;
  const __m128i zero = _mm_setzero_si128();
  for (; col <= last; ++col, out += 4, u += x_step_, v += y_step_) {
    const int64_t sxi = u >> 15;
    const int64_t syi = v >> 15;
    if (sxi < 0 || sxi >= w - 1 || syi < 0 || syi >= h - 1) {
      continue;
    }
    const auto fx = static_cast<int16_t>(static_cast<uint32_t>(u & 0x7FFF) >> 7);
    const auto gx = static_cast<int16_t>((0x8000u - static_cast<uint32_t>(u & 0x7FFF)) >> 7);
    const auto fy = static_cast<int16_t>(static_cast<uint32_t>(v & 0x7FFF) >> 7);
    const auto gy = static_cast<int16_t>((0x8000u - static_cast<uint32_t>(v & 0x7FFF)) >> 7);
    const uint8_t* p00 =
        source_ + static_cast<uint64_t>(syi) * pitch + static_cast<uint64_t>(sxi) * 4;
    // Each register holds a pixel and its right neighbour as eight 16-bit samples; the
    // products stay below 65536, so 16-bit lanes give the plain routine's values.
    const __m128i top =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00)), zero);
    const __m128i bottom =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00 + pitch)), zero);
    const __m128i wx = _mm_set_epi16(fx, fx, fx, fx, gx, gx, gx, gx);
    __m128i mt = _mm_mullo_epi16(top, wx);
    __m128i mb = _mm_mullo_epi16(bottom, wx);
    mt = _mm_srli_epi16(_mm_add_epi16(mt, _mm_srli_si128(mt, 8)), 8);
    mb = _mm_srli_epi16(_mm_add_epi16(mb, _mm_srli_si128(mb, 8)), 8);
    const __m128i wy = _mm_set_epi16(fy, fy, fy, fy, gy, gy, gy, gy);
    __m128i m = _mm_mullo_epi16(_mm_unpacklo_epi64(mt, mb), wy);
    m = _mm_srli_epi16(_mm_add_epi16(m, _mm_srli_si128(m, 8)), 8);
    const int pixel = _mm_cvtsi128_si32(_mm_packus_epi16(m, zero));
    std::memcpy(out, &pixel, 4);
  }
}

}  // namespace glib
