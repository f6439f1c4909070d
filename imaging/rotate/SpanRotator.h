// glib::SpanRotator: turns an RGBA32 image in memory by an angle that is not a right angle.
// The source is cut into bands of four rows; each band's turned parallelogram is scan-converted
// and only the spans inside it are filled, stepping the source position in 17.15 fixed point
// and taking the nearest pixel or four neighbours with 8-bit weights. The result is first laid
// with the background, whose blue, green and red come from channels 2, 1, 0 and whose alpha
// is 0.
#pragma once

#include <cstdint>

namespace glib {

class SpanRotator {
 public:
  // Widest source and result the fixed-point spans take; wider images must be resampled per
  // pixel (the render calls answer kTooWide).
  static constexpr uint32_t kMaxSourceWidth = 65536;
  static constexpr uint32_t kMaxResultWidth = 65535;

  enum class Outcome { kDone, kFailed, kTooWide };

  SpanRotator() = default;

  // Source rows are 4 x width bytes.
  void Init(const uint8_t* pixels, int32_t width, int32_t height);
  // angle in degrees whose integer part is not a multiple of 90; background: bytes 0, 1, 2
  // are the high bytes of channels 0, 1, 2. kDone hands out buffer() (AllocPages, the caller
  // frees it with FreePages), result_width() and result_height().
  Outcome RenderNearest(float angle, uint32_t background);
  Outcome RenderSmooth(float angle, uint32_t background);
  // RenderSmooth with the sampling in SSE2 registers; the span start is computed in single
  // precision.
  Outcome RenderSmoothSimd(float angle, uint32_t background);
  // Forgets the source and the buffer (which it never frees).
  void Reset();

  uint8_t* buffer() const { return result_; }
  uint32_t result_width() const { return rw_; }
  uint32_t result_height() const { return rh_; }

  enum class Mode { kNearest, kSmooth, kSmoothSimd };

 private:
  Outcome Render(float angle, uint32_t background, Mode mode);
  void DrawBand(float yb, float h1, float h2);
  // Fills rows from the current row to the end row of (y + h), the edges moving by sl and sr;
  // returns the number of rows drawn.
  int32_t SpanFill(float sl, float sr, float y, float h);
  void FillRow(int32_t row, int32_t x0, int32_t x1);
  void FillRowSimd(int32_t row, int32_t x0, int32_t x1);
  // Starts a span at result column x0 (source position u, v): columns left of the result are
  // skipped with whole steps. Returns the last column of the span that lies in the result.
  int64_t ClipSpan(int32_t x0, int32_t x1, int64_t* col, int64_t* u, int64_t* v) const;

  const uint8_t* source_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint8_t* result_ = nullptr;
  uint32_t rw_ = 0;
  uint32_t rh_ = 0;
  Mode mode_ = Mode::kNearest;

  int32_t degrees_ = 0;  // integer part of the angle
  float sn_ = 0.0f;      // sin and cos of the negated angle
  float cs_ = 1.0f;
  int32_t x_step_ = 0;  // 17.15 source steps per result column
  int32_t y_step_ = 0;
  float slope_l_ = 0.0f;
  float slope_r_ = 0.0f;
  float slope_m_ = 0.0f;
  float left_ = 0.0f;  // current edge columns
  float right_ = 0.0f;
  float xl_ = 0.0f;  // band start columns
  float xr_ = 0.0f;
  float remembered_left_ = 0.0f;
  float remembered_right_ = 0.0f;
  int32_t row_ = 0;  // current row, relative to the result centre
  int32_t direction_ = 1;
  float half_rw_ = 0.0f;
  float half_rh_ = 0.0f;
};

}  // namespace glib
