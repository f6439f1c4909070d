// The generic routines of the resampler: nearest pixel, 10-bit bilinear enlarging, the box
// reduction and the 16-bit bilinear. Scale factors, positions and fractions are single
// precision and conversions truncate toward zero; these files are built without contraction
// of multiply-add, so every compiler gives the same bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/resample/Resampler.h"

namespace glib::resample {

void Fetch(const ResampleArgs& a, const uint8_t* row, uint64_t column, uint8_t out[4]) {
  uint32_t entry = 0;
  switch (a.source_bits) {
    case 1:
      entry = a.palette[(row[column >> 3] >> (7 - (column & 7))) & 1];
      break;
    case 4:
      entry = a.palette[(column & 1) != 0 ? row[column >> 1] & 0x0F : row[column >> 1] >> 4];
      break;
    case 8:
      entry = a.palette[row[column]];
      break;
    case 24:
      out[0] = row[3 * column];
      out[1] = row[3 * column + 1];
      out[2] = row[3 * column + 2];
      out[3] = 255;
      return;
    case 32:
      std::memcpy(out, row + 4 * column, 4);
      return;
    case 48:
      out[0] = row[6 * column + 1];
      out[1] = row[6 * column + 3];
      out[2] = row[6 * column + 5];
      out[3] = 255;
      return;
    case 64:
      out[0] = row[8 * column + 1];
      out[1] = row[8 * column + 3];
      out[2] = row[8 * column + 5];
      out[3] = row[8 * column + 7];
      return;
    default:
      break;
  }
  std::memcpy(out, &entry, 4);
}

namespace {

// Image columns [first, first + count) of an image row as 4-byte pixels.
void ExpandRow(const ResampleArgs& a,
               uint32_t image_row,
               uint32_t first,
               uint32_t count,
               uint8_t* out) {
  const uint8_t* row = a.SourceRow(image_row);
  if (a.source_bits == 32) {
    std::memcpy(out, row + uint64_t{first} * 4, uint64_t{count} * 4);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Fetch(a, row, uint64_t{first} + i, out + uint64_t{i} * 4);
  }
}

struct Column {
  uint32_t index;  // rectangle column
  uint32_t right;  // rectangle column of the right neighbour
  int32_t weight;  // 10-bit weight, or the float fraction's bits for the 16-bit routine
  float fraction;
};

// u = sx x (x + 0.5) - 0.5, raised to 0; the neighbour stays inside the image.
bool ColumnTable(const ResampleArgs& a, std::unique_ptr<Column[]>* table) {
  table->reset(new (std::nothrow) Column[a.destination_width]);
  if (*table == nullptr) {
    return false;
  }
  const float sx = static_cast<float>(a.rect_width) / static_cast<float>(a.destination_width);
  for (uint32_t x = 0; x < a.destination_width; ++x) {
    float u = sx * (static_cast<float>(x) + 0.5f);
    u = u - 0.5f;
    if (u < 0.0f) {
      u = 0.0f;
    }
    auto index = static_cast<uint32_t>(u);
    const float fraction = u - static_cast<float>(index);
    Column& c = (*table)[x];
    c.weight = static_cast<int32_t>(std::lround(fraction * 1024.0f));
    c.fraction = fraction;
    index = std::min(index, a.rect_width - 1);
    c.index = index;
    c.right = uint64_t{a.x0} + index + 1 < a.source_width ? index + 1 : index;
  }
  return true;
}

struct RowPos {
  uint32_t upper;  // image rows
  uint32_t lower;
  int32_t weight;
  float fraction;
};

RowPos RowPosition(const ResampleArgs& a, float sy, uint32_t y) {
  float v = (static_cast<float>(y) + 0.5f) * sy;
  v = v - 0.5f;
  if (v < 0.0f) {
    v = 0.0f;
  }
  auto j = static_cast<uint32_t>(v);
  const float fraction = v - static_cast<float>(j);
  RowPos r{};
  r.weight = static_cast<int32_t>(std::lround(1024.0f * fraction));
  r.fraction = fraction;
  j = std::min(j, a.rect_height - 1);
  r.upper = a.y0 + j;
  r.lower = uint64_t{r.upper} + 1 < a.source_height ? r.upper + 1 : r.upper;
  return r;
}

}  // namespace

ERetcode Nearest(const ResampleArgs& a) {
  const uint32_t bits = a.source_bits;
  const float sx = static_cast<float>(std::max<uint32_t>(a.rect_width, 1)) /
                   static_cast<float>(a.destination_width);
  const float sy = static_cast<float>(std::max<uint32_t>(a.rect_height, 1)) /
                   static_cast<float>(a.destination_height);
  std::unique_ptr<uint32_t[]> columns(new (std::nothrow) uint32_t[a.destination_width]);
  if (columns == nullptr) {
    return kOMEM;
  }
  for (uint32_t x = 0; x < a.destination_width; ++x) {
    const auto cx = static_cast<uint32_t>(sx * (static_cast<float>(x) + 0.5f));
    columns[x] = std::min(cx, a.rect_width - 1);
  }
  const uint64_t packed = (uint64_t{a.destination_width} * bits + 7) / 8;
  const uint64_t bytes_pp = bits / 8;
  for (uint32_t y = 0; y < a.destination_height; ++y) {
    if (!a.RowProgress(y)) {
      return kUSRA;
    }
    auto ry = static_cast<uint32_t>(sy * (static_cast<float>(y) + 0.5f));
    ry = std::min(ry, a.rect_height - 1);
    const uint8_t* src = a.SourceRow(uint64_t{a.y0} + ry);
    uint8_t* dst = a.destination + uint64_t{y} * a.destination_row;
    if (bits == 1) {
      std::memset(dst, 0, packed);
      src += a.x0 / 8;
      const uint32_t o = a.x0 % 8;
      for (uint32_t x = 0; x < a.destination_width; ++x) {
        const uint64_t p = uint64_t{o} + columns[x];
        if (((src[p >> 3] >> (7 - (p & 7))) & 1) != 0) {
          dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
        }
      }
    } else if (bits == 4) {
      std::memset(dst, 0, packed);
      src += a.x0 / 2;
      const uint32_t o = a.x0 % 2;
      for (uint32_t x = 0; x < a.destination_width; ++x) {
        const uint64_t p = uint64_t{o} + columns[x];
        const uint8_t v = (p & 1) != 0 ? src[p >> 1] & 0x0F : src[p >> 1] >> 4;
        dst[x >> 1] = static_cast<uint8_t>(dst[x >> 1] | ((x & 1) != 0 ? v : v << 4));
      }
    } else {
      src += uint64_t{a.x0} * bytes_pp;
      for (uint32_t x = 0; x < a.destination_width; ++x) {
        std::memcpy(dst + x * bytes_pp, src + columns[x] * bytes_pp, bytes_pp);
      }
    }
  }
  return kRCOK;
}

ERetcode Bilinear(const ResampleArgs& a) {
  std::unique_ptr<Column[]> table;
  if (!ColumnTable(a, &table)) {
    return kOMEM;
  }
  // The rectangle's columns and the one right of it, when the image has it.
  const uint32_t count =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a.rect_width} + 1, a.source_width - a.x0));
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[uint64_t{count} * 8]);
  if (rows == nullptr) {
    return kOMEM;
  }
  uint8_t* upper = rows.get();
  uint8_t* lower = upper + uint64_t{count} * 4;
  int64_t upper_row = -1;
  int64_t lower_row = -1;
  const float sy = static_cast<float>(a.rect_height) / static_cast<float>(a.destination_height);
  const bool alpha_out = a.destination_bits == 32;
  const bool alpha_in = a.source_bits == 32 || a.source_bits == 64;
  const uint32_t out_bytes = alpha_out ? 4 : 3;
  for (uint32_t y = 0; y < a.destination_height; ++y) {
    if (!a.RowProgress(y)) {
      return kUSRA;
    }
    const RowPos r = RowPosition(a, sy, y);
    if (upper_row != r.upper) {
      if (lower_row == r.upper) {
        std::swap(upper, lower);
        std::swap(upper_row, lower_row);
      } else {
        ExpandRow(a, r.upper, a.x0, count, upper);
        upper_row = r.upper;
      }
    }
    if (lower_row != r.lower) {
      ExpandRow(a, r.lower, a.x0, count, lower);
      lower_row = r.lower;
    }
    const int32_t wy = r.weight;
    uint8_t* dst = a.destination + uint64_t{y} * a.destination_row;
    for (uint32_t x = 0; x < a.destination_width; ++x, dst += out_bytes) {
      const Column& c = table[x];
      const int32_t wx = c.weight;
      const int32_t wxy = (wx * wy) >> 10;
      const uint8_t* pa = upper + uint64_t{c.index} * 4;
      const uint8_t* pb = upper + uint64_t{c.right} * 4;
      const uint8_t* pc = lower + uint64_t{c.index} * 4;
      const uint8_t* pd = lower + uint64_t{c.right} * 4;
      for (uint32_t k = 0; k < 3; ++k) {
        const int32_t va = pa[k];
        const int32_t vb = pb[k];
        const int32_t vc = pc[k];
        const int32_t vd = pd[k];
        dst[k] = static_cast<uint8_t>(
            (1024 * va + wy * (vc - va) + wx * (vb - va) + (va - vb - vc + vd) * wxy) >> 10);
      }
      if (alpha_out) {
        if (alpha_in) {
          const int32_t va = pa[3];
          const int32_t vb = pb[3];
          const int32_t vc = pc[3];
          const int32_t vd = pd[3];
          dst[3] = static_cast<uint8_t>(
              (1024 * va + wy * (vc - va) + wx * (vb - va) + (va - vb - vc + vd) * wxy) >> 10);
        } else {
          dst[3] = 255;
        }
      }
    }
  }
  return kRCOK;
}

