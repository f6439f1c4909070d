/*
 * Writes one indexed pixmap as a GIF image, either into a new stream or behind the frames of an
 * existing one. Small block writers each emit one fixed GIF structure at the current stream
 * position, so the order of the calls is the order of the file. The saver checks its arguments,
 * writes or patches the header, then emits the optional loop and control blocks, the image
 * descriptor, a colour table and the minimum code size. After that each row is converted to one
 * index byte per pixel and run through the row encoder, and the trailer closes the file.
 */
#include "imaging/formats/gif/GifWrite.h"

#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/Progress.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/VMemStream.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/gif/GifLzw.h"
#include "imaging/formats/gif/GifRead.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

namespace {

// GIF stores 16-bit values low byte first: 300 becomes 0x2C, 0x01. Higher bits are dropped without
// notice, so callers must check or clamp to 65535 first.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool WriteAll(VStream* out, const void* data, size_t n) {
  return out->Write(data, 1, n) == n;
}

}  // namespace

bool WriteGifHeader(VStream* out, uint32_t width, uint32_t height, uint8_t flags) {
  uint8_t h[13] = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(h + 6, width);
  Put16(h + 8, height);
  h[10] = flags;
  return WriteAll(out, h, 13);
}

bool WriteGifComment(VStream* out) {
  // The length fills a single sub-block size byte, so the text with its zero must stay within 255
  // bytes. The separate zero byte written last ends the chain of sub-blocks.
  const uint8_t length = sizeof(kGifProducerText);  // the text and its closing zero
  const uint8_t head[3] = {0x21, 0xFE, length};
  const uint8_t end = 0;
  return WriteAll(out, head, 3) && WriteAll(out, kGifProducerText, length) &&
         WriteAll(out, &end, 1);
}

bool WriteGifLoop(VStream* out) {
  static const uint8_t kLoop[19] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                    'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
  return WriteAll(out, kLoop, sizeof(kLoop));
}

bool WriteGifControl(VStream* out, uint8_t flags, uint32_t delay_hundredths, uint8_t index) {
  uint8_t g[8] = {0x21, 0xF9, 4, flags, 0, 0, index, 0};
  // Clamped because Put16 would wrap: a delay of 70000 is stored as 65535, not as 4464.
  Put16(g + 4, delay_hundredths > 0xFFFF ? 0xFFFF : delay_hundredths);
  return WriteAll(out, g, 8);
}

bool WriteGifDescriptor(VStream* out,
                        uint32_t left,
                        uint32_t top,
                        uint32_t width,
                        uint32_t height,
                        uint8_t flags) {
  uint8_t d[10] = {0x2C};
  Put16(d + 1, left);
  Put16(d + 3, top);
  Put16(d + 5, width);
  Put16(d + 7, height);
  d[9] = flags;
  return WriteAll(out, d, 10);
}

