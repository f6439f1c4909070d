// BMP writing: the file and info headers (40 bytes, or the version 4 header), the colour table
// or 565 masks, and rows padded to 4 bytes, from page memory or the pixmap row stream.
#include "imaging/formats/bmp/Bmp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/system/Memory.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/RowSink.h"
#include "imaging/formats/RowSource.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/jpeg/Loader.h"
#include "imaging/options/ImageSave.h"
#include "imaging/spool/SpoolFile.h"

namespace glib {

using formats::Le16;
using formats::Le32;
using formats::Put16;
using formats::Put32;

namespace {

bool IsBmpTarget(EFormat f) {
  switch (f) {
    case EFormat::kGray1:
    case EFormat::kIndexed1:
    case EFormat::kIndexed4:
    case EFormat::kIndexed8:
    case EFormat::kRgb565:
    case EFormat::kRgb555:
    case EFormat::kRgba5551:
    case EFormat::kRgb24:
    case EFormat::kRgbx32:
    case EFormat::kRgba32:
      return true;
    default:
      return false;
  }
}

// Moves to position at, first filling the stream with zeros up to it when it cannot seek past
// its end (memory streams): bottom-up files are written from their last row.
bool SeekExtending(VStream* out, uint64_t at) {
  if (out->SetPos(at))
    return true;
  const uint64_t size = out->GetSize();
  if (size >= at || !out->SetPos(size))
    return false;
  static const uint8_t zeros[4096] = {};
  for (uint64_t left = at - size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(zeros)));
    if (out->Write(zeros, 1, n) != n)
      return false;
    left -= n;
  }
  return true;
}