ERetcode Bilinear16(const ResampleArgs& a) {
  std::unique_ptr<Column[]> table;
  if (!ColumnTable(a, &table)) {
    return kOMEM;
  }
  const uint32_t samples = a.source_bits / 16;
  const uint32_t out_samples = a.destination_bits / 16;
  const float sy = static_cast<float>(a.rect_height) / static_cast<float>(a.destination_height);
  for (uint32_t y = 0; y < a.destination_height; ++y) {
    if (!a.RowProgress(y)) {
      return kUSRA;
    }
    const RowPos r = RowPosition(a, sy, y);
    const uint8_t* upper = a.SourceRow(r.upper) + uint64_t{a.x0} * samples * 2;
    const uint8_t* lower = a.SourceRow(r.lower) + uint64_t{a.x0} * samples * 2;
    const float fy = r.fraction;
    uint8_t* dst = a.destination + uint64_t{y} * a.destination_row;
    for (uint32_t x = 0; x < a.destination_width; ++x) {
      const Column& c = table[x];
      const float fx = c.fraction;
      const float fxy = fx * fy;
      for (uint32_t k = 0; k < out_samples; ++k) {
        uint16_t s[4];
        if (k >= samples) {
          s[0] = 0xFFFF;
        } else {
          std::memcpy(&s[0], upper + (uint64_t{c.index} * samples + k) * 2, 2);
          std::memcpy(&s[1], upper + (uint64_t{c.right} * samples + k) * 2, 2);
          std::memcpy(&s[2], lower + (uint64_t{c.index} * samples + k) * 2, 2);
          std::memcpy(&s[3], lower + (uint64_t{c.right} * samples + k) * 2, 2);
          const int32_t va = s[0];
          const int32_t vb = s[1];
          const int32_t vc = s[2];
          const int32_t vd = s[3];
          float t = static_cast<float>(va) - fx * static_cast<float>(va - vb);
          t = t + fy * static_cast<float>(vc - va);
          t = t + static_cast<float>(vd + va - vc - vb) * fxy;
          s[0] = static_cast<uint16_t>(static_cast<int32_t>(t));
        }
        std::memcpy(dst + (uint64_t{x} * out_samples + k) * 2, &s[0], 2);
      }
    }
  }
  return kRCOK;
}

