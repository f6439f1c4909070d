// The spooled rotate operation: right angles by copy, mirror or transposition of column
// blocks; other angles by resampling the image held in memory.
#include "imaging/pixmap/Rotate.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/pixmap/LoadSave.h"
#include "imaging/pixmap/Mirror.h"
#include "imaging/rotate/RasterOps.h"
#include "imaging/spool/Pixdata.h"

namespace glib::Pixmap {
namespace {

// Source columns read per block of a transposition are bounded by this cache size.
constexpr uint64_t kTransposeCache = uint64_t{16} << 20;

bool TransposableBits(uint32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || (bits >= 8 && bits % 8 == 0);
}

EFormat ResampledFormat(EFormat source) {
  switch (FormatValue(source)) {
    case 0x01010101:
    case 0x02010101:
    case 0x02010104:
    case 0x02010108:
    case 0x03010308:
      return EFormat::kRgb24;
    case 0x83010408:
      return EFormat::kRgba32;
    case 0x03010310:
      return EFormat::kRgb48;
    case 0x83010410:
      return EFormat::kRgba64;
    default:
      return EFormat::kUnknown;
  }
}

}  // namespace

ERetcode Rotate::Run(Pixdata* image, Pixdata* previous) {
  if (image == nullptr || image->IsEmpty()) {
    return kIDMI;
  }
  if (!std::isfinite(angle)) {
    return kBADA;
  }
  // Into [0, 360); fmod keeps huge angles from looping.
  angle = std::fmod(angle, 360.0f);
  if (angle < 0.0f) {
    angle += 360.0f;
  }
  if (angle >= 360.0f) {
    angle = 0.0f;
  }
  int right = 0;
  const bool is_right = raster::IsRightAngle(angle, &right);
  result_format = is_right ? image->format : ResampledFormat(image->format);
  if (result_format == EFormat::kUnknown) {
    return kUNSF;
  }
  if (is_right && right == 0) {
    if (output == nullptr) {
      return kRCOK;
    }
    Clone clone;
    clone.output = output;
    return clone.Run(image, previous);
  }
  if (is_right && right == 180) {
    Mirror mirror(true, true);
    mirror.output = output;
    return mirror.Run(image, previous);
  }

  Pixdata result;
  result.CoreBitmap::Assign(*image);
  result.spool.SetFolder(image->spool.folder().c_str());
  result.spool.SetProgress(progress, progress_user);
  if (is_right) {
    if (!TransposableBits(image->BitsPerPixel())) {
      return kUNSF;
    }
    result_width = image->height;
    result_height = image->width;
    TSL_RETURN_IF_ERROR(Transpose(image, &result, right == 90));
  } else {
    std::swap(fill_color.c[0], fill_color.c[2]);
    const double e = -static_cast<double>(angle) * M_PI / 180.0;
    const double c = std::cos(e);
    const double s = std::sin(e);
    angle = static_cast<float>(raster::FoldAngle(angle));
    int64_t rw = 0;
    int64_t rh = 0;
    raster::FreeRotateSize(angle, static_cast<uint32_t>(image->width),
                           static_cast<uint32_t>(image->height), &rw, &rh);
    if (rw <= 0 || rh <= 0 || rw > INT32_MAX || rh > INT32_MAX) {
      return kBADA;
    }
    result_width = static_cast<int32_t>(rw);
    result_height = static_cast<int32_t>(rh);
    TSL_RETURN_IF_ERROR(Resample(image, &result, c, s));
  }
  if (result.spool.stream().Flush() != 0) {
    return kWERR;
  }
  result.width = result_width;
  result.height = result_height;
  result.format = result_format;
  result.bytes_per_line = 0;  // rows are written packed
  DeliverResult(*this, image, previous, result);
  return kRCOK;
}

ERetcode Rotate::Transpose(Pixdata* image, Pixdata* result, bool clockwise) {
  const auto w = static_cast<uint32_t>(image->width);
  const auto h = static_cast<uint32_t>(image->height);
  const uint32_t bits = image->BitsPerPixel();
  const uint64_t pitch = image->GetRowBytes();
  const uint64_t out_row = (uint64_t{h} * bits + 7) / 8;
  TSL_RETURN_IF_ERROR(result->spool.Create(out_row * w));

  // Blocks of k source columns (a multiple of 8, so each block starts on a byte) are read from
  // every source row into the cache, then turned into k result rows.
  uint64_t k = kTransposeCache * 8 / (uint64_t{h} * bits);
  k = k < 8 ? 8 : k / 8 * 8;
  const uint64_t all = (uint64_t{w} + 7) / 8 * 8;
  k = k > all ? all : k;
  const uint64_t block_bytes = (k * bits + 7) / 8;
  if (block_bytes * h > SIZE_MAX || out_row > SIZE_MAX) {
    return kOMEM;
  }
  std::unique_ptr<uint8_t[]> cache(new (std::nothrow) uint8_t[block_bytes * h]);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[out_row + 1]);
  if (cache == nullptr || row == nullptr) {
    return kOMEM;
  }
  VStream& in = image->spool.stream();
  VStream& out = result->spool.stream();
  if (!out.SetPos(0)) {
    return kWERR;
  }
  ProgressCounter counter(h, w, progress, progress_user, "rotate...");
  const uint64_t blocks = all / k + (all % k != 0 ? 1 : 0);
  uint32_t i = 0;  // result rows written
  for (uint64_t n = 0; n < blocks; ++n) {
    // 90 degrees: result row i is source column i; 270: source column w - 1 - i. The blocks
    // are visited so that result rows come out in order.
    const uint64_t block = clockwise ? n : blocks - 1 - n;
    const uint64_t c0 = block * k;
    const uint64_t columns = c0 + k > w ? w - c0 : k;
    const uint64_t bytes = (columns * bits + 7) / 8;
    const uint64_t offset = c0 * bits / 8;
    for (uint32_t y = 0; y < h; ++y) {
      if (!in.SetPos(uint64_t{y} * pitch + offset) ||
          in.Read(cache.get() + uint64_t{y} * block_bytes, 1, bytes) != bytes) {
        return kRERR;
      }
    }
    for (uint64_t j = 0; j < columns; ++j, ++i) {
      if (!counter.Step(i + 1)) {
        return kUSRA;
      }
      const uint64_t local = clockwise ? j : columns - 1 - j;
      raster::TransposeColumn(cache.get(), block_bytes, h, static_cast<uint32_t>(local), bits,
                              clockwise, row.get());
      if (out.Write(row.get(), 1, out_row) != out_row) {
        return kWERR;
      }
    }
  }
  return kRCOK;
}