// The header's signed 32-bit pixels per metre. A resolution from a job's settings can be any
// float: one past the field's range is clamped to it, and one that is no number gives 0.
uint32_t PixelsPerMetre(float dpi) {
  const double ppm = dpi / 0.0254 + 0.5;
  if (!(ppm == ppm))
    return 0;
  const double clamped = std::clamp(ppm, double{INT32_MIN}, double{INT32_MAX});
  return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

// Grey levels to 1-bit pixels, bit 1 white: a level of 128 and above is white.
void PackThreshold(const uint8_t* grey, uint32_t width, uint8_t* bits) {
  std::memset(bits, 0, (size_t{width} + 7) / 8);
  for (uint32_t x = 0; x < width; ++x)
    if (grey[x] >= 128)
      bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// Writes the file: header, table, rows (bottom-up files in batches of 16 rows written from the
// end of the pixel area towards its start).
ERetcode WriteBmp(VStream* out,
                  uint64_t start,
                  const CoreBitmap& image,
                  RowSource& rows,
                  EFormat target,
                  bool top_down,
                  bool gray,
                  uint8_t threshold,
                  float xdpi,
                  float ydpi,
                  ProgressCallback cb,
                  void* user) {
  const auto w = static_cast<uint32_t>(image.width);
  const auto height = static_cast<uint32_t>(image.height);
  if (image.width <= 0 || image.height <= 0)
    return kBADA;
  const uint32_t bits = BitsPerPixel(target);
  const uint64_t stride = RowBytes64(w, bits, true);
  const uint64_t data_size = stride * height;
  if (data_size > 0xFFFFFFFFull - 200)
    return kUNSF;
  const bool v4 = target == EFormat::kRgba5551 || target == EFormat::kRgba32;
  const bool is565 = target == EFormat::kRgb565;
  const uint32_t table = bits <= 8 ? (1u << bits) : 0;
  // A bilevel page (black and white) goes through grey and a threshold at half intensity,
  // whatever the source's depth.
  const bool bilevel = target == EFormat::kGray1;
  PixelConverter converter;
  const EFormat rows_format = bits == 16 ? EFormat::kRgba32 : bilevel ? EFormat::kGray8 : target;
  TSL_RETURN_IF_ERROR(converter.Setup(nullptr, w, height, image.bytes_per_line, image.format,
                                      image.palette, rows_format, 0, gray || bilevel));
  // The colour table is the palette the converted rows index (gray with the gray option, and in
  // the order the 1-bit rows come out in), not the page's own.
  uint32_t colours[256] = {};
  converter.DestPalette(colours);
  if (bilevel) {
    colours[0] = 0xFF000000u;
    colours[1] = 0xFFFFFFFFu;
  }
  uint8_t head[122 + 1024] = {};
  uint32_t head_size;
  const uint32_t ppm_x = PixelsPerMetre(xdpi);
  const uint32_t ppm_y = PixelsPerMetre(ydpi);
  const uint32_t bmp_height =
      top_down ? static_cast<uint32_t>(-static_cast<int64_t>(height)) : height;
  if (v4) {
    head_size = 122;
    Put32(head + 14, 108);
  } else {
    head_size = 54 + table * 4 + (is565 ? 12 : 0);
    Put32(head + 14, 40);
  }
  head[0] = 'B';
  head[1] = 'M';
  Put32(head + 2, static_cast<uint32_t>(head_size + data_size));
  Put32(head + 10, head_size);
  Put32(head + 18, w);
  Put32(head + 22, bmp_height);
  Put16(head + 26, 1);
  Put16(head + 28, bits);
  Put32(head + 30, v4 || is565 ? 3 : 0);
  Put32(head + 34, v4 || is565 ? static_cast<uint32_t>(data_size) : 0);
  Put32(head + 38, ppm_x);
  Put32(head + 42, ppm_y);
  if (v4) {
    if (bits == 32) {
      Put32(head + 54, 0xFF0000);
      Put32(head + 58, 0xFF00);
      Put32(head + 62, 0xFF);
      Put32(head + 66, 0xFF000000u);
    } else {
      Put32(head + 54, 0x7C00);
      Put32(head + 58, 0x03E0);
      Put32(head + 62, 0x001F);
      Put32(head + 66, 0x8000);
    }
  } else {
    uint8_t* p = head + 54;
    for (uint32_t i = 0; i < table; ++i, p += 4)
      Put32(p, colours[i] & 0x00FFFFFFu);
    if (is565) {
      Put32(p, 0xF800);
      Put32(p + 4, 0x07E0);
      Put32(p + 8, 0x001F);
    }
  }
  if (!out->SetPos(start) || out->Write(head, 1, head_size) != head_size)
    return kWERR;

  // Rows: 16-bit targets are packed here from 32-bit rows; the rest come from the converter.
  const bool pack16 = bits == 16;
  const bool source_alpha = HasAlpha(image.format);
  std::vector<uint8_t> converted(pack16 ? uint64_t(w) * 4 : bilevel ? w : 0);
  constexpr uint32_t kBatch = 16;
  std::vector<uint8_t> batch(stride * kBatch, 0);
  const uint64_t data_start = start + head_size;
  ProgressCounter progress(static_cast<uint32_t>(stride), height, cb, user, "saving...");
  uint32_t done = 0;
  while (done < height) {
    const uint32_t n = top_down ? 1 : std::min(kBatch, height - done);
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* src = rows.Next();
      if (src == nullptr)
        return kIERR;
      uint8_t* dest = batch.data() + stride * (top_down ? 0 : n - 1 - k);
      if (pack16) {
        if (converter.Convert(src, converted.data()) == nullptr)
          return kIERR;
        const uint8_t* c = converted.data();
        for (uint32_t x = 0; x < w; ++x, c += 4) {
          uint32_t v;
          if (target == EFormat::kRgb565) {
            v = ((c[2] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[0] >> 3);
          } else {
            v = ((c[2] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[0] >> 3);
            if (target == EFormat::kRgba5551 && (!source_alpha || c[3] >= threshold))
              v |= 0x8000;
          }
          Put16(dest + 2 * size_t{x}, v);
        }
      } else if (bilevel) {
        if (converter.Convert(src, converted.data()) == nullptr)
          return kIERR;
        PackThreshold(converted.data(), w, dest);
      } else if (converter.Convert(src, dest) == nullptr) {
        return kIERR;
      }
      if (!progress.Step(done + k))
        return kUSRA;
    }
    const uint64_t at =
        top_down ? data_start + stride * done : data_start + stride * (height - done - n);
    if (!SeekExtending(out, at) || out->Write(batch.data(), 1, stride * n) != stride * n)
      return kWERR;
    done += n;
  }
  out->SetPos(data_start + data_size);
  return kRCOK;
}

}  // namespace

ERetcode SaveBMPImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode {
    auto* options = dynamic_cast<BMPSave*>(save);
    if (options == nullptr)
      return kBADA;
    const EFormat target = options->target;
    if (!IsBmpTarget(target))
      return ReportUnsupportedFormat(target, data);
    if (data->pages.Count() == 0)
      return kBADA;
    IDEPage* page = data->pages.At(0);
    MemoryBitmap& bitmap = page->bitmap;
    const uint32_t bits = BitsPerPixel(target);
    if (bits <= 8 && target != EFormat::kGray1 && bitmap.IsDeeperThan(target)) {
      bitmap.gray = options->gray;
      bitmap.dither = options->dither;
      bitmap.tree_depth = options->tree_depth;
      if (Quantize(bitmap, 1 << bits, nullptr, false, true, options->dither) < 0)
        return kIERR;
    }
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "wb"));
    MemoryRowSource rows(bitmap.header);
    return WriteBmp(file.stream, file.stream->Tell(), bitmap.header, rows, target,
                    options->top_down != 0, options->gray != 0, options->reserved_byte, page->xDpi,
                    page->yDpi, data->progress, data->progressUser);
  });
}

ERetcode SaveBMPPixmapData(PixmapSaveContext* c) {
  return GuardExport([&]() -> ERetcode {
    auto* options = dynamic_cast<BMPSave*>(c->save);
    if (options == nullptr)
      return kBADA;
    if (!IsBmpTarget(options->target) || c->output == nullptr || c->rows == nullptr)
      return kUNSF;
    StreamRowSource rows(c->rows, c->bitmap.GetRowBytes());
    return WriteBmp(c->output, c->outputStart, c->bitmap, rows, options->target,
                    options->top_down != 0, options->gray != 0, options->reserved_byte, c->xDpi,
                    c->yDpi, c->progress, c->progressUser);
  });
}

}  // namespace glib
