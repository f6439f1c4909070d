// Row reversal, rotation geometry and per-pixel resampling.
#include "imaging/rotate/RasterOps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace glib::raster {
namespace {

// Byte with its 8 / bits pixels in reverse order.
constexpr std::array<uint8_t, 256> MakeReverseTable(uint32_t bits) {
  std::array<uint8_t, 256> table{};
  const uint32_t mask = (1u << bits) - 1;
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t out = 0;
    for (uint32_t k = 0; k < 8; k += bits) {
      out = (out << bits) | ((b >> k) & mask);
    }
    table[b] = static_cast<uint8_t>(out);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kReverse1 = MakeReverseTable(1);
constexpr std::array<uint8_t, 256> kReverse2 = MakeReverseTable(2);
constexpr std::array<uint8_t, 256> kReverse4 = MakeReverseTable(4);

// Four 8-bit samples of source pixel (x, y), which must lie inside.
inline void Fetch8(const ResampleSource& s, uint32_t x, uint32_t y, uint8_t out[4]) {
  const uint8_t* row = s.pixels + uint64_t{y} * s.pitch;
  uint32_t entry;
  switch (s.bits) {
    case 1:
      entry = s.palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
      break;
    case 4:
      entry = s.palette[(row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 15];
      break;
    case 8:
      entry = s.palette[row[x]];
      break;
    case 24: {
      const uint8_t* p = row + uint64_t{x} * 3;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = 255;
      return;
    }
    default:
      std::memcpy(out, row + uint64_t{x} * 4, 4);
      return;
  }
  out[0] = static_cast<uint8_t>(entry);
  out[1] = static_cast<uint8_t>(entry >> 8);
  out[2] = static_cast<uint8_t>(entry >> 16);
  out[3] = static_cast<uint8_t>(entry >> 24);
}

// Three or four 16-bit samples of source pixel (x, y).
inline void Fetch16(const ResampleSource& s, uint32_t x, uint32_t y, uint16_t out[4]) {
  const uint32_t n = s.bits / 16;
  std::memcpy(out, s.pixels + uint64_t{y} * s.pitch + uint64_t{x} * n * 2, size_t{n} * 2);
}

template <typename Sample>
void FetchAny(const ResampleSource& s, uint32_t x, uint32_t y, Sample out[4]) {
  if constexpr (sizeof(Sample) == 1) {
    Fetch8(s, x, y, out);
  } else {
    Fetch16(s, x, y, out);
  }
}

template <typename Sample>
void ResampleRowT(const ResampleSource& source,
                  const ResampleTarget& target,
                  double c,
                  double s,
                  bool smooth,
                  uint32_t r,
                  uint8_t* out) {
  constexpr double kMax = sizeof(Sample) == 1 ? 255.0 : 65535.0;
  const uint32_t samples = target.pixel_bytes / sizeof(Sample);
  const int64_t w = source.width;
  const int64_t h = source.height;
  const int64_t cx = w / 2;
  const int64_t cy = h / 2;
  const int64_t dy = int64_t{r} - int64_t{target.height / 2};
  const int64_t ox = target.width / 2;
  Sample p00[4];
  Sample p10[4];
  Sample p01[4];
  Sample p11[4];
  for (uint32_t q = 0; q < target.width; ++q, out += target.pixel_bytes) {
    const int64_t dx = int64_t{q} - ox;
    const double fdx = static_cast<double>(dx);
    const double fdy = static_cast<double>(dy);
    if (!smooth) {
      const int64_t sx = cx + static_cast<int64_t>(fdx * c - fdy * s);
      const int64_t sy = cy + static_cast<int64_t>(fdy * c + fdx * s);
      if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
        std::memcpy(out, target.fill, target.pixel_bytes);
        continue;
      }
      FetchAny<Sample>(source, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), p00);
      std::memcpy(out, p00, target.pixel_bytes);
      continue;
    }
    const double u = fdx * c - fdy * s + static_cast<double>(cx);
    const double v = fdy * c + fdx * s + static_cast<double>(cy);
    // Far outside positions must not overflow the conversion.
    if (!(u > -1.0 && u < static_cast<double>(w) && v > -1.0 && v < static_cast<double>(h))) {
      std::memcpy(out, target.fill, target.pixel_bytes);
      continue;
    }
    const auto sx = static_cast<int64_t>(u);
    const auto sy = static_cast<int64_t>(v);
    if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
      std::memcpy(out, target.fill, target.pixel_bytes);
      continue;
    }
    const auto x0 = static_cast<uint32_t>(sx);
    const auto y0 = static_cast<uint32_t>(sy);
    FetchAny<Sample>(source, x0, y0, p00);
    if (sx + 1 >= w || sy + 1 >= h) {
      std::memcpy(out, p00, target.pixel_bytes);
      continue;
    }
    FetchAny<Sample>(source, x0 + 1, y0, p10);
    FetchAny<Sample>(source, x0, y0 + 1, p01);
    FetchAny<Sample>(source, x0 + 1, y0 + 1, p11);
    const double fx = u - static_cast<double>(sx);
    const double fy = v - static_cast<double>(sy);
    Sample result[4];
    for (uint32_t k = 0; k < samples; ++k) {
      double value = (1.0 - fy) * ((1.0 - fx) * p00[k] + fx * p10[k]) +
                     fy * ((1.0 - fx) * p01[k] + fx * p11[k]);
      value = std::trunc(value);
      value = value < 0.0 ? 0.0 : (value > kMax ? kMax : value);
      result[k] = static_cast<Sample>(value);
    }
    std::memcpy(out, result, target.pixel_bytes);
  }
}