bool WriteGifColorTable(VStream* out, const uint32_t* table, uint32_t exponent) {
  // Room for 256 triplets, so the exponent must not exceed 8.
  uint8_t rgb[768];
  const uint32_t entries = 1u << exponent;
  for (uint32_t i = 0; i < entries; ++i) {
    rgb[3 * size_t{i}] = static_cast<uint8_t>(table[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(table[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(table[i]);
  }
  return WriteAll(out, rgb, 3 * size_t{entries});
}

ERetcode PrepareGifAppend(VStream* out, uint64_t start, uint32_t width, uint32_t height) {
  GifHeader header;
  if (!out->SetPos(start) || !ReadGifHeader(out, &header)) {
    return kBADI;
  }
  // The screen only ever grows, so frames already in the file still fit. Only the size bytes of
  // the header just read are replaced; its other bytes go back as they were.
  if (width > header.width || height > header.height) {
    Put16(header.bytes + 6, width > header.width ? width : header.width);
    Put16(header.bytes + 8, height > header.height ? height : header.height);
    if (!out->SetPos(start) || !WriteAll(out, header.bytes, 13)) {
      return kWERR;
    }
  }
  // New frames overwrite the trailer.
  if (!out->Seek(-1, 2)) {
    return kBADI;
  }
  uint8_t last = 0;
  if (out->Read(&last, 1, 1) != 1) {
    return kBADI;
  }
  // The read left the position at the end of the stream, so a trailer found there needs a step
  // back to be overwritten. Without one, new blocks start right after the last byte.
  if (last == 0x3B) {
    out->Seek(-1, 2);
  } else {
    out->Seek(0, 2);
  }
  return kRCOK;
}

namespace {

ERetcode SaveGifPixmap(PixmapSaveContext* ctx) {
  if (ctx == nullptr || ctx->output == nullptr || ctx->rows == nullptr) {
    return kBADA;
  }
  auto* options = dynamic_cast<GIFSave*>(ctx->save);
  if (options == nullptr ||
      (options->target != EFormat::kIndexed1 && options->target != EFormat::kIndexed4 &&
       options->target != EFormat::kIndexed8)) {
    return kBADA;
  }
  options->writer_switch = 0;
  options->reserved_flag = 0;
  const CoreBitmap& bitmap = ctx->bitmap;
  if (bitmap.width <= 0 || bitmap.height <= 0) {
    return kBADA;
  }
  const auto width = static_cast<uint32_t>(bitmap.width);
  const auto height = static_cast<uint32_t>(bitmap.height);
  if (width > 65535 || height > 65535) {
    return kUNSF;
  }
  // A count outside 2 to 256 falls back to the full range of the target, for example 16 for
  // kIndexed4.
  int32_t colors = options->colors;
  if (colors < 2 || colors > 256) {
    colors = 1 << BitsPerPixel(options->target);
  }
  // The table size is a power of two that covers the count: 17 colours give BitLength(16) = 5, so
  // 32 entries are written.
  uint32_t exponent = BitLength(static_cast<uint32_t>(colors - 1));
  if (exponent < 1) {
    exponent = 1;
  }
  // Milliseconds; WriteGifControl takes hundredths of a second, so the default of 100 is passed as
  // 10.
  const uint32_t delay_ms = options->frame_delay == 0 ? 100 : options->frame_delay;
  const bool loop = options->animation != 0;
  VStream* out = ctx->output;

  if (options->append != 0) {
    const ERetcode rc = PrepareGifAppend(out, ctx->outputStart, width, height);
    if (rc != kRCOK) {
      return rc;
    }
  } else if (!WriteGifHeader(out, width, height, 0) ||
             (options->producer_text != 0 && !WriteGifComment(out))) {
    return kWERR;
  }
  // An appended frame joins a file that already has its leading blocks, so the loop block is
  // written for a new file only.
  if (loop && options->append == 0 && !WriteGifLoop(out)) {
    return kWERR;
  }
  if (loop && !WriteGifControl(out, 0, delay_ms / 10, 0)) {
    return kWERR;
  }
  const auto code_size = static_cast<uint8_t>(GifMinCodeSize(exponent));
  // Bit 0x80 announces a local colour table, and the low bits hold the exponent less one: exponent
  // 5 gives 0x84. The header is written with flags 0, meaning no global table, so each frame
  // brings its own palette.
  if (!WriteGifDescriptor(out, 0, 0, width, height, static_cast<uint8_t>(0x80 | (exponent - 1))) ||
      !WriteGifColorTable(out, bitmap.palette, exponent) || !WriteAll(out, &code_size, 1)) {
    return kWERR;
  }

  PixelConverter converter;
  ERetcode rc = converter.Setup(nullptr, width, height, 0, bitmap.format, bitmap.palette,
                                EFormat::kIndexed8, 0, false);
  if (rc != kRCOK) {
    return rc;
  }
  const uint64_t source_row = (uint64_t{width} * BitsPerPixel(bitmap.format) + 7) / 8;
  std::unique_ptr<uint8_t[]> source(new (std::nothrow) uint8_t[source_row]);
  std::unique_ptr<uint8_t[]> indices(new (std::nothrow) uint8_t[width]);
  if (!source || !indices) {
    return kOMEM;
  }
  VMemStream row_stream(indices.get(), width);
  GIFRowEncoder encoder(&row_stream, out);
  if (!encoder.Start(code_size, static_cast<uint32_t>(source_row))) {
    return kOMEM;
  }
  ProgressCounter progress(width, height, ctx->progress, ctx->progressUser, "saving...");
  for (uint32_t y = 0; y < height; ++y) {
    if (!progress.Step(y)) {
      return kUSRA;
    }
    if (ctx->rows->Read(source.get(), 1, source_row) != source_row ||
        converter.Convert(source.get(), indices.get()) == nullptr) {
      return kIERR;
    }
    // The converter refills the same index buffer for each row, so the encoder's input must be
    // rewound before it reads.
    row_stream.SetPos(0);
    // True while more rows follow: a height of 3 passes true, true, false. On failure the output's
    // error state tells a write error from an internal one.
    if (!encoder.Encode(y + 1 < height)) {
      return out->HasError() ? kWERR : kIERR;
    }
  }
  const uint8_t trailer = 0x3B;
  if (!WriteAll(out, &trailer, 1) || out->HasError()) {
    return kWERR;
  }
  return kRCOK;
}

}  // namespace

ERetcode SaveGIFPixmapData(PixmapSaveContext* ctx) {
  return GuardExport([&]() -> ERetcode { return SaveGifPixmap(ctx); });
}

}  // namespace glib