namespace {

// The box reduction over a region of width w and height h starting at byte `base` of each
// rectangle row (first column at bit offset o for packed pixels).
template <uint32_t kBits>
ERetcode BoxImpl(const ResampleArgs& a) {
  uint32_t o = 0;
  uint64_t start = uint64_t{a.x0} * (kBits / 8);
  if constexpr (kBits == 1 || kBits == 4) {
    o = a.x0 % (8 / kBits);
    start = uint64_t{a.x0} * kBits / 8;
  }
  const int64_t w = int64_t{a.rect_width} + o;
  const int64_t h = a.rect_height;
  const float sx = static_cast<float>(a.rect_width) / static_cast<float>(a.destination_width);
  const float sy = static_cast<float>(a.rect_height) / static_cast<float>(a.destination_height);
  const auto box_w = static_cast<int64_t>(std::max(sx + 0.5f, 1.0f));
  const auto box_h = static_cast<int64_t>(std::max(sy + 0.5f, 1.0f));
  const bool alpha_out = a.destination_bits == 32;
  const uint32_t out_bytes = alpha_out ? 4 : 3;
  ResampleArgs pa = a;
  pa.source_bits = kBits;

  // Clamped to the region, as reads of single pixels are.
  auto pixel = [&](int64_t col, int64_t row, float out[4]) {
    col = std::clamp<int64_t>(col, 0, w - 1);
    row = std::clamp<int64_t>(row, 0, h - 1);
    uint8_t p[4];
    Fetch(pa, a.SourceRow(uint64_t{a.y0} + static_cast<uint64_t>(row)) + start,
          static_cast<uint64_t>(col), p);
    for (int k = 0; k < 4; ++k) {
      out[k] = static_cast<float>(p[k]);
    }
  };

  float pos_y = 0.0f;
  for (uint32_t y = 0; y < a.destination_height; ++y, pos_y += sy) {
    if (!a.RowProgress(y)) {
      return kUSRA;
    }
    uint8_t* dst = a.destination + uint64_t{y} * a.destination_row;
    float pos_x = static_cast<float>(o);
    for (uint32_t x = 0; x < a.destination_width; ++x, pos_x += sx, dst += out_bytes) {
      const auto f = static_cast<int64_t>(pos_x);
      const auto g = static_cast<int64_t>(pos_y);
      const float fx = pos_x - static_cast<float>(f);
      const float fy = pos_y - static_cast<float>(g);
      const float ix = 1.0f - fx;
      const float iy = 1.0f - fy;
      int64_t bw = box_w;
      int64_t bh = box_h;
      if (f + bw >= w) {
        bw = std::max<int64_t>(w - f - 1, 0);
      }
      if (g + bh >= h) {
        bh = std::max<int64_t>(h - g - 1, 0);
      }
      int32_t sum[4] = {0, 0, 0, 0};
      int64_t divisor = 1;
      float p0[4];
      float p1[4];
      float p2[4];
      float p3[4];
      if (bw == 0 && bh == 0) {
        pixel(f, g, p0);
        for (int k = 0; k < 4; ++k) {
          sum[k] = static_cast<int32_t>(p0[k]);
        }
      } else if (bh == 0) {
        for (int64_t i = 0; i < bw; ++i) {
          pixel(f + i + 1, g, p1);
          pixel(f + i, g, p0);
          for (int k = 0; k < 4; ++k) {
            sum[k] += static_cast<int32_t>(fx * p1[k] + ix * p0[k]);
          }
        }
        divisor = bw;
      } else if (bw == 0) {
        for (int64_t i = 0; i < bh; ++i) {
          pixel(f, g + i + 1, p1);
          pixel(f, g + i, p0);
          for (int k = 0; k < 4; ++k) {
            sum[k] += static_cast<int32_t>(fy * p1[k] + iy * p0[k]);
          }
        }
        divisor = bh;
      } else {
        for (int64_t i = 0; i < bh; ++i) {
          for (int64_t j = 0; j < bw; ++j) {
            pixel(f + j + 1, g + i + 1, p3);
            pixel(f + j, g + i + 1, p2);
            pixel(f + j, g + i, p0);
            pixel(f + j + 1, g + i, p1);
            for (int k = 0; k < 4; ++k) {
              const float lower = fx * p3[k] + ix * p2[k];
              const float upper = ix * p0[k] + fx * p1[k];
              sum[k] += static_cast<int32_t>(fy * lower + iy * upper);
            }
          }
        }
        divisor = bw * bh;
      }
      for (uint32_t k = 0; k < out_bytes; ++k) {
        dst[k] = static_cast<uint8_t>(sum[k] / divisor);
      }
    }
  }
  return kRCOK;
}

}  // namespace

ERetcode Box(const ResampleArgs& a) {
  switch (a.source_bits) {
    case 1:
      return BoxImpl<1>(a);
    case 4:
      return BoxImpl<4>(a);
    case 8:
      return BoxImpl<8>(a);
    case 24:
      return BoxImpl<24>(a);
    case 32:
      return BoxImpl<32>(a);
    case 48:
      return BoxImpl<48>(a);
    case 64:
      return BoxImpl<64>(a);
    default:
      return kUNSF;
  }
}

}  // namespace glib::resample