template <uint32_t P>
void CopyColumn(const uint8_t* src, int64_t step, uint32_t count, uint8_t* out) {
  for (uint32_t x = 0; x < count; ++x, src += step, out += P) {
    std::memcpy(out, src, P);
  }
}

}  // namespace

void TransposeColumn(const uint8_t* rows,
                     uint64_t pitch,
                     uint32_t count,
                     uint32_t column,
                     uint32_t bits,
                     bool bottom_up,
                     uint8_t* out) {
  if (count == 0) {
    return;
  }
  const int64_t step = bottom_up ? -static_cast<int64_t>(pitch) : static_cast<int64_t>(pitch);
  const uint8_t* first = rows + (bottom_up ? uint64_t{count - 1} * pitch : 0);
  if (bits >= 8) {
    const uint32_t p = bits / 8;
    const uint8_t* src = first + uint64_t{column} * p;
    switch (p) {
      case 1:
        CopyColumn<1>(src, step, count, out);
        return;
      case 2:
        CopyColumn<2>(src, step, count, out);
        return;
      case 3:
        CopyColumn<3>(src, step, count, out);
        return;
      case 4:
        CopyColumn<4>(src, step, count, out);
        return;
      case 6:
        CopyColumn<6>(src, step, count, out);
        return;
      case 8:
        CopyColumn<8>(src, step, count, out);
        return;
      default:
        for (uint32_t x = 0; x < count; ++x, src += step, out += p) {
          std::memcpy(out, src, p);
        }
        return;
    }
  }
  std::memset(out, 0, (uint64_t{count} * bits + 7) / 8);
  const uint64_t bit = uint64_t{column} * bits;
  const uint8_t* src = first + (bit >> 3);
  const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit & 7);
  const uint32_t mask = (1u << bits) - 1;
  for (uint32_t x = 0; x < count; ++x, src += step) {
    OrSubPixel(out, x, bits, (*src >> shift) & mask);
  }
}

void ReverseRow(uint8_t* row, uint32_t width, uint32_t bits, uint8_t* scratch) {
  if (width < 2) {
    return;
  }
  if (bits >= 8) {
    const uint32_t p = bits / 8;
    uint8_t* a = row;
    uint8_t* b = row + uint64_t{width - 1} * p;
    if (p == 1) {
      std::reverse(row, row + width);
      return;
    }
    for (; a < b; a += p, b -= p) {
      std::swap_ranges(a, a + p, b);
    }
    return;
  }
  const std::array<uint8_t, 256>& table =
      bits == 1 ? kReverse1 : (bits == 2 ? kReverse2 : kReverse4);
  const uint64_t n = (uint64_t{width} * bits + 7) / 8;
  const auto pad = static_cast<uint32_t>(n * 8 - uint64_t{width} * bits);
  for (uint64_t i = 0; i < n; ++i) {
    scratch[i] = table[row[n - 1 - i]];
  }
  // The unused low bits of the last byte are now at the start: shift them out.
  if (pad == 0) {
    std::memcpy(row, scratch, n);
    return;
  }
  for (uint64_t i = 0; i + 1 < n; ++i) {
    row[i] = static_cast<uint8_t>((scratch[i] << pad) | (scratch[i + 1] >> (8 - pad)));
  }
  row[n - 1] = static_cast<uint8_t>(scratch[n - 1] << pad);
}

double FoldAngle(double a) {
  if (a > 270.0 || (a > 90.0 && a < 180.0)) {
    while (a > 0.0) {
      a -= 90.0;
    }
    return std::fabs(a);
  }
  while (a > 90.0) {
    a -= 90.0;
  }
  return a;
}

void FreeRotateSize(double folded, uint32_t width, uint32_t height, int64_t* rw, int64_t* rh) {
  const double f = folded * M_PI / 180.0;
  const double w = width;
  const double h = height;
  *rw = std::llround(h * std::sin(f) + w * std::cos(f));
  *rh = std::llround(w * std::sin(f) + h * std::cos(f));
}

bool IsRightAngle(double angle, int* right) {
  const auto whole = static_cast<int>(angle);
  if (whole == 0 || whole == 90 || whole == 180 || whole == 270) {
    *right = whole;
    return true;
  }
  return false;
}

void ResampleRow(const ResampleSource& source,
                 const ResampleTarget& target,
                 double c,
                 double s,
                 bool smooth,
                 uint32_t r,
                 uint8_t* out) {
  if (source.bits >= 48) {
    ResampleRowT<uint16_t>(source, target, c, s, smooth, r, out);
  } else {
    ResampleRowT<uint8_t>(source, target, c, s, smooth, r, out);
  }
}

}  // namespace glib::raster
