// The colour-space conversion operation: the gray-level road (ordered or diffused through the
// row quantiser, or a plain level table), the adaptive-palette road through the colour
// reducer, and the general road through the pixel converter.
#include "imaging/pixmap/ConvertColorspace.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/RowConvert.h"
#include "imaging/color/PaletteDither.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/reduce/ColorReducer.h"
#include "imaging/spool/Pixdata.h"

namespace glib::Pixmap {
namespace {

bool ReducerTakes(uint32_t bits) {
  return bits == 4 || bits == 8 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

bool PixelRgbaTakes(EFormat format) {
  const uint32_t bits = BitsPerPixel(format);
  return (bits == 1 || bits == 4 || bits == 8) ? ColorType(format) == kColorIndexed || bits == 1
                                               : ReducerTakes(bits);
}

bool DitherTakes(EFormat format) {
  const uint32_t bits = BitsPerPixel(format);
  if (ColorType(format) == kColorGray && SamplesPerPixel(format) == 1 && bits <= 16) {
    return true;
  }
  return ReducerTakes(bits);
}

// Packs one index byte per pixel at bits per index (most significant first).
void PackIndices(const uint8_t* indices, uint32_t width, uint32_t bits, uint8_t* out) {
  uint32_t accumulator = 0;
  uint32_t filled = 0;
  for (uint32_t x = 0; x < width; ++x) {
    accumulator = (accumulator << bits) | (indices[x] & ((1u << bits) - 1));
    filled += bits;
    if (filled >= 8) {
      filled -= 8;
      *out++ = static_cast<uint8_t>(accumulator >> filled);
      accumulator &= (1u << filled) - 1;
    }
  }
  if (filled != 0) {
    *out = static_cast<uint8_t>(accumulator << (8 - filled));
  }
}

}  // namespace

ERetcode ConvertColorspace::Run(Pixdata* image, Pixdata* previous) {
  if (image == nullptr || image->IsEmpty()) {
    return kIDMI;
  }
  const uint32_t target_bits = BitsPerPixel(target);
  const uint32_t source_bits = image->BitsPerPixel();
  if (image->format == target && gray == 0 && swap_red_blue == 0 &&
      (colors == 256 || target_bits > 8)) {
    if (output == nullptr) {
      return kRCOK;
    }
    Clone clone;
    clone.output = output;
    return clone.Run(image, previous);
  }
  if (target_bits == 0 || target_bits > 64) {
    return kBADA;
  }
  const auto width = static_cast<uint32_t>(image->width);
  const uint32_t rows = image->height > 0 ? static_cast<uint32_t>(image->height) : 0;
  const uint64_t source_row = image->GetRowBytes();
  const uint64_t target_row = (uint64_t{width} * target_bits + 7) / 8;

  Pixdata result;
  result.CoreBitmap::Assign(*image);
  result.spool.SetFolder(image->spool.folder().c_str());
  result.spool.SetProgress(progress, progress_user);
  TSL_RETURN_IF_ERROR(result.spool.Create(target_row * rows));
  VStream& in = image->spool.stream();
  VStream& out = result.spool.stream();
  if (!in.SetPos(0) || !out.SetPos(0)) {
    return kRERR;
  }

  const bool gray_road = (gray != 0 || ColorType(target) == kColorGray) &&
                         source_bits > target_bits && target_bits >= 1 && target_bits <= 7;
  const uint32_t target_value = FormatValue(target);
  const bool palette_road = !gray_road && target_value >= 0x02010101 &&
                            target_value <= 0x02010108 && source_bits > target_bits;
  // Sources a road cannot read directly are read through 24-bit rows.
  bool via_rgb = false;
  if (gray_road) {
    via_rgb = (dither != 0 || target_bits == 1) ? !DitherTakes(image->format)
                                                : !PixelRgbaTakes(image->format);
  } else if (palette_road) {
    via_rgb = !ReducerTakes(source_bits);
  }
  const uint64_t rgb_row = via_rgb ? uint64_t{width} * 3 : 0;
  const uint64_t buffer_size = source_row + target_row + rgb_row + 16;
  if (buffer_size > SIZE_MAX) {
    return kOMEM;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
  if (buffer == nullptr) {
    return kOMEM;
  }
  uint8_t* source_buffer = buffer.get();
  uint8_t* target_buffer = source_buffer + source_row;
  uint8_t* rgb_buffer = target_buffer + target_row + 8;
  std::memset(buffer.get(), 0, buffer_size);

  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    palette[i] = image->palette[i] | 0xFF000000u;
  }
  PixelConverter to_rgb;
  EFormat road_format = image->format;
  if (via_rgb) {
    to_rgb.swap = false;
    if (!to_rgb
             .Setup(nullptr, width, rows, 0, image->format, image->palette, EFormat::kRgb24, 0,
                    false)
             .ok()) {
      return kBADA;
    }
    road_format = EFormat::kRgb24;
  }
  // The next source row as the road reads it.
  const auto next_row = [&]() -> const uint8_t* {
    if (in.Read(source_buffer, 1, source_row) != source_row) {
      return nullptr;
    }
    if (!via_rgb) {
      return source_buffer;
    }
    return to_rgb.Convert(source_buffer, rgb_buffer);
  };
  // Every source row in turn to use(row), which returns a code; the counter steps before each
  // row and a row that cannot be read ends the walk with kRERR.
  const auto each_row = [&](ProgressCounter& counter, auto&& use) -> ERetcode {
    for (uint32_t y = 0; y < rows; ++y) {
      if (!counter.Step(y + 1)) {
        return kUSRA;
      }
      const uint8_t* row = next_row();
      if (row == nullptr) {
        return kRERR;
      }
      TSL_RETURN_IF_ERROR(use(row));
    }
    return kRCOK;
  };

  if (gray_road) {
    const uint32_t n = 1u << target_bits;
    MakeGrayPalette(palette, n, black_first != 0);
    ProgressCounter counter(width, rows, progress, progress_user, "convert colorspace...");
    if (dither != 0 || target_bits == 1) {
      PaletteDither quantiser;
      TSL_RETURN_IF_ERROR(quantiser.Setup(road_format,
                                          static_cast<EFormat>(0x01010100u + target_bits), width,
                                          image->palette, palette, n, dither != 0 ? 0 : 1));
      TSL_RETURN_IF_ERROR(each_row(counter, [&](const uint8_t* row) -> ERetcode {
        quantiser.DitherRow(row, target_buffer);
        return out.Write(target_buffer, 1, target_row) == target_row ? kRCOK : kWERR;
      }));
    } else {
      uint8_t levels[256];
      for (uint32_t j = 0; j < 256; ++j) {
        const auto level = static_cast<uint32_t>(std::trunc(j * (n - 1) / 255.0 + 0.5));
        levels[j] = static_cast<uint8_t>(black_first != 0 ? level : n - 1 - level);
      }
      const uint32_t read_bits = BitsPerPixel(road_format);
      TSL_RETURN_IF_ERROR(each_row(counter, [&](const uint8_t* row) -> ERetcode {
        std::memset(target_buffer, 0, target_row);
        for (uint32_t x = 0; x < width; ++x) {
          uint8_t rgba[4];
          GetPixelRgba(rgba, row, width, 1, 0, read_bits, image->palette, x, 0);
          const uint32_t g = (uint32_t{rgba[0]} + rgba[1] + rgba[2]) / 3;
          SetPixel(target_buffer, width, 1, target_bits, false, x, 0, levels[g]);
        }
        return out.Write(target_buffer, 1, target_row) == target_row ? kRCOK : kWERR;
      }));
    }
  } else if (palette_road) {
    uint32_t c = static_cast<uint32_t>(colors);
    if (colors < 1 || c > (1u << target_bits)) {
      c = 1u << target_bits;
    }
    const uint32_t depth = c > 16 ? static_cast<uint32_t>(tree_depth) : 0;
    ColorReducer reducer;
    reducer.Init(static_cast<int32_t>(width), static_cast<int32_t>(rows), road_format, palette, c,
                 depth, gray != 0);
    reducer.black_first = black_first != 0;
    {
      ProgressCounter counter(width, rows, progress, progress_user, "make adaptive palette...");
      TSL_RETURN_IF_ERROR(each_row(counter, [&](const uint8_t* row) -> ERetcode {
        // A tree that cannot grow further keeps the colours gathered so far.
        (void)reducer.AddRow(row);
        return kRCOK;
      }));
    }
    reducer.BuildPalette(palette);
    if (swap_red_blue != 0) {
      SwapRedBlue32(reinterpret_cast<uint8_t*>(palette), 256);
    }
    if (!reducer.PrepareMapping(dither != 0, target_bits)) {
      return kIERR;
    }
    ProgressCounter counter(width, rows, progress, progress_user, "quantize colors...");
    if (!in.SetPos(0)) {
      return kRERR;
    }
    TSL_RETURN_IF_ERROR(each_row(counter, [&](const uint8_t* row) -> ERetcode {
      // MapRow may write over its row; it is a buffer of ours either way.
      uint8_t* mapped = reducer.MapRow(const_cast<uint8_t*>(row));
      if (mapped == nullptr) {
        return kIERR;
      }
      const uint8_t* packed = mapped;
      if (reducer.output_bits() != target_bits) {
        // Depths the reducer does not pack (3, 5, 6, 7 bits) come as index bytes.
        PackIndices(mapped, width, target_bits, target_buffer);
        packed = target_buffer;
      }
      return out.Write(packed, 1, target_row) == target_row ? kRCOK : kWERR;
    }));
  } else {
    PixelConverter converter;
    converter.swap = swap_red_blue != 0;
    CoreBitmap header;
    header.Assign(*image);
    header.pixels = nullptr;
    if (!converter.Setup(header, target, 0, gray != 0).ok()) {
      return kBADA;
    }
    ProgressCounter counter(width, rows, progress, progress_user, "convert colorspace...");
    for (uint32_t y = 0; y < rows; ++y) {
      if (!counter.Step(y + 1)) {
        return kUSRA;
      }
      if (in.Read(source_buffer, 1, source_row) != source_row) {
        return kRERR;
      }
      if (converter.Convert(source_buffer, target_buffer) == nullptr) {
        return kBADA;
      }
      if (out.Write(target_buffer, 1, target_row) != target_row) {
        return kWERR;
      }
    }
  }
  if (out.Flush() != 0) {
    return kWERR;
  }
  result.format = target;
  result.bytes_per_line = 0;  // the rows are written packed
  std::memcpy(result.palette, palette, sizeof(palette));
  DeliverResult(*this, image, previous, result);
  return kRCOK;
}

}  // namespace glib::Pixmap
