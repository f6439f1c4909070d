/*
 * Saves a reduced pixmap as a PNG and supplies steps that the PNG exports share. The saver checks
 * its context, reserves room for the uncompressed pixels, may derive palette transparency from the
 * image's alpha, then writes the header, the texts and the rows in turn, and finally trims the
 * stream. Transparency travels through the writer's own table, so that pass must end before the
 * header is written. Both passes over the reduced rows use the same stream, which is rewound
 * between them.
 */
#include "imaging/formats/png/PngSave.h"

#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/Progress.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/Pixdata.h"

namespace glib {

// Loops until SetSize succeeds or the callback gives up, so a callback that keeps returning false
// keeps the caller here. Without a name or a callback there is nobody to ask and the first failure
// is final. On success the position is at outputStart, where the writer begins.
ERetcode ReserveOutput(PixmapSaveContext* ctx, uint64_t bytes) {
  VStream* out = ctx->output;
  for (;;) {
    if (out->SetSize(ctx->outputStart + bytes)) {
      out->SetPos(ctx->outputStart);
      return kRCOK;
    }
    if (ctx->outputName.IsEmpty() || ctx->progress == nullptr) {
      return kWERR;
    }
    ProgressInfo info(0, ctx->progressUser, nullptr, nullptr);
    info.current = kProgressEvent;
    info.event_tag = kProgressEventDiskFull;
    const uint64_t requested = ctx->outputStart + bytes;
    // The event carries the total stream size in bytes 0 to 7 and the address of the name in bytes
    // 8 to 15; the text itself is not copied, so it is valid only while outputName stays
    // unchanged.
    const auto name = reinterpret_cast<uint64_t>(ctx->outputName.c_str());
    std::memcpy(info.event_data, &requested, 8);
    std::memcpy(info.event_data + 8, &name, 8);
    if (ctx->progress(&info)) {
      return kWERR;  // the user gave up
    }
  }
}

uint32_t GetPixelValue(const uint8_t* row, uint32_t bits_per_pixel, uint64_t n) {
  switch (bits_per_pixel) {
    case 1:
    case 2:
    case 4: {
      const uint64_t bit = n * bits_per_pixel;
      // Pixel 5 at 2 bits starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with
      // 3, which gives bits 5 and 4 of that byte.
      return (row[bit / 8] >> (8 - bits_per_pixel - bit % 8)) & ((1u << bits_per_pixel) - 1);
    }
    case 8:
      return row[n];
    case 24:
      return row[3 * n] | (row[3 * n + 1] << 8) | (uint32_t{row[3 * n + 2]} << 16);
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * n, 4);
      return v;
    }
    default:
      return 0;
  }
}

void AlphaByIndex::AddRow(const uint8_t* source,
                          bool sixteen_bit,
                          const uint8_t* indices,
                          uint32_t index_bits,
                          uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    // The mask keeps wider pixel values inside the 256-entry arrays.
    const uint32_t index = GetPixelValue(indices, index_bits, x) & 0xFF;
    // The high byte of a 16-bit alpha sample (little-endian) or the 8-bit alpha.
    sum_[index] += sixteen_bit ? source[8 * x + 7] : source[4 * x + 3];
    ++count_[index];
  }
}

// The mean is cut to a whole number: alphas 255 and 254 give 509 / 2 = 254. An index no pixel used
// counts as opaque. With means 0, 255, 128 and then only 255, the length is 3: the opaque entry 1
// stays because entry 2 needs its place. All opaque gives 0, and the writer then leaves out tRNS.
void AlphaByIndex::Finish(XNGWriter* writer) const {
  int length = 0;
  for (int i = 0; i < 256; ++i) {
    writer->transparency[i] = count_[i] == 0 ? 255 : static_cast<uint8_t>(sum_[i] / count_[i]);
    if (writer->transparency[i] != 255) {
      length = i + 1;
    }
  }
  writer->transparencyLength = length;
}

ERetcode WritePngTexts(XNGWriter* writer, const XNGSave& options) {
  const uint32_t count = options.text_keys.Count();
  if (count == 0 || count != options.text_values.Count()) {
    return kRCOK;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const gen::basic_string<char>* key = options.text_keys.At(i);
    const gen::basic_string<char>* value = options.text_values.At(i);
    // Summed in 64 bits so that the check against the largest PNG chunk length, 2^31 - 1, comes
    // before the cast to 32 bits. The 1 is the zero byte between key and value; the value gets no
    // terminator.
    const uint64_t length = uint64_t{key->GetLength()} + 1 + value->GetLength();
    if (length > 0x7FFFFFFF) {
      return kOMEM;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[length]);
    if (!data) {
      return kOMEM;
    }
    std::memcpy(data.get(), key->c_str(), key->GetLength());
    data[key->GetLength()] = 0;
    std::memcpy(data.get() + key->GetLength() + 1, value->c_str(), value->GetLength());
    if (!writer->WriteChunk(PngChunkType("tEXt"), data.get(), static_cast<uint32_t>(length))) {
      return kWERR;
    }
  }
  return kRCOK;
}