ERetcode Rotate::Resample(Pixdata* image, Pixdata* result, double c, double s) {
  const auto w = static_cast<uint32_t>(image->width);
  const auto h = static_cast<uint32_t>(image->height);
  const uint32_t bits = image->BitsPerPixel();
  const uint32_t out_bits = BitsPerPixel(result_format);
  const auto rw = static_cast<uint32_t>(result_width);
  const auto rh = static_cast<uint32_t>(result_height);
  const uint64_t out_row = (uint64_t{rw} * out_bits + 7) / 8;
  TSL_RETURN_IF_ERROR(result->spool.Create(out_row * rh));

  // The source is read once into memory: a turned row touches source rows all over the image.
  const uint64_t pitch = image->GetRowBytes();
  const uint64_t size = pitch * h;
  if (size > SIZE_MAX || out_row > SIZE_MAX) {
    return kOMEM;
  }
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size]);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[out_row]);
  if (pixels == nullptr || row == nullptr) {
    return kOMEM;
  }
  VStream& in = image->spool.stream();
  if (!in.SetPos(0) || in.Read(pixels.get(), 1, size) != size) {
    return kRERR;
  }
  raster::ResampleSource source;
  source.pixels = pixels.get();
  source.width = w;
  source.height = h;
  source.pitch = pitch;
  source.bits = bits;
  source.palette = image->palette;
  raster::ResampleTarget target;
  target.width = rw;
  target.height = rh;
  target.pixel_bytes = out_bits / 8;
  // The fill colour's channels now run blue, green, red.
  if (out_bits <= 32) {
    for (int k = 0; k < 3; ++k) {
      target.fill[k] = static_cast<uint8_t>(fill_color.c[k] >> 8);
    }
  } else {
    for (size_t k = 0; k < 3; ++k) {
      std::memcpy(target.fill + 2 * k, &fill_color.c[k], 2);
    }
  }
  VStream& out = result->spool.stream();
  if (!out.SetPos(0)) {
    return kWERR;
  }
  ProgressCounter counter(rw, rh, progress, progress_user, "rotate...");
  for (uint32_t r = 0; r < rh; ++r) {
    if (!counter.Step(r + 1)) {
      return kUSRA;
    }
    raster::ResampleRow(source, target, c, s, smooth != 0, r, row.get());
    if (out.Write(row.get(), 1, out_row) != out_row) {
      return kWERR;
    }
  }
  return kRCOK;
}

}  // namespace glib::Pixmap
