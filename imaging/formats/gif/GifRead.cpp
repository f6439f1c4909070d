/*
 * Walks the blocks of a GIF file and loads one of its frames as rows of indices or colours. The
 * helpers read from the stream's current position and leave it behind what they consumed, so they
 * must be called in file order. Scan records where each frame starts and which control block
 * applies to it; LoadGifPixmap then seeks back to the chosen frame, rereads its descriptor, colour
 * table and code size, and lets a decoder place the rows. ScanGIFFrames makes a similar walk but
 * gathers only totals, the comment and the disposals. Frames found before damage stay loadable
 * after a failed Scan.
 */
#include "imaging/formats/gif/GifRead.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/DecoderLimits.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"

namespace glib {

namespace {

uint16_t Le16(const uint8_t* p) {
  // GIF stores its numbers low byte first: the bytes 40 01 (hex) give 0x0140, or 320.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Skips the rest of a sub-block sequence whose first length byte is `length`.
bool SkipFrom(VStream* stream, uint32_t length) {
  // The 1 passed to Seek moves relative to the current position. The loop ends just behind the
  // zero length byte, where the next block begins.
  while (length != 0) {
    if (!stream->Seek(length, 1)) {
      return false;
    }
    uint8_t next = 0;
    if (stream->Read(&next, 1, 1) != 1) {
      return false;
    }
    length = next;
  }
  return true;
}

}  // namespace

// Reads the 13 bytes before the global colour table. On failure *why, if given, points to a string
// literal that needs no freeing, and the numeric fields stay unset; on success *why is left alone.
bool ReadGifHeader(VStream* stream, GifHeader* header, const char** why) {
  const char* fault = nullptr;
  if (stream->Read(header->bytes, 1, 13) != 13) {
    fault = "file ends inside its header";
  } else if (std::memcmp(header->bytes, "GIF87a", 6) != 0 &&
             std::memcmp(header->bytes, "GIF89a", 6) != 0) {
    fault = "signature is neither \"GIF87a\" nor \"GIF89a\"";
  }
  if (fault != nullptr) {
    if (why != nullptr)
      *why = fault;
    return false;
  }
  header->width = Le16(header->bytes + 6);
  header->height = Le16(header->bytes + 8);
  header->flags = header->bytes[10];
  return true;
}

bool ReadGifColorTable(VStream* stream, uint32_t entries, uint32_t* table) {
  uint8_t rgb[768];
  // The buffer holds 256 entries of three bytes, so a larger count must not reach the read.
  entries = std::min<uint32_t>(entries, 256);
  if (stream->Read(rgb, 3, entries) != entries) {
    return false;
  }
  // Fills all 256 entries, those past the stored ones with opaque black. Any index byte can then
  // be looked up without a range check. Colours are packed with alpha in the top byte, then red,
  // green and blue.
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = i < entries ? 0xFF000000u | (uint32_t{rgb[3 * size_t{i}]} << 16) |
                                 (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2]
                           : 0xFF000000u;
  }
  return true;
}

void MakeGifGrayRamp(uint32_t* table) {
  for (uint32_t i = 0; i < 256; ++i) {
    // Index 128, for example, becomes 0xFF808080.
    table[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
  }
}

bool ReadGifDescriptor(VStream* stream, GifDescriptor* d) {
  // The caller has already consumed the separator to recognise the block. Putting it back here
  // keeps bytes a complete ten-byte record, with the fields at their usual offsets.
  d->bytes[0] = 0x2C;
  if (stream->Read(d->bytes + 1, 1, 9) != 9) {
    return false;
  }
  d->left = Le16(d->bytes + 1);
  d->top = Le16(d->bytes + 3);
  d->width = Le16(d->bytes + 5);
  d->height = Le16(d->bytes + 7);
  d->flags = d->bytes[9];
  return true;
}

// Returns the code size to use, or 0 for a frame to reject. A stored 0 is accepted only when a
// local table's size bits are nonzero: bits of 3 give 4. Stored values above 8 are rejected
// because indices are single bytes.
uint32_t CheckGifCodeSize(uint32_t stored, const GifDescriptor& d) {
  if (stored == 0) {
    return d.HasLocalTable() && (d.flags & 7) != 0 ? (d.flags & 7) + 1 : 0;
  }
  return stored <= 8 ? stored : 0;
}

// Unlike CheckGifCodeSize this falls back on the header's size bits and passes a stored value
// through unchecked, so the caller has to test the range.
uint32_t ResolveGifCodeSize(uint32_t stored, const GifDescriptor& d, const GifHeader& h) {
  if (stored != 0) {
    return stored;
  }
  return d.HasLocalTable() && (d.flags & 7) != 0 ? (d.flags & 7) + 1 : (h.flags & 7) + 1;
}

bool SkipGifSubBlocks(VStream* stream) {
  uint8_t length = 0;
  if (stream->Read(&length, 1, 1) != 1) {
    return false;
  }
  return SkipFrom(stream, length);
}

namespace {

// Appends a frame's disposal; the list doubles when full, since growing it by its fixed step
// copied it once per step, quadratic in the frames of a long animation.
void PushDisposal(gen::array<char>* disposals, char disposal) {
  // Capacity goes from 0 to 64, then 128, 256 and so on.
  if (disposals->Count() == disposals->Capacity())
    disposals->Reserve(std::max<uint32_t>(2 * disposals->Capacity(), 64));
  disposals->Push(disposal);
}

}  // namespace

// Returns the number of frames, or -1 when the file breaks off, has a bad code size or goes on
// after its trailer. On -1 *begun still tells how many frames were started, *compose is false,
// *largest_code_size is untouched, and comment and disposals keep what was gathered so far.
int ScanGIFFrames(VStream* stream,
                  uint32_t* largest_code_size,
                  bool* compose,
                  gen::basic_string<char>* comment,
                  gen::array<char>* disposals,
                  int* begun) {
  *compose = false;
  int begun_here = 0;
  if (begun == nullptr)
    begun = &begun_here;
  *begun = 0;
  GifHeader header;
  if (!stream->SetPos(0) || !ReadGifHeader(stream, &header)) {
    return -1;
  }
  if (header.HasGlobalTable() && !stream->Seek(int64_t{3} * header.GlobalEntries(), 1)) {
    return -1;
  }
  // Starts from the size the header declares, so the result can exceed the code size of every
  // frame.
  uint32_t largest = (header.flags & 7) + 1;
  int count = 0;
  GifControl control;
  bool composing = false;
  uint32_t extent_w = 0;
  uint32_t extent_h = 0;
  for (;;) {
    uint8_t kind = 0;
    if (stream->Read(&kind, 1, 1) != 1) {
      return -1;  // no trailer
    }
    if (kind == 0x2C) {
      // Counted before the descriptor is read, so a frame cut short is included here although
      // count leaves it out.
      ++*begun;
      GifDescriptor d;
      if (!ReadGifDescriptor(stream, &d)) {
        return -1;
      }
      if (d.HasLocalTable() && !stream->Seek(int64_t{3} * d.LocalEntries(), 1)) {
        return -1;
      }
      // The extent is the furthest right and bottom edge so far. A frame 90 wide at left 10 makes
      // it 100, which differs from 90, so the frame does not cover the whole area and needs
      // composing. A frame at the origin that covers everything before it does not.
      extent_w = std::max(extent_w, d.left + d.width);
      extent_h = std::max(extent_h, d.top + d.height);
      if (control.Transparent() || control.Disposal() >= 2 || d.width != extent_w ||
          d.height != extent_h) {
        composing = true;
      }
      uint8_t stored = 0;
      if (stream->Read(&stored, 1, 1) != 1) {
        return -1;
      }
      const uint32_t code_size = CheckGifCodeSize(stored, d);
      if (code_size == 0 || !SkipGifSubBlocks(stream)) {
        return -1;
      }
      largest = std::max(largest, code_size);
      ++count;
      // A control block applies to the next frame only.
      control = GifControl();
      // A control block has already pushed its own entry, so 0 is added only for a frame without
      // one. The comparison relies on the list being empty on entry.
      if (disposals != nullptr && disposals->Count() < static_cast<uint32_t>(count)) {
        PushDisposal(disposals, 0);
      }
    } else if (kind == 0x21) {
      uint8_t label = 0;
      uint8_t length = 0;
      if (stream->Read(&label, 1, 1) != 1 || stream->Read(&length, 1, 1) != 1) {
        return -1;
      }
      if (label == 0xF9 && length >= 4) {
        // Only the first four bytes are used; the seek passes over the rest of a longer block, and
        // the sub-blocks behind it are skipped below. A control block shorter than four bytes is
        // skipped whole and leaves control as it was.
        if (stream->Read(control.bytes, 1, 4) != 4 || !stream->Seek(length - 4, 1)) {
          return -1;
        }
        if (disposals != nullptr) {
          PushDisposal(disposals, static_cast<char>(control.Disposal()));
        }
        if (!SkipGifSubBlocks(stream)) {
          return -1;
        }
      } else if (label == 0xFE && comment != nullptr) {
        while (length != 0) {
          // A length byte is at most 255, so a sub-block always fits. The pieces are joined
          // without their length bytes.
          char text[256];
          if (stream->Read(text, 1, length) != length) {
            return -1;
          }
          comment->Append(text, length);
          if (stream->Read(&length, 1, 1) != 1) {
            return -1;
          }
        }
      } else if (!SkipFrom(stream, length)) {
        return -1;
      }
    } else if (kind == 0x3B) {
      // The trailer has to be the last byte of the file. A file with a trailer but no frames
      // returns 0, not -1.
      if (stream->Tell() != stream->GetSize()) {
        return -1;
      }
      *largest_code_size = largest;
      *compose = count >= 2 && composing;
      return count;
    }
    // Any other byte between blocks is skipped by itself.
  }
}

// ---------------------------------------------------------------------------------------------

GIFFastLoad::GIFFastLoad(VStream* in,
                         const GifDescriptor& d,
                         uint32_t* pixels,
                         const uint32_t* table)
    : GifFrameDecoder(in, d.width, d.height, d.Interlaced()), pixels_(pixels), table_(table) {}

// Rows lie back to back, so the target needs width times height 32-bit pixels. A partial row
// leaves the pixels to its right unchanged.
void GIFFastLoad::PlaceRow(uint32_t y, const uint8_t* indices, size_t count) {
  uint32_t* row = pixels_ + size_t{y} * frame_width_;
  for (size_t x = 0; x < count; ++x) {
    row[x] = table_[indices[x]];
  }
}

GIFFastLoadByte::GIFFastLoadByte(VStream* in, const GifDescriptor& d, uint8_t* pixels)
    : GifFrameDecoder(in, d.width, d.height, d.Interlaced()), pixels_(pixels) {}

void GIFFastLoadByte::PlaceRow(uint32_t y, const uint8_t* indices, size_t count) {
  // Rows start at multiples of four bytes: a width of 5 gives a stride of 8. The padding bytes are
  // not written.
  std::memcpy(pixels_ + size_t{y} * ((size_t{frame_width_} + 3) & ~size_t{3}), indices, count);
}

GIFLoad::GIFLoad(VStream* in, const GifDescriptor& d, uint8_t* buffer)
    : GifFrameDecoder(in, d.width, d.height, d.Interlaced()), buffer_(buffer) {}

void GIFLoad::PlaceRow(uint32_t y, const uint8_t* indices, size_t count) {
  // Unlike GIFFastLoadByte this packs the rows without padding.
  std::memcpy(buffer_ + size_t{y} * frame_width_, indices, count);
}

// A null table selects rows of one index byte per pixel; with a table each pixel is written as its
// four-byte colour. The table is read while rows are placed, so it has to outlive Run.
GIFFastLoadByte_Stream::GIFFastLoadByte_Stream(VStream* in,
                                               const GifDescriptor& d,
                                               VStream* rows,
                                               const uint32_t* table)
    : GifFrameDecoder(in, d.width, d.height, d.Interlaced()), rows_(rows), table_(table) {}

void GIFFastLoadByte_Stream::PlaceRow(uint32_t y, const uint8_t* indices, size_t count) {
  const uint64_t row_length = table_ != nullptr ? uint64_t{frame_width_} * 4 : frame_width_;
  // Interlaced rows arrive out of order, so each one is written at its own offset instead of after
  // the last.
  if (!rows_->SetPos(y * row_length)) {
    writeFailed_ = true;
    return;
  }
  if (table_ == nullptr) {
    // The flag only ever gets set, so a later good write cannot hide an earlier failure. Decoding
    // itself runs on, and the caller checks write_failed() afterwards.
    writeFailed_ |= rows_->Write(indices, 1, count) != count;
    return;
  }
  colors_.SetCount(0);
  for (size_t x = 0; x < count; ++x) {
    colors_.Push(table_[indices[x]]);
  }
  writeFailed_ |= rows_->Write(colors_.Data(), 4, count) != count;
}

// ---------------------------------------------------------------------------------------------

bool GIFScanner::Scan() {
  // Every failure leaves its reason in fault, which is null after a complete scan. pages and
  // comment are only added to, so each file needs a fresh scanner.
  auto fail = [this](const char* why) {
    fault = why;
    return false;
  };
  // Stands for a failed SetPos; ReadGifHeader replaces it with its own reason when the header is
  // at fault.
  fault = "file cannot be read";
  if (!input->SetPos(0) || !ReadGifHeader(input, &header, &fault)) {
    return false;
  }
  if (header.HasGlobalTable()) {
    if (!ReadGifColorTable(input, header.GlobalEntries(), globalTable)) {
      return fail("file ends inside its global colour table");
    }
  } else {
    // Without a global table, frames that have no local one are shown in grey levels.
    MakeGifGrayRamp(globalTable);
  }
  largestCodeSize = (header.flags & 7) + 1;
  GifControl control;
  bool has_control = false;
  for (;;) {
    // Taken before the kind byte is read, so a page entry points at the separator itself.
    const uint64_t position = input->Tell();
    uint8_t kind = 0;
    if (input->Read(&kind, 1, 1) != 1) {
      return fail(pages.Count() == 0 ? "file holds no frame" : "file ends before its trailer");
    }
    if (kind == 0x2C) {
      GifDescriptor d;
      if (!ReadGifDescriptor(input, &d) ||
          (d.HasLocalTable() && !input->Seek(int64_t{3} * d.LocalEntries(), 1))) {
        return fail("file ends inside a frame's descriptor or colour table");
      }
      uint8_t stored = 0;
      if (input->Read(&stored, 1, 1) != 1) {
        return fail("file ends before a frame's code size");
      }
      const uint32_t code_size = CheckGifCodeSize(stored, d);
      if (code_size == 0) {
        return fail("a frame's LZW code size is outside 1 to 8");
      }
      GifPageEntry entry;
      entry.position = position;
      entry.control = control;
      entry.hasControl = has_control ? 1 : 0;
      // Entered before the frame's data is skipped, so a frame whose data is cut off still has a
      // page and can be loaded in part.
      pages.Push(entry);
      largestCodeSize = std::max(largestCodeSize, code_size);
      // The next frame must not inherit this frame's transparency or disposal.
      control = GifControl();
      has_control = false;
      if (!SkipGifSubBlocks(input)) {
        return fail("file ends inside a frame's data");
      }
    } else if (kind == 0x21) {
      uint8_t label = 0;
      uint8_t length = 0;
      if (input->Read(&label, 1, 1) != 1 || input->Read(&length, 1, 1) != 1) {
        return fail("file ends inside an extension");
      }
      if (label == 0xF9 && length >= 4) {
        if (input->Read(control.bytes, 1, 4) != 4 || !input->Seek(length - 4, 1) ||
            !SkipGifSubBlocks(input)) {
          return fail("file ends inside an extension");
        }
        // If several control blocks precede a frame, the last one counts.
        has_control = true;
      } else if (label == 0xFE) {
        while (length != 0) {
          char text[256];
          if (input->Read(text, 1, length) != length) {
            return fail("file ends inside an extension");
          }
          comment.Append(text, length);
          if (input->Read(&length, 1, 1) != 1) {
            return fail("file ends inside an extension");
          }
        }
      } else if (!SkipFrom(input, length)) {
        return fail("file ends inside an extension");
      }
    } else if (kind == 0x3B) {
      // This fails the scan, but the pages collected so far remain usable.
      if (input->Tell() != input->GetSize())
        return fail("data follow the trailer");
      fault = nullptr;
      return true;
    }
  }
}

// Describes data that stop early and reports the damage to load. Returns the reporter's verdict,
// and true makes LoadGifPixmap refuse the picture. kept means the picture is cut down to the rows
// it holds; otherwise the missing rows stay blank. A null text drops only the wording.
bool ReportGifDataEnd(ImageLoad* load,
                      gen::basic_string<char>* text,
                      const GifDescriptor& d,
                      uint32_t rows_done,
                      uint32_t rows_reached,
                      bool kept,
                      bool corrupt) {
  // Rows that arrive from top to bottom need just one count, so the shared report is enough.
  // Interlaced rows also need the lowest row reached.
  if (!d.Interlaced() && !corrupt)
    return formats::ReportDataEnd(load, text, rows_done, d.height, kept);
  if (text != nullptr) {
    // Codes that break the decoder are no end of the data: the words say which it was.
    const char* what = corrupt ? "bad LZW data" : "data ends";
    const char* order = d.Interlaced() ? " interlaced" : "";
    if (kept)
      gen::Format(*text,
                  "%s after %u of %u%s rows, reaching row %u; the picture keeps the rows it holds",
                  what, rows_done, d.height, order, rows_reached);
    else
      gen::Format(*text, "%s after %u of %u%s rows; the rest is blank", what, rows_done, d.height,
                  order);
  }
  return formats::ReportDamage(load);
}

namespace {

ERetcode LoadGifPixmap(PixmapLoadContext* ctx) {
  if (ctx == nullptr || ctx->input == nullptr || ctx->rows == nullptr) {
    return kBADA;
  }
  GIFScanner scanner;
  scanner.input = ctx->input;
  const bool scanned = scanner.Scan();
  const uint32_t frames = scanner.pages.Count();
  gen::basic_string<char>* text = ctx->errorText;
  // A failed scan is fatal only if it found no frame; otherwise the page is loaded and the loss is
  // reported near the end.
  if (!scanned && frames == 0) {
    return formats::Refuse(text, scanner.fault);
  }
  // page counts from 0, while the message counts from 1.
  if (ctx->page >= frames) {
    if (text != nullptr) {
      gen::Format(*text, "Given page #%d must be in range [1..%d]", static_cast<int>(ctx->page + 1),
                  static_cast<int>(frames));
    }
    return kBADA;
  }
  const GifPageEntry& page = scanner.pages[ctx->page];
  VStream* in = ctx->input;
  GifDescriptor d;
  uint8_t separator = 0;
  // The scan left the stream elsewhere, so the frame is read again from its separator.
  if (!in->SetPos(page.position) || in->Read(&separator, 1, 1) != 1 || !ReadGifDescriptor(in, &d)) {
    return formats::Refuse(text, "file ends inside a frame's descriptor");
  }
  if (d.width == 0 || d.height == 0) {
    return formats::RefuseWith(text, kBADI, "frame %u is %u x %u pixels", ctx->page + 1, d.width,
                               d.height);
  }
  uint32_t table[256];
  if (d.HasLocalTable()) {
    if (!ReadGifColorTable(in, d.LocalEntries(), table)) {
      return formats::Refuse(text, "file ends inside a frame's colour table");
    }
  } else {
    // The scanner's table holds either the file's global colours or the grey ramp.
    std::memcpy(table, scanner.globalTable, sizeof(table));
  }
  uint8_t stored = 0;
  if (in->Read(&stored, 1, 1) != 1) {
    return formats::Refuse(text, "file ends before a frame's code size");
  }
  const uint32_t code_size = ResolveGifCodeSize(stored, d, scanner.header);
  if (code_size < 1 || code_size > 8) {
    return formats::Refuse(text, "a frame's LZW code size is outside 1 to 8");
  }
  const bool transparent = page.hasControl != 0 && page.control.Transparent();
  if (transparent) {
    // Clears the alpha but keeps the colour. table is a local copy, so the scanner's own table is
    // not changed.
    table[page.control.TransparentIndex()] &= 0x00FFFFFFu;
  }
  // Only a transparent frame is expanded to colours; others keep their indices and rely on the
  // palette. The spool size, the decoder's table argument and the bitmap format below all have to
  // follow this choice.
  const uint32_t bits = transparent ? 32 : 8;
  if (!FitsDecoderLimit(d.width, d.height, bits)) {
    return formats::Refuse(text, "picture exceeds the decoder limit", kOMEM);
  }
  // The rows are sized up front so that rows the data does not reach read as zeros.
  if (ctx->spool != nullptr &&
      ctx->spool->Create(uint64_t{d.width} * d.height * bits / 8) != kRCOK) {
    return kWERR;
  }
  GIFFastLoadByte_Stream decoder(in, d, ctx->rows, transparent ? table : nullptr);
  // No progress callback is set, so a false Run means broken codes or a failed allocation, not a
  // cancelled load. Write failures are told apart first because they have their own message.
  if (!decoder.Run(code_size) || decoder.write_failed()) {
    if (decoder.write_failed())
      return formats::Refuse(text, "the rows cannot be written to the spool file");
    if (text != nullptr)
      gen::Format(*text, "bad LZW data after %u of %u rows", decoder.rows_done(), d.height);
    return kBADI;
  }
  // Codes that end before the last row leave the rows after them blank (the sized spool reads
  // as zeros there). A picture larger than kBlankFillPixels keeps only the rows the data reach
  // (at least one), so that a few bytes declaring a huge frame cost no more than the rows they
  // fill.
  uint32_t height = d.height;
  if (decoder.rows_done() < d.height) {
    const bool keep = uint64_t{d.width} * d.height <= formats::kBlankFillPixels;
    // The height follows the lowest row, not the number of rows. If an interlaced frame of 100
    // rows stops after 13, these are rows 0 to 96 in steps of 8, and 97 rows are needed to hold
    // them.
    if (!keep)
      height = std::max(decoder.rows_reached(), 1u);
    // corrupt is false because broken codes have already returned above; here the data merely
    // ended early.
    if (ReportGifDataEnd(ctx->load, ctx->errorText, d, decoder.rows_done(), decoder.rows_reached(),
                         !keep, false))
      return kBADI;
  }
  // A file cut after its last whole frame (the scan broke off) has lost what followed: said
  // with the load of that frame unless its own rows told of the damage already.
  if (!scanned && ctx->page + 1 == frames && (ctx->load == nullptr || ctx->load->damaged == 0)) {
    // The scanner's fault names what broke the walk, and frames is the number of the last frame it
    // listed.
    if (text != nullptr)
      gen::Format(*text, "%s after frame %u; what followed it is lost", scanner.fault, frames);
    if (formats::ReportDamage(ctx->load))
      return kBADI;
  }
  ctx->rows->Flush();
  // The pixels stay in the rows stream, so the bitmap carries only the size, format and palette.
  ctx->bitmap.pixels = nullptr;
  ctx->bitmap.width = static_cast<int32_t>(d.width);
  ctx->bitmap.height = static_cast<int32_t>(height);
  ctx->bitmap.bytes_per_line = 0;
  ctx->bitmap.format = transparent ? EFormat::kRgba32 : EFormat::kIndexed8;
  std::memcpy(ctx->bitmap.palette, table, sizeof(table));
  return kRCOK;
}

}  // namespace

ERetcode LoadGIFPixmapData(PixmapLoadContext* ctx) {
  return GuardExport([&]() -> ERetcode { return LoadGifPixmap(ctx); });
}

}  // namespace glib