namespace {

ERetcode SavePngPixmap(PixmapSaveContext* ctx) {
  if (ctx == nullptr || ctx->output == nullptr || ctx->rows == nullptr) {
    return kBADA;
  }
  auto* options = dynamic_cast<PNGSave*>(ctx->save);
  if (options == nullptr) {
    return kBADA;
  }
  const CoreBitmap& bitmap = ctx->bitmap;
  const EFormat target = options->target;
  if (PngColorTypeOf(target) < 0) {
    return kUNSF;
  }
  if (bitmap.width <= 0 || bitmap.height <= 0) {
    return kBADA;
  }
  const auto width = static_cast<uint32_t>(bitmap.width);
  const auto height = static_cast<uint32_t>(bitmap.height);
  // The uncompressed size serves as the reservation; the real length is known only after Finish.
  const uint64_t target_row = (uint64_t{width} * BitsPerPixel(target) + 7) / 8;
  ERetcode rc = ReserveOutput(ctx, target_row * height);
  if (rc != kRCOK) {
    return rc;
  }
  PNGWriter writer(ctx->output, options->compression_level);
  uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    const uint32_t v = bitmap.palette[i];
    // Bytes 0 and 2 change places, 0xAABBCCDD becoming 0xAADDCCBB, because WriteHeader copies the
    // first three bytes of an entry in memory order and PLTE wants red first.
    palette[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
  }
  const uint64_t source_row = (uint64_t{width} * BitsPerPixel(bitmap.format) + 7) / 8;
  std::unique_ptr<uint8_t[]> source(new (std::nothrow) uint8_t[source_row]);
  std::unique_ptr<uint8_t[]> converted(new (std::nothrow) uint8_t[target_row + 8]);
  if (!source || !converted) {
    return kOMEM;
  }

  // An indexed target takes its transparency from the alpha of the image before reduction.
  Pixmap::Pixdata* image = ctx->image;
  const bool image_alpha =
      image != nullptr && (image->format == EFormat::kRgba32 || image->format == EFormat::kRgba64);
  // Image pixels and reduced rows are paired by position, so both must have the same size.
  if (PngColorTypeOf(target) == 3 && options->alpha_to_transparency != 0 && image_alpha &&
      static_cast<uint32_t>(image->width) == width &&
      static_cast<uint32_t>(image->height) == height) {
    const bool sixteen = image->format == EFormat::kRgba64;
    const uint64_t image_row = image->PackedRowBytes();
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[image_row]);
    if (!pixels) {
      return kOMEM;
    }
    AlphaByIndex alpha;
    VStream& in = image->spool.stream();
    in.SetPos(0);
    ctx->rows->SetPos(0);
    ProgressCounter progress(width, height, ctx->progress, ctx->progressUser, "prepare...");
    for (uint32_t y = 0; y < height; ++y) {
      if (!progress.Step(y)) {
        return kUSRA;
      }
      if (in.Read(pixels.get(), 1, image_row) != image_row ||
          ctx->rows->Read(source.get(), 1, source_row) != source_row) {
        break;
      }
      alpha.AddRow(pixels.get(), sixteen, source.get(), BitsPerPixel(bitmap.format), width);
    }
    // The saving loop below reads the same rows again from the start.
    ctx->rows->SetPos(0);
    alpha.Finish(&writer);
  }

  rc = writer.WriteHeader(width, height, target, palette, ctx->xDpi, ctx->yDpi,
                          options->producer_text != 0);
  if (rc != kRCOK) {
    return rc;
  }
  if ((rc = WritePngTexts(&writer, *options)) != kRCOK) {
    return rc;
  }
  PixelConverter converter;
  converter.swap = true;
  const bool gray_target = ColorType(target) == 1;
  rc = converter.Setup(nullptr, width, height, 0, bitmap.format, bitmap.palette, target, 0,
                       gray_target);
  if (rc != kRCOK) {
    return rc;
  }
  ProgressCounter progress(width, height, ctx->progress, ctx->progressUser, "saving...");
  for (uint32_t y = 0; y < height; ++y) {
    if (!progress.Step(y)) {
      return kUSRA;
    }
    if (ctx->rows->Read(source.get(), 1, source_row) != source_row ||
        converter.Convert(source.get(), converted.get()) == nullptr) {
      return kIERR;
    }
    if ((rc = writer.WriteRow(converted.get())) != kRCOK) {
      return rc;
    }
  }
  if ((rc = writer.Finish()) != kRCOK) {
    return rc;
  }
  // Cut the reservation back to what was written.
  const uint64_t end = ctx->output->Tell();
  if (!ctx->output->SetSize(end)) {
    return kWERR;
  }
  ctx->output->SetPos(end);
  return kRCOK;
}

}  // namespace

ERetcode SavePNGPixmapData(PixmapSaveContext* ctx) {
  return GuardExport([&]() -> ERetcode { return SavePngPixmap(ctx); });
}

}  // namespace glib
