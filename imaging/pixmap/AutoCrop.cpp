// Auto-crop: the border search over rows read from the spool file, with distances in single
// precision for 8-bit samples and double precision for 16-bit samples.
#include "imaging/pixmap/AutoCrop.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/base/system/Memory.h"
#include "imaging/pixmap/Cropsizeto.h"
#include "imaging/spool/Pixdata.h"

namespace glib::Pixmap {

namespace {

struct MemBuffer {
  explicit MemBuffer(size_t n) : p(static_cast<uint8_t*>(MemNew(n))) {}
  ~MemBuffer() { MemDelete(p); }
  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;
  uint8_t* p;
};

// (sqrt(M) x tolerance / 100)^2 with the root times tolerance and the square rounded to
// single precision.
float ThresholdSingle(double m, float tolerance) {
  const auto r = static_cast<float>(std::sqrt(m) * static_cast<double>(tolerance) / 100.0);
  return r * r;
}

double ThresholdDouble(double m, float tolerance) {
  const double r = std::sqrt(m) * static_cast<double>(tolerance) / 100.0;
  return r * r;
}

}  // namespace

ERetcode AutoCrop::Run(Pixdata* image, Pixdata* previous) {
  if (image == nullptr) {
    return kBADA;
  }
  if (image->IsEmpty()) {
    return kIDMI;
  }
  const uint32_t bpp = image->BitsPerPixel();
  const uint8_t c8[4] = {
      static_cast<uint8_t>(border.c[0] >> 8), static_cast<uint8_t>(border.c[1] >> 8),
      static_cast<uint8_t>(border.c[2] >> 8), static_cast<uint8_t>(border.c[3] >> 8)};
  const float t3 = ThresholdSingle(195075.0, tolerance);
  const float t4 = ThresholdSingle(260100.0, tolerance);
  const double t48 = ThresholdDouble(12884508675.0, tolerance);
  const double t64 = ThresholdDouble(17179344900.0, tolerance);
  auto distance8 = [&](const uint8_t* p, int n) {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) {
      const int32_t d = int32_t{p[k]} - c8[k];
      sum += d * d;
    }
    return static_cast<float>(sum);
  };
  auto distance16 = [&](const uint8_t* p, int n) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
      uint16_t s;
      std::memcpy(&s, p + 2 * static_cast<size_t>(k), 2);
      const double d = static_cast<double>(s) - static_cast<double>(border.c[k]);
      sum += d * d;
    }
    return sum;
  };

  // Palette entries that are border colour.
  uint8_t flags[256] = {};
  if (bpp <= 8) {
    const uint32_t entries = 1u << bpp;
    uint32_t border_entries = 0;
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t bytes[4];
      std::memcpy(bytes, &image->palette[i], 4);
      flags[i] = distance8(bytes, 3) <= t3 ? 1 : 0;
      border_entries += flags[i];
    }
    if (border_entries == 0) {
      return kBRNF;
    }
    if (border_entries == entries) {
      return kSBRC;
    }
  }

  const uint64_t row_bytes = image->GetRowBytes();
  if (row_bytes == 0 || row_bytes > SIZE_MAX) {
    return kOMEM;
  }
  MemBuffer buffer(static_cast<size_t>(row_bytes));
  if (buffer.p == nullptr) {
    return kOMEM;
  }
  const uint32_t v = FormatValue(image->format);
  bool with_progress = false;
  // Whether pixel x of a row is content.
  auto content = [&](const uint8_t* row, uint64_t x) -> bool {
    switch (v) {
      case 0x01010101:
      case 0x02010101:
        return flags[(row[x >> 3] >> (7 - (x & 7))) & 1] == 0;
      case 0x02010104:
        return flags[(x & 1) != 0 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4] == 0;
      case 0x02010108:
        return flags[row[x]] == 0;
      case 0x03010308:
        return distance8(row + 3 * x, 3) > t3;
      case 0x83010408:
        return distance8(row + 4 * x, 4) > t4;
      case 0x03010310:
        return distance16(row + 6 * x, 3) > t48;
      default:  // 0x83010410
        return distance16(row + 8 * x, 4) > t64;
    }
  };
  switch (v) {
    case 0x01010101:
    case 0x02010101:
    case 0x02010104:
    case 0x02010108:
    case 0x83010408:
    case 0x83010410:
      break;
    case 0x03010308:
    case 0x03010310:
      with_progress = true;
      break;
    default:
      return kUNSF;
  }

  const int64_t w = image->width;
  const int64_t h = image->height;
  uint32_t interval = 0;
  if (with_progress) {
    const uint64_t work = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint32_t updates = ProgressUpdates(work);
    interval =
        updates != 0 ? static_cast<uint32_t>((work / updates) / static_cast<uint64_t>(w)) : 0;
  }
  ProgressCounter counter(with_progress ? progress : nullptr, progress_user,
                          static_cast<int32_t>(w + h), interval, "auto crop...");
  uint32_t work_done = 0;
  VStream& in = image->spool.stream();
  // A short read ends the search: cropping on a partly read row could cut real content away.
  auto read_row = [&](int64_t y) {
    return in.SetPos(static_cast<uint64_t>(y) * row_bytes) &&
           in.Read(buffer.p, 1, static_cast<size_t>(row_bytes)) == row_bytes;
  };
  auto row_has_content = [&](int64_t* first, int64_t* last) {
    *first = -1;
    for (int64_t x = 0; x < w; ++x) {
      if (content(buffer.p, static_cast<uint64_t>(x))) {
        *first = x;
        break;
      }
    }
    if (*first < 0) {
      return false;
    }
    for (int64_t x = w - 1; x >= *first; --x) {
      if (content(buffer.p, static_cast<uint64_t>(x))) {
        *last = x;
        break;
      }
    }
    return true;
  };

  int64_t top = h;
  int64_t bottom = -1;
  int64_t left = w;
  int64_t right = -1;
  int64_t first = 0;
  int64_t last = 0;
  for (int64_t y = 0; y < h; ++y) {
    if (!counter.Step(++work_done)) {
      return kUSRA;
    }
    if (!read_row(y)) {
      return kRERR;
    }
    if (row_has_content(&first, &last)) {
      top = y;
      left = first;
      right = last;
      break;
    }
  }
  if (top < h) {
    for (int64_t y = h - 1; y > top; --y) {
      if (!counter.Step(++work_done)) {
        return kUSRA;
      }
      if (!read_row(y)) {
        return kRERR;
      }
      if (row_has_content(&first, &last)) {
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
        break;
      }
    }
    if (bottom < 0) {
      bottom = top;
    }
    // Left and right edges over the rows between: one pass over whole rows, which finds the
    // same columns as a column-by-column search with far fewer reads.
    work_done = static_cast<uint32_t>(h);
    for (int64_t y = top + 1; y < bottom; ++y) {
      if (left == 0 && right == w - 1) {
        break;
      }
      if (!counter.Step(++work_done)) {
        return kUSRA;
      }
      if (!read_row(y)) {
        return kRERR;
      }
      for (int64_t x = 0; x < left; ++x) {
        if (content(buffer.p, static_cast<uint64_t>(x))) {
          left = x;
          break;
        }
      }
      for (int64_t x = w - 1; x > right; --x) {
        if (content(buffer.p, static_cast<uint64_t>(x))) {
          right = x;
          break;
        }
      }
    }
  }
  if (interval != 0 && static_cast<uint32_t>(w + h) % interval == 0 &&
      !counter.Step(static_cast<uint32_t>(w + h))) {
    return kUSRA;
  }

  if (top >= h - 1) {
    return kSBRC;
  }
  if (left == 0 && top == 0 && right >= w - 1 && bottom >= h - 1) {
    return kBRNF;
  }
  Cropsizeto crop(static_cast<int32_t>(left), static_cast<int32_t>(top),
                  static_cast<int32_t>(right - left + 1), static_cast<int32_t>(bottom - top + 1));
  crop.SetProgress(progress, progress_user);
  return crop.Run(image, previous);
}

}  // namespace glib::Pixmap
