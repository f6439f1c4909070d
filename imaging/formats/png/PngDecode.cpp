// The PNG decoders: the whole image in memory, and row by row into a pixmap's row output
// through spool files.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/ZlibInflate.h"
#include "imaging/base/system/Memory.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngRows.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"

namespace glib {

namespace {

constexpr uint32_t kPassStartRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr uint32_t kPassRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr uint32_t kPassStartCol[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassColStep[7] = {8, 8, 4, 4, 2, 2, 1};

// Calls body(pass, pass_width, pass_height, pass_row) for each Adam7 pass that has pixels,
// pass_row being the bytes of one of its stored rows with the filter byte. The counter steps
// before every pass; a code from body other than an ok one ends the walk.
template <typename Body>
ERetcode ForEachPass(const PNGReader& reader, ProgressCounter& progress, Body&& body) {
  for (int pass = 0; pass < 7; ++pass) {
    if (!progress.Step(static_cast<uint32_t>(pass))) {
      return kUSRA;
    }
    uint32_t pw = 0;
    uint32_t ph = 0;
    reader.PassSize(pass, &pw, &ph);
    if (pw == 0 || ph == 0) {
      continue;
    }
    TSL_RETURN_IF_ERROR(body(pass, pw, ph, (uint64_t{pw} * reader.storedBits + 7) / 8 + 1));
  }
  return kRCOK;
}

uint32_t GetBits(const uint8_t* row, uint32_t bits, uint64_t n) {
  const uint64_t bit = n * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

void SetBits(uint8_t* row, uint32_t bits, uint64_t n, uint32_t value) {
  if (bits >= 8) {
    row[n * (bits / 8)] = static_cast<uint8_t>(value);
    return;
  }
  const uint64_t bit = n * bits;
  const uint32_t shift = 8 - bits - bit % 8;
  const auto mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
  row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

struct VirtualBlock {
  uint8_t* block = nullptr;
  ~VirtualBlock() { VirtualFreeIfSet(block); }
};

}  // namespace

// Row conversion set up for one decode: converter, parameters and gamma tables.
class PngRowDecoder {
 public:
  explicit PngRowDecoder(PNGReader* reader) : r_(reader) {}

  ERetcode Setup(bool apply_gamma) {
    convert_ = SelectPngRowConverter(r_->inputFormat, r_->outputFormat);
    params_.palette = r_->palette;
    params_.hasTransparency = r_->hasTransparency;
    for (int i = 0; i < 3; ++i) {
      params_.transparency[i] = r_->transparency[i];
    }
    if (apply_gamma && r_->gamma > 0) {
      r_->gamma *= 2.2;
      const bool sixteen = r_->bitDepth == 16;
      if (!gamma_.Build(r_->gamma, sixteen)) {
        return kOMEM;
      }
      if (r_->storedBits <= 8) {
        gamma_.ApplyToPixels(r_->palette, 256);
      } else if (sixteen) {
        params_.gamma16 = gamma_.table16.get();
      } else {
        params_.gamma8 = gamma_.table8;
      }
    }
    return kRCOK;
  }

  // True when output rows are the stored rows' bytes as they stand.
  bool CopiesRows() const { return PngRowConverterCopies(convert_); }

  // Converts a whole stored row (after its filter byte) into an output row.
  void ConvertRow(const uint8_t* stored, uint8_t* out) {
    params_.count = r_->width;
    params_.bytes = static_cast<size_t>(r_->StoredRowBytes());
    convert_(params_, stored, out);
  }

  // Places the pixels of one unfiltered pass row into output row `out`.
  void PlacePassRow(int pass, const uint8_t* stored, uint32_t pass_width, uint8_t* out) {
    const uint32_t out_bits = BitsPerPixel(r_->outputFormat);
    const uint32_t bits = r_->storedBits;
    if (r_->bitDepth >= 8) {
      params_.count = 1;
      params_.bytes = bits / 8;
      for (uint32_t k = 0; k < pass_width; ++k) {
        const uint64_t x = kPassStartCol[pass] + uint64_t{k} * kPassColStep[pass];
        convert_(params_, stored + uint64_t{k} * (bits / 8), out + x * (out_bits / 8));
      }
      return;
    }
    const bool rgba = r_->outputFormat == EFormat::kRgba32;
    for (uint32_t k = 0; k < pass_width; ++k) {
      const uint64_t x = kPassStartCol[pass] + uint64_t{k} * kPassColStep[pass];
      const uint32_t value = GetBits(stored, bits, k);
      if (rgba) {
        std::memcpy(out + 4 * x, &r_->palette[value], 4);
      } else {
        SetBits(out, out_bits, x, value);
      }
    }
  }

 private:
  PNGReader* r_;
  PngRowConverter convert_ = nullptr;
  PngRowParams params_;
  GammaTables gamma_;
};

void PNGReader::UnfilterRow(uint8_t* row,
                            const uint8_t* previous,
                            uint64_t row_bytes,
                            uint8_t filter,
                            uint32_t pixels) {
  if (filter > 4) {
    if (badFilterRows++ == 0)
      firstBadFilter = filter;
  }
  PngUnfilterRow(row, previous, static_cast<size_t>(row_bytes), storedBits, filter);
  // Indexes the palette does not have: counted per row, the row is kept as it stands.
  if (header.colorType != 3 || paletteEntries >= (1u << bitDepth))
    return;
  const uint32_t bits = bitDepth <= 8 ? bitDepth : 8;
  const uint64_t count = std::min<uint64_t>(pixels, row_bytes * 8 / bits);
  for (uint64_t x = 0; x < count; ++x) {
    if (GetBits(row, bits, x) >= paletteEntries) {
      ++badIndexRows;
      return;
    }
  }
}

ERetcode PNGReader::LoadImage(MemoryBitmap* out) {
  uint8_t* raw = nullptr;
  uint64_t raw_size = 0;
  ERetcode rc = Decompress(&raw, &raw_size, false);
  VirtualBlock inflated{raw};
  if (rc != kRCOK) {
    return rc;
  }
  TurnPalette();
  const bool aligned = out->header.bytes_per_line == -1;
  const uint32_t out_bits = BitsPerPixel(outputFormat);
  const uint64_t row_length =
      aligned ? (uint64_t{width} * out_bits + 31) / 32 * 4 : (uint64_t{width} * out_bits + 7) / 8;
  const uint64_t total = row_length * height;
  if (total >= (uint64_t{1} << 32) || !FitsDecoderLimit(width, height, out_bits)) {
    return formats::Refuse(&fault, "picture exceeds the decoder limit", kOMEM);
  }
  PngRowDecoder decoder(this);
  if ((rc = decoder.Setup(true)) != kRCOK) {
    return rc;
  }
  const uint64_t stored = StoredRowBytes() + 1;
  // Rows copied as they stand, packed, every row present: the rows are unfiltered in the
  // inflated block and moved down over its filter bytes, so the block becomes the bitmap
  // without a second page-sized block. Row y lands before the still-needed stored row y.
  const bool in_place = header.interlace != 1 && decoder.CopiesRows() && row_length == stored - 1 &&
                        raw_size / stored > height;
  // The rows that decoded data reach (all of them when the data are whole).
  uint64_t rows_reached = header.interlace != 1 ? (rowBytesHeld + stored - 1) / stored : height;
  VirtualBlock pixels;
  if (in_place) {
    std::swap(pixels.block, inflated.block);
  } else {
    pixels.block = static_cast<uint8_t*>(VirtualAllocBlock(static_cast<size_t>(total)));
  }
  if (pixels.block == nullptr) {
    return kOMEM;
  }
  if (in_place) {
    ProgressCounter progress(width, height, progress_, progressUser_, "Loading...");
    uint8_t* block = pixels.block;
    for (uint32_t y = 0; y < height; ++y) {
      if (!progress.Step(y)) {
        return kUSRA;
      }
      uint8_t* row = block + (uint64_t{y} + 1) * stored;
      UnfilterRow(row + 1, row + 1 - stored, stored - 1, row[0], width);
      std::memmove(block + y * row_length, row + 1, static_cast<size_t>(row_length));
    }
  } else if (header.interlace != 1) {
    ProgressCounter progress(width, height, progress_, progressUser_, "Loading...");
    // The rows past the data stay blank: the pixel block is zeroed pages, left untouched.
    const uint64_t rows_held = raw_size / stored - 1;
    for (uint32_t y = 0; y < height && y < rows_held; ++y) {
      if (!progress.Step(y)) {
        return kUSRA;
      }
      uint8_t* row = raw + (uint64_t{y} + 1) * stored;
      UnfilterRow(row + 1, row + 1 - stored, stored - 1, row[0], width);
      decoder.ConvertRow(row + 1, pixels.block + y * row_length);
    }
  } else {
    ProgressCounter progress(progress_, progressUser_, 7, progress_ != nullptr ? 1 : 0,
                             "Loading...");
    uint64_t offset = stored;  // behind the zero row
    std::vector<uint8_t> zeros(static_cast<size_t>(stored), 0);
    uint64_t reached = 0;
    const uint64_t data_end = damaged != 0 ? stored + rowBytesHeld : raw_size;
    TSL_RETURN_IF_ERROR(ForEachPass(
        *this, progress, [&](int pass, uint32_t pw, uint32_t ph, uint64_t pass_row) -> ERetcode {
          const uint8_t* previous = zeros.data();
          for (uint32_t j = 0; j < ph; ++j) {
            // Past the data: this pass and the later ones stay blank. A row the data end
            // inside is completed with the zeros behind it.
            if (offset >= data_end || offset + pass_row > raw_size) {
              break;
            }
            uint8_t* row = raw + offset;
            UnfilterRow(row + 1, previous, pass_row - 1, row[0], pw);
            const uint64_t y = kPassStartRow[pass] + uint64_t{j} * kPassRowStep[pass];
            decoder.PlacePassRow(pass, row + 1, pw, pixels.block + y * row_length);
            reached = std::max(reached, y + 1);
            previous = row + 1;
            offset += pass_row;
          }
          return kRCOK;
        }));
    rows_reached = reached;
  }
  // A picture larger than kBlankFillPixels whose data end early keeps only the rows they reach
  // (at least one), so that a few bytes declaring a huge picture cost no more than those rows
  // wherever the picture goes next. Interlaced rows reach down to the last row a decoded pass
  // row lands on: the whole height once the first pass is complete.
  uint32_t rows_out = height;
  if (damaged != 0 && uint64_t{width} * height > formats::kBlankFillPixels) {
    rowsKept = true;
    rows_out = static_cast<uint32_t>(std::clamp<uint64_t>(rows_reached, 1, height));
    rowsOut = rows_out;
  }
  out->header.pixels = pixels.block;
  pixels.block = nullptr;
  out->header.width = static_cast<int32_t>(width);
  out->header.height = static_cast<int32_t>(rows_out);
  out->header.format = outputFormat;
  out->header.bytes_per_line = aligned ? -1 : 0;
  std::memcpy(out->header.palette, palette, sizeof(palette));
  out->owns = 1;
  return kRCOK;
}

ERetcode PNGReader::LoadPixmap(PixmapLoadContext* ctx) {
  ResetWalkState();
  Walk(kPngSignature, PngChunkType("IEND"), checkSignature_ != 0);
  if (const ERetcode rc = CheckWalk(false); rc != kRCOK) {
    return rc;
  }
  TurnPalette();
  const uint32_t out_bits = BitsPerPixel(outputFormat);
  const uint64_t out_row = (uint64_t{width} * out_bits + 7) / 8;
  const uint64_t stored_row = StoredRowBytes() + 1;
  const uint64_t expected = ExpectedInflatedSize();
  // The spool files are sized from the header: both sizes must pass the decoder limit.
  if (expected == 0 || !WithinDecoderLimit(expected) ||
      !FitsDecoderLimit(width, height, out_bits)) {
    return formats::Refuse(&fault, "picture exceeds the decoder limit", kOMEM);
  }
  const uint64_t stored_size = expected - stored_row;
  const uint64_t out_size = out_row * height;
  if (ctx->spool == nullptr || ctx->rows == nullptr || ctx->spool->Create(out_size) != kRCOK) {
    return kWERR;
  }
  SpoolFile packed(progress_, progressUser_, ctx->tempFolder.c_str());
  SpoolFile inflated(progress_, progressUser_, ctx->tempFolder.c_str());
  if (inflated.Create(stored_size) != kRCOK) {
    return kWERR;
  }
  ctx->rows->SetPos(0);
  VStream& inflated_stream = inflated.stream();
  inflated_stream.SetPos(0);

  // Counted only as far as the stream holds the data.
  uint64_t packed_total = 0;
  for (uint32_t i = 0; i < dataChunks.Count(); i += 2) {
    const uint64_t size = stream_->GetSize();
    const uint64_t pos = dataChunks[i];
    dataChunks[i + 1] = pos >= size ? 0 : std::min(dataChunks[i + 1], size - pos);
    packed_total += dataChunks[i + 1];
  }
  VStream* source = stream_;
  uint64_t source_length = packed_total;
  if (dataChunks.Count() == 2) {
    stream_->SetPos(dataChunks[0]);
  } else {
    if (packed.Create(packed_total) != kRCOK) {
      return kWERR;
    }
    VStream& out = packed.stream();
    out.SetPos(0);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[65535]);
    if (!piece) {
      return kOMEM;
    }
    for (uint32_t i = 0; i < dataChunks.Count(); i += 2) {
      stream_->SetPos(dataChunks[i]);
      for (uint64_t left = dataChunks[i + 1]; left > 0;) {
        const size_t got = stream_->Read(piece.get(), 1, std::min<uint64_t>(left, 65535));
        if (got == 0 || out.Write(piece.get(), 1, got) != got) {
          break;
        }
        left -= got;
      }
    }
    out.SetPos(0);
    source = &out;
  }
  InflateOptions options;
  options.input_length = source_length;
  options.output_limit = stored_size;
  if (ProgressInterval(width, height) != 0) {
    options.progress = progress_;
    options.progress_user = progressUser_;
    options.caption = "Inflate...";
    options.expected_size = stored_size;
  }
  uint64_t written = 0;
  const ERetcode rc = InflateStream(source, &inflated_stream, options, &written);
  if (rc == kRERR) {
    damaged = strict != 0 ? 1 : damaged;
    if (written == 0 || strict != 0) {
      return formats::Refuse(&fault, written == 0
                                         ? "image data do not inflate"
                                         : "image data break off before the picture's end");
    }
  } else if (rc != kRCOK && rc != kMFSE) {
    return rc;
  } else if (written < stored_size && strict != 0) {
    damaged = 1;
    return formats::Refuse(&fault, "image data end before the picture's end");
  }
  // Data that end early, broken off or cleanly, leave the rows after them blank; a picture
  // larger than kBlankFillPixels keeps only the rows they reach (at least one), so that a few
  // bytes declaring a huge picture cost no more than the rows they fill.
  uint32_t rows_out = height;
  if (written < stored_size) {
    damaged = 1;
    rowBytesHeld = written;
    rowBytesNeeded = stored_size;
    if (uint64_t{width} * height > formats::kBlankFillPixels) {
      rowsKept = true;
      // Interlaced rows: set once the passes are decoded, as far as the data reach.
      rows_out =
          static_cast<uint32_t>(std::max<uint64_t>(1, (written + stored_row - 1) / stored_row));
    }
  }
  inflated_stream.Flush();
  inflated_stream.SetPos(0);

  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[out_row]);
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[2 * stored_row]);
  if (!output || !rows) {
    return kOMEM;
  }
  PngRowDecoder decoder(this);
  if (const ERetcode setup = decoder.Setup(true); setup != kRCOK) {
    return setup;
  }
  uint8_t* current = rows.get();
  uint8_t* previous = rows.get() + stored_row;
  if (header.interlace != 1) {
    std::memset(previous, 0, stored_row);
    ProgressCounter progress(width, rows_out, progress_, progressUser_, "Loading...");
    for (uint32_t y = 0; y < rows_out; ++y) {
      if (!progress.Step(y)) {
        return kUSRA;
      }
      const size_t got = inflated_stream.Read(current, 1, stored_row);
      std::memset(current + got, 0, stored_row - got);
      UnfilterRow(current + 1, previous + 1, stored_row - 1, current[0], width);
      decoder.ConvertRow(current + 1, output.get());
      if (ctx->rows->Write(output.get(), 1, out_row) != out_row) {
        return kWERR;
      }
      std::swap(current, previous);
    }
  } else {
    ProgressCounter progress(progress_, progressUser_, 7, progress_ != nullptr ? 1 : 0,
                             "Loading...");
    // A picture that keeps the rows its data reach leaves the pass rows past the data blank
    // (the sized spool reads as zeros there) unvisited, so that data ending early cost what
    // they hold; a smaller one decodes them from zeros.
    uint64_t consumed = 0;
    uint64_t reached = 0;
    TSL_RETURN_IF_ERROR(ForEachPass(
        *this, progress, [&](int pass, uint32_t pw, uint32_t ph, uint64_t pass_row) -> ERetcode {
          std::memset(previous, 0, pass_row);
          for (uint32_t j = 0; j < ph && (!rowsKept || consumed < written); ++j) {
            consumed += pass_row;
            const size_t got = inflated_stream.Read(current, 1, pass_row);
            std::memset(current + got, 0, pass_row - got);
            UnfilterRow(current + 1, previous + 1, pass_row - 1, current[0], pw);
            const uint64_t y = kPassStartRow[pass] + uint64_t{j} * kPassRowStep[pass];
            ctx->rows->SetPos(y * out_row);
            const size_t have = ctx->rows->Read(output.get(), 1, out_row);
            std::memset(output.get() + have, 0, out_row - have);
            decoder.PlacePassRow(pass, current + 1, pw, output.get());
            ctx->rows->SetPos(y * out_row);
            if (ctx->rows->Write(output.get(), 1, out_row) != out_row) {
              return kWERR;
            }
            ctx->rows->Flush();
            reached = std::max(reached, y + 1);
            std::swap(current, previous);
          }
          return kRCOK;
        }));
    if (rowsKept)
      rows_out = static_cast<uint32_t>(std::clamp<uint64_t>(reached, 1, height));
  }
  rowsOut = rows_out;
  ctx->bitmap.pixels = nullptr;
  ctx->bitmap.width = static_cast<int32_t>(width);
  ctx->bitmap.height = static_cast<int32_t>(rows_out);
  ctx->bitmap.bytes_per_line = 0;
  ctx->bitmap.format = outputFormat;
  std::memcpy(ctx->bitmap.palette, palette, sizeof(palette));
  ctx->xDpi = xDpi;
  ctx->yDpi = yDpi;
  return kRCOK;
}

}  // namespace glib
