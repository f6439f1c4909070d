// Image drawing onto device pixels. An image is composed row by row on a grid (the image's
// size, or its mask's when that is larger) into premultiplied pixels: colour from the
// samples (or the fill colour for image masks), alpha from the soft mask, the stencil mask
// and the colour key. Upright and quarter-turned images are drawn straight into a buffer of
// the visible device pixels, the grid spread over the whole pixels the image's box touches
// (see TAxisMap); only the few rows a device row needs are composed at a time.
#include "pdf/render/content/ImageDraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "pdf/core/images/XImage.h"
#include "pdf/core/runtime/PdfError.h"
#include "platform/gdi/GdiExt.h"

namespace pdf {
namespace {

// Grid pixels an image may compose to; a sheared or turned one is composed whole (four bytes
// a pixel), so fewer.
constexpr uint64_t kPixelLimit = uint64_t{1} << 28;
constexpr uint64_t kWholeGridLimit = uint64_t{1} << 25;

// Reads the converted pixels of an image as xRGB. An image's samples must all be in its
// data (45); a mask's missing samples read as the zeros its buffer holds.
class TSampler {
 public:
  explicit TSampler(const TXImage& image, bool mask = false) : image_(image) {
    const uint32_t f = image.format();
    bits_ = f == kFormatGray1 ? 1 : f == kFormatPalette2 ? 2 : f == kFormatPalette4 ? 4 : 8;
    bgr_ = f == kFormatBGR24;
    row_bytes_ = image.RowBytes();
    const size_t held =
        mask && !bgr_ ? std::max(image.data_length(), image.expected_size()) : image.data_length();
    if (image.data() == nullptr || row_bytes_ * size_t(image.height()) > held)
      RaisePDFError(45, "TOutputDev::FDrawImage");
    const TPalette& pal = image.palette();
    for (int i = 0; i < 256; ++i)
      palette_[i] = i < pal.used ? pal.entries[i] & 0xFFFFFFu : 0;
  }
  int width() const { return image_.width(); }
  int height() const { return image_.height(); }
  uint32_t At(int x, int y) const {
    const uint8_t* row = image_.data() + size_t(y) * row_bytes_;
    if (bgr_) {
      const uint8_t* p = row + size_t(x) * 3;
      return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    const size_t bit = size_t(x) * size_t(bits_);
    const unsigned v = (row[bit / 8] >> (8 - bits_ - int(bit % 8))) & ((1u << bits_) - 1);
    return palette_[v];
  }

 private:
  const TXImage& image_;
  int bits_ = 8;
  bool bgr_ = false;
  size_t row_bytes_ = 0;
  uint32_t palette_[256] = {};
};

// Grid positions to positions of a source `n` long.
std::vector<int> ScaleMap(int grid, int n) {
  std::vector<int> map(static_cast<size_t>(grid));
  for (int i = 0; i < grid; ++i)
    map[size_t(i)] = int(int64_t(i) * n / grid);
  return map;
}

uint32_t XrgbOfColorRef(uint32_t c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The image and its masks composed on one grid, row by row.
class TComposer {
 public:
  TComposer(TXImage* image, uint32_t fill, int intent) : image_(*image) {
    soft_ = image->soft_mask();
    stencil_ = image->stencil_mask();
    if (soft_ != nullptr)
      soft_->Convert(intent);
    if (stencil_ != nullptr)
      stencil_->Convert(intent);
    mask_only_ = (image->flags() & kImageMask) != 0;
    fill_ = XrgbOfColorRef(fill);
    width_ = image->width();
    height_ = image->height();
    for (const TXImage* m : {soft_, stencil_})
      if (m != nullptr && m->width() > 0 && m->height() > 0) {
        width_ = std::max(width_, m->width());
        height_ = std::max(height_, m->height());
      }
    if (uint64_t(width_) * uint64_t(height_) > kPixelLimit) {
      // A mask far larger than its image: the image's grid, the mask sampled onto it.
      width_ = image->width();
      height_ = image->height();
    }
    image_x_ = ScaleMap(width_, image->width());
    image_y_ = ScaleMap(height_, image->height());
    if (soft_ != nullptr) {
      soft_s_.emplace_back(*soft_, true);
      soft_x_ = ScaleMap(width_, soft_->width());
      soft_y_ = ScaleMap(height_, soft_->height());
      // A Matte the image was premultiplied with, for gray and RGB images.
      const std::vector<float>& m = soft_->matte();
      if (!mask_only_ && (m.size() == 1 || m.size() == 3)) {
        for (int c = 0; c < 3; ++c) {
          const float v = m[m.size() == 1 ? 0 : size_t(c)];
          matte_[2 - c] = int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        }
        has_matte_ = true;
      }
    }
    if (stencil_ != nullptr) {
      stencil_s_.emplace_back(*stencil_, true);
      stencil_x_ = ScaleMap(width_, stencil_->width());
      stencil_y_ = ScaleMap(height_, stencil_->height());
    }
    const std::vector<uint8_t>& key = image->key_mask();
    if (key.size() == size_t(image->width()) * size_t(image->height()))
      key_ = key.data();
    // Opaque gray pixels (scans, gray images without masks) take one byte each.
    gray_ = !mask_only_ && soft_ == nullptr && stencil_ == nullptr && key_ == nullptr &&
            image->format() != kFormatBGR24;
    const TPalette& pal = image->palette();
    for (int i = 0; gray_ && i < pal.used && i < 256; ++i) {
      const uint32_t c = pal.entries[i];
      gray_ = (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == ((c >> 16) & 0xFF);
    }
    if (gray_ && image->format() == kFormatGray1) {
      const uint8_t off = uint8_t(pal.used > 0 ? pal.entries[0] : 0);
      const uint8_t on = uint8_t(pal.used > 1 ? pal.entries[1] : 0);
      for (int b = 0; b < 256; ++b)
        for (int k = 0; k < 8; ++k)
          bit_table_[b][k] = (b >> (7 - k)) & 1 ? on : off;
    }
  }

  int width() const { return width_; }
  int height() const { return height_; }
  bool gray() const { return gray_; }
  bool mask_only() const { return mask_only_; }

  // Grid row `gy` as gray bytes (when gray()).
  void Row(int gy, uint8_t* out) const {
    if (image_.format() == kFormatGray1) {
      const uint8_t* in = image_.data() + size_t(gy) * image_.RowBytes();
      const int whole = width_ / 8;
      for (int i = 0; i < whole; ++i)
        std::memcpy(out + 8 * ptrdiff_t(i), bit_table_[in[i]], 8);
      for (int x = whole * 8; x < width_; ++x)
        out[x] = bit_table_[in[whole]][x - whole * 8];
      return;
    }
    for (int x = 0; x < width_; ++x)
      out[x] = uint8_t(sampler_.At(x, gy));
  }

  // Grid row `gy` as premultiplied ARGB.
  void Row(int gy, uint32_t* out) const {
    const int iy = image_y_[size_t(gy)];
    const uint8_t* key = key_ != nullptr ? key_ + size_t(iy) * size_t(image_.width()) : nullptr;
    const bool same_width = width_ == image_.width();
    for (int gx = 0; gx < width_; ++gx) {
      const int ix = same_width ? gx : image_x_[size_t(gx)];
      const uint32_t v = sampler_.At(ix, iy);
      uint32_t colour, a;
      if (mask_only_) {
        // The converted mask is black where it paints.
        colour = fill_;
        a = 255 - (v & 0xFF);
      } else {
        colour = v;
        a = 255;
      }
      if (key != nullptr && key[ix] != 0)
        a = 0;
      if (!stencil_s_.empty() && a != 0)
        a = a * (255 - (stencil_s_[0].At(stencil_x_[size_t(gx)], stencil_y_[size_t(gy)]) & 0xFF)) /
            255;
      if (!soft_s_.empty() && a != 0) {
        const uint32_t s = (soft_s_[0].At(soft_x_[size_t(gx)], soft_y_[size_t(gy)]) >> 8) & 0xFF;
        a = a * s / 255;
      }
      if (a == 0) {
        out[gx] = 0;
        continue;
      }
      uint32_t c[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
      if (has_matte_)
        for (int k = 0; k < 3; ++k) {
          const int m = matte_[k];
          c[k] = uint32_t(std::clamp(m + (int(c[k]) - m) * 255 / int(a), 0, 255));
        }
      if (a == 255)
        out[gx] = 0xFF000000u | (c[2] << 16) | (c[1] << 8) | c[0];
      else
        out[gx] = (a << 24) | (((c[2] * a + 127) / 255) << 16) | (((c[1] * a + 127) / 255) << 8) |
                  ((c[0] * a + 127) / 255);
    }
  }

 private:
  TXImage& image_;
  TSampler sampler_{image_};
  TXImage* soft_ = nullptr;
  TXImage* stencil_ = nullptr;
  std::vector<TSampler> soft_s_, stencil_s_;
  bool mask_only_ = false;
  uint32_t fill_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<int> image_x_, image_y_, soft_x_, soft_y_, stencil_x_, stencil_y_;
  const uint8_t* key_ = nullptr;
  int matte_[3] = {};
  bool has_matte_ = false;
  bool gray_ = false;
  uint8_t bit_table_[256][8] = {};
};

// The grid pixels one device pixel covers along one axis: [first, last) with the weights
// (in 1/4096 of a grid pixel) of the first and the last.
struct SSpan {
  int first = 0, last = 0;
  uint32_t w_first = 0, w_last = 0;
  uint32_t Weight(int i) const { return i == first ? w_first : i == last - 1 ? w_last : 4096; }
};

SSpan SpanOf(double a, double b, int limit) {
  const double lo = std::max(0.0, std::min(a, b));
  const double hi = std::min<double>(limit, std::max(a, b));
  SSpan s;
  if (!(hi > lo))
    return s;
  s.first = int(std::floor(lo));
  s.last = std::min(limit, int(std::ceil(hi)));
  auto weight = [](double w) { return std::max<uint32_t>(1, uint32_t(std::lround(w * 4096))); };
  if (s.last - s.first <= 1) {
    s.w_first = s.w_last = weight(hi - lo);
  } else {
    s.w_first = weight(std::min<double>(s.first + 1, hi) - lo);
    s.w_last = weight(hi - std::max<double>(s.last - 1, lo));
  }
  return s;
}

// The last two composed grid rows: adjacent device lines share the grid row on their border,
// and an enlarged image's lines repeat one or two rows.
template <typename Pixel>
class TRowCache {
 public:
  explicit TRowCache(const TComposer& composer) : composer_(composer) {
    for (Entry& e : entries_)
      e.pixels.resize(size_t(composer.width()));
  }
  const Pixel* Get(int row) {
    for (Entry& e : entries_)
      if (e.row == row) {
        e.used = ++clock_;
        return e.pixels.data();
      }
    Entry& e = entries_[0].used <= entries_[1].used ? entries_[0] : entries_[1];
    e.row = row;
    e.used = ++clock_;
    composer_.Row(row, e.pixels.data());
    return e.pixels.data();
  }

 private:
  struct Entry {
    int row = -1;
    uint64_t used = 0;
    std::vector<Pixel> pixels;
  };
  const TComposer& composer_;
  Entry entries_[2];
  uint64_t clock_ = 0;
};

// Weighted sums of one pixel's channels: gray bytes have one, ARGB four.
inline void Accumulate(uint64_t* t, uint64_t w, uint8_t v) {
  t[0] += w * v;
}
inline void Accumulate(uint64_t* t, uint64_t w, uint32_t v) {
  t[0] += w * (v & 0xFF);
  t[1] += w * ((v >> 8) & 0xFF);
  t[2] += w * ((v >> 16) & 0xFF);
  t[3] += w * (v >> 24);
}

// Which grid pixels each device pixel of one axis takes.
// Enlarged (the image spans at least as many device pixels as it has grid pixels), it paints
// every device line its box touches: the box is widened outward to whole pixels and the grid
// spread over the widened box, each device pixel taking the grid pixel under its centre, so
// samples stay sharp and their edges fall on whole device pixels; a centre on the edge
// between two samples takes the sample of the pixel before it along the device axis.
// Smoothed (set_smooth), device pixel q from the grid's start blends grid pixels i and i + 1
// at q * grid / pixels = i + f, the last grid pixel held past the end.
// Reduced, each device pixel whose centre the box covers is the area average of the grid
// pixels under it, the box unwidened (reduced 1-bit glyphs and scans keep their weight and
// place). One thinner than a pixel may cover no centre at all, so it draws every line its box
// crosses instead, each at the full strength of the samples there: a hairline keeps its ink.
class TAxisMap {
 public:
  TAxisMap(double origin, double extent, int grid) : grid_(grid), origin_(origin), extent_(extent) {
    // Corners a hair past a pixel edge do not widen the box: the rounding of a transform, or
    // of a page size written to a few decimals (an image of N pixels on a page of its size
    // ends 0.01 pixel past N at 200 dpi). Widening it by a line would spread the image over
    // one pixel more and blur a picture drawn at its own resolution.
    constexpr double kSnap = 0.02;
    constexpr double kLimit = double(int64_t{1} << 29);
    const double lo = std::clamp(std::min(origin, origin + extent), -kLimit, kLimit);
    const double hi = std::clamp(std::max(origin, origin + extent), -kLimit, kLimit);
    lo_ = int64_t(std::floor(lo + kSnap));
    hi_ = std::max(lo_ + 1, int64_t(std::ceil(hi - kSnap)));
    reversed_ = extent < 0;
  }
  // Device pixels the widened box spans.
  int64_t pixels() const { return hi_ - lo_; }
  void set_smooth(bool smooth) { smooth_ = smooth; }
  SSpan Span(int64_t p) const {
    const int64_t n = hi_ - lo_;
    if (p < lo_ || p >= hi_ || grid_ <= 0)
      return {};
    // Device pixels counted from the box's side where the grid starts.
    const int64_t q = reversed_ ? hi_ - 1 - p : p - lo_;
    if (n < grid_) {
      const double centre = (double(p) + 0.5 - origin_) / extent_;
      if (std::fabs(extent_) >= 1 && !(centre >= 0 && centre < 1))
        return {};
      return SpanOf((double(p) - origin_) / extent_ * grid_,
                    (double(p) + 1 - origin_) / extent_ * grid_, grid_);
    }
    SSpan s;
    if (smooth_) {
      const double at = double(q) * grid_ / double(n);
      const int i = std::min(grid_ - 1, int(at));
      const auto w = uint32_t(std::lround((at - i) * 4096));
      s.first = i;
      s.last = i + 1 < grid_ && w > 0 ? i + 2 : i + 1;
      s.w_first = s.last == i + 2 ? 4096 - w : 4096;
      s.w_last = s.last == i + 2 ? w : 4096;
      return s;
    }
    // The centre lies (2q + 1) * grid / 2n grid pixels in; on an edge, the pixel before it
    // along the device axis is the lower one when the grid runs forward, the upper one when
    // it runs back.
    const int64_t num = (2 * q + 1) * grid_, den = 2 * n;
    const int64_t i = std::min<int64_t>(grid_ - 1, reversed_ ? num / den : (num - 1) / den);
    s.first = int(i);
    s.last = int(i) + 1;
    s.w_first = s.w_last = 4096;
    return s;
  }

 private:
  int grid_;
  double origin_, extent_;
  int64_t lo_ = 0, hi_ = 0;
  bool reversed_ = false;
  bool smooth_ = false;
};

// Where an upright or quarter-turned image lands: device axis "a" runs along the grid's
// rows, axis "b" along its columns.
struct SReduction {
  bool upright;
  int a0, a1;
  TAxisMap a_map;
  int b0, b1;
  std::vector<SSpan> b_spans;
};

// Each output pixel the image draws, from the grid pixels TAxisMap gives it, as premultiplied
// ARGB. The output goes out in bands of kBand lines along axis
// "a" through `band(first, count, pixels)`: rows from y0 + first when upright, columns from
// x0 + first when turned, the pixels top row first and `count` (or w) wide.
constexpr int kBand = 32;

template <typename Pixel, typename Band>
void Reduce(const TComposer& composer, const SReduction& r, const Band& band) {
  constexpr int kChannels = sizeof(Pixel) == 1 ? 1 : 4;
  const int across = r.b1 - r.b0;
  TRowCache<Pixel> rows(composer);
  // Per output pixel of a line: the weighted channel sums and the total weight.
  std::vector<uint64_t> sums(size_t(across) * (kChannels + 1));
  std::vector<uint32_t> out(size_t(kBand) * size_t(across));
  for (int band_start = r.a0; band_start < r.a1; band_start += kBand) {
    const int band_end = std::min(r.a1, band_start + kBand), count = band_end - band_start;
    std::fill(out.begin(), out.end(), 0);
    for (int a = band_start; a < band_end; ++a) {
      const SSpan rs = r.a_map.Span(a);
      if (rs.last <= rs.first)
        continue;
      std::fill(sums.begin(), sums.end(), 0);
      for (int row = rs.first; row < rs.last; ++row) {
        const uint64_t wy = rs.Weight(row);
        const Pixel* line = rows.Get(row);
        for (int b = r.b0; b < r.b1; ++b) {
          const SSpan& cs = r.b_spans[size_t(b - r.b0)];
          if (cs.last <= cs.first)
            continue;
          uint64_t t[kChannels] = {}, row_total = 0;
          for (int c = cs.first; c < cs.last; ++c) {
            const uint64_t wx = cs.Weight(c);
            Accumulate(t, wx, line[c]);
            row_total += wx;
          }
          uint64_t* s = &sums[size_t(b - r.b0) * (kChannels + 1)];
          for (int k = 0; k < kChannels; ++k)
            s[k] += wy * t[k];
          s[kChannels] += wy * row_total;
        }
      }
      for (int b = r.b0; b < r.b1; ++b) {
        const uint64_t* s = &sums[size_t(b - r.b0) * (kChannels + 1)];
        const uint64_t total = s[kChannels];
        if (total == 0)
          continue;
        uint32_t v;
        if (kChannels == 1) {
          v = 0xFF000000u |
              uint32_t(std::min<uint64_t>(255, (s[0] + total / 2) / total)) * 0x010101u;
        } else {
          v = 0;
          for (int k = 0; k < kChannels; ++k)
            v |= uint32_t(std::min<uint64_t>(255, (s[k] + total / 2) / total)) << (8 * k);
        }
        // Upright: band rows of `across` pixels; turned: rows of `count` pixels.
        const size_t at = r.upright ? size_t(a - band_start) * size_t(across) + size_t(b - r.b0)
                                    : size_t(b - r.b0) * size_t(count) + size_t(a - band_start);
        out[at] = v;
      }
    }
    band(band_start - r.a0, count, out.data());
  }
}

uint8_t AlphaByte(float alpha) {
  if (!(alpha > 0))
    return 0;
  return alpha >= 1 ? 255 : uint8_t(std::lround(alpha * 255));
}

// A sheared or turned image's parallelogram with each side that lies less than a pixel from
// its opposite moved apart, about the middle, to one pixel: the device fills the pixels whose
// centre the shape covers, and a slanted hairline thinner than that would break up or vanish.
void WidenThinSides(const double corners[3][2], double det, double out[3][2]) {
  double o[2] = {corners[0][0], corners[0][1]};
  double u[2] = {corners[1][0] - o[0], corners[1][1] - o[1]};
  double v[2] = {corners[2][0] - o[0], corners[2][1] - o[1]};
  // The distance between the sides along u is |det| / |u|; stretching v stretches it.
  auto widen = [&](const double* side, double* across) {
    const double distance = std::fabs(det) / std::hypot(side[0], side[1]);
    if (!(distance < 1) || !(distance > 0))
      return;
    const double k = 1 / distance;
    for (int i = 0; i < 2; ++i) {
      o[i] -= across[i] * (k - 1) / 2;
      across[i] *= k;
    }
  };
  widen(u, v);
  widen(v, u);
  for (int i = 0; i < 2; ++i) {
    out[0][i] = o[i];
    out[1][i] = o[i] + u[i];
    out[2][i] = o[i] + v[i];
  }
}

}  // namespace

bool DrawImageOnDevice(HDC dc,
                       TXImage* image,
                       const double corners[3][2],
                       uint32_t fill,
                       float alpha,
                       int intent) {
  RECT clip{};
  if (!gdi::GetDeviceClipBox(dc, &clip))
    return false;
  const uint8_t constant = AlphaByte(alpha);
  const double ox = corners[0][0], oy = corners[0][1];
  const double ux = corners[1][0] - ox, uy = corners[1][1] - oy;
  const double vx = corners[2][0] - ox, vy = corners[2][1] - oy;
  const double det = ux * vy - uy * vx;
  if (constant == 0 || !std::isfinite(det) || std::fabs(det) < 1e-12)
    return true;  // nothing shows
  const TComposer composer(image, fill, intent);
  const int gw = composer.width(), gh = composer.height();
  // Device pixels covered, within the clip.
  const double xs[4] = {ox, ox + ux, ox + vx, ox + ux + vx};
  const double ys[4] = {oy, oy + uy, oy + vy, oy + uy + vy};
  constexpr double kLimit = 1 << 28;
  const double bx0 = std::clamp(std::floor(*std::min_element(xs, xs + 4)), -kLimit, kLimit);
  const double by0 = std::clamp(std::floor(*std::min_element(ys, ys + 4)), -kLimit, kLimit);
  const double bx1 = std::clamp(std::ceil(*std::max_element(xs, xs + 4)), -kLimit, kLimit);
  const double by1 = std::clamp(std::ceil(*std::max_element(ys, ys + 4)), -kLimit, kLimit);
  const int x0 = std::max<int>(clip.left, int(bx0)), x1 = std::min<int>(clip.right, int(bx1));
  const int y0 = std::max<int>(clip.top, int(by0)), y1 = std::min<int>(clip.bottom, int(by1));
  if (x1 <= x0 || y1 <= y0)
    return true;
  const double eps = 1e-6 * (std::fabs(ux) + std::fabs(uy) + std::fabs(vx) + std::fabs(vy));
  const bool upright = std::fabs(uy) <= eps && std::fabs(vx) <= eps;
  const bool turned = std::fabs(ux) <= eps && std::fabs(vy) <= eps;
  if (!upright && !turned) {
    // Sheared or turned by another angle: the whole grid, filtered by the device.
    if (uint64_t(gw) * uint64_t(gh) > kWholeGridLimit)
      RaisePDFError(75, "TOutputDev::FDrawImage");
    std::vector<uint32_t> pixels(size_t(gw) * size_t(gh));
    for (int y = 0; y < gh; ++y)
      composer.Row(y, pixels.data() + size_t(y) * size_t(gw));
    double wide[3][2];
    WidenThinSides(corners, det, wide);
    return gdi::BlendDeviceImage(dc, 0, 0, gw, gh, pixels.data(), constant, wide);
  }
  // Axis "a" of the device runs along the grid's rows (y when upright, x when turned), axis
  // "b" along its columns.
  const int w = x1 - x0, h = y1 - y0;
  const int a0 = upright ? y0 : x0, a1 = upright ? y1 : x1;
  const int b0 = upright ? x0 : y0, b1 = upright ? x1 : y1;
  const double a_origin = upright ? oy : ox, a_extent = upright ? vy : vx;
  const double b_origin = upright ? ox : oy, b_extent = upright ? ux : uy;
  std::vector<SSpan> b_spans(size_t(b1 - b0));
  TAxisMap a_map(a_origin, a_extent, gh), b_map(b_origin, b_extent, gw);
  // An image enlarged less than four times along both axes is drawn smoothed: copied samples
  // would show as blocks of one or two pixels, unevenly. Image masks stay sharp.
  const bool smooth = !composer.mask_only() && a_map.pixels() >= gh &&
                      a_map.pixels() < 4 * int64_t(gh) && b_map.pixels() >= gw &&
                      b_map.pixels() < 4 * int64_t(gw);
  a_map.set_smooth(smooth);
  b_map.set_smooth(smooth);
  for (int b = b0; b < b1; ++b)
    b_spans[size_t(b - b0)] = b_map.Span(b);
  SReduction r{upright, a0, a1, a_map, b0, b1, std::move(b_spans)};
  bool drawn = true;
  auto band = [&](int first, int count, const uint32_t* pixels) {
    if (upright)
      drawn = gdi::BlendDeviceImage(dc, x0, y0 + first, w, count, pixels, constant) && drawn;
    else
      drawn = gdi::BlendDeviceImage(dc, x0 + first, y0, count, h, pixels, constant) && drawn;
  };
  if (composer.gray())
    Reduce<uint8_t>(composer, r, band);
  else
    Reduce<uint32_t>(composer, r, band);
  return drawn;
}

}  // namespace pdf
