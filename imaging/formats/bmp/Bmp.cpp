// BMP reading. Layout: BITMAPFILEHEADER (14 bytes), an info header of 12 (OS/2
// 1.x), 40 (Windows), 64 (OS/2 2.x), 108 (version 4) or 124 bytes (version 5), the colour
// table, then rows padded to 4 bytes, bottom-up unless the height is negative. Compression 1
// and 2 are the RLE8 and RLE4 codes, 3 bit-field masks; "DXT1" to "DXT5" hold S3 texture
// blocks (4 x 4 pixels per block).
#include "imaging/formats/bmp/Bmp.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/RowConvert.h"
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

// The first letter goes into the lowest byte, the order Le32 gives when it reads the same four
// letters from a header, so the constants compare directly with the compression field. "DXT1"
// becomes 0x31545844: 'D' is 0x44 at the bottom and '1' is 0x31 at the top.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
         (uint32_t(uint8_t(d)) << 24);
}
constexpr uint32_t kDXT1 = FourCC('D', 'X', 'T', '1');
constexpr uint32_t kDXT5 = FourCC('D', 'X', 'T', '5');
constexpr uint32_t kJPEG = FourCC('J', 'P', 'E', 'G');

// The five codes differ just in their top byte, '1' to '5'. The range test alone would let through
// values such as 0x32000000, so the low three bytes must also spell "DXT". DecodeDxt relies on
// this when it turns the top byte into a number from 1 to 5.
bool IsDxt(uint32_t c) {
  return c >= kDXT1 && c <= kDXT5 && (c & 0x00FFFFFF) == (kDXT1 & 0x00FFFFFF);
}

// The pixel depths a bitmap's header may give for pixels stored in the file itself.
bool IsPixelDepth(uint32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// What ReadBmpHeader learned, in normal form for the decoders: height is positive with the row
// order moved to topDown, masks run red, green, blue, alpha, and palette entries hold blue in the
// lowest byte and 255 in the alpha byte. raw keeps up to 124 header bytes, zeros after a shorter
// header, for fields read later such as the resolution. FitPlainRows and FitRleRows may lower
// width and height afterwards, so sizes must be derived after they have run.
struct BmpHeader {
  uint8_t raw[124] = {};
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t colors = 0;
  bool topDown = false;
  bool os2v1 = false;
  bool os2v2 = false;
  uint32_t masks[4] = {};
  uint32_t palette[256] = {};
  uint64_t data = 0;  // stream position of the pixel data
  uint64_t rowStride = 0;
  // The width RLE codes move their cursor in: the declared width, also when the picture keeps
  // fewer columns (FitRleRows). 0: the width.
  int32_t codeWidth = 0;
};

// Reads the file header (unless bare), the info header and the colour table, and positions
// the stream on the pixel data; a refusal's reason goes to `text`.
ERetcode ReadBmpHeader(VStream* in, bool file_header, BmpHeader& h, gen::basic_string<char>* text) {
  // The bitmap need not begin at position 0 of the stream. The pixel offset in the file header
  // counts from the bitmap's first byte, so this position is added to it further down.
  const uint64_t start = in->Tell();
  uint32_t offset = 0;
  if (file_header) {
    uint8_t fh[14];
    if (in->Read(fh, 1, 14) != 14 || fh[0] != 'B' || fh[1] != 'M')
      return formats::Refuse(text, "not a bitmap file (no \"BM\" header)");
    offset = Le32(fh + 10);
  }
  const uint64_t info_at = in->Tell();
  uint8_t size_bytes[4];
  if (in->Read(size_bytes, 1, 4) != 4)
    return formats::Refuse(text, "file ends inside its headers");
  h.size = Le32(size_bytes);
  // Sizes 13 to 39 would leave fields used below outside the header. The upper bound of 1 MiB
  // stops a wild size from pushing the colour table's position far away.
  if (h.size != 12 && (h.size < 40 || h.size > (1u << 20)))
    return formats::Refuse(text, "unknown info header size");
  // Larger headers are accepted, but just their first 124 bytes are kept, the size of raw. The
  // colour table's position is still computed from the full h.size, so the surplus bytes are
  // skipped by the later seek.
  const uint32_t take = h.size < 124 ? h.size : 124;
  std::memcpy(h.raw, size_bytes, 4);
  if (in->Read(h.raw + 4, 1, take - 4) != take - 4)
    return formats::Refuse(text, "file ends inside its headers");
  uint64_t table_at = info_at + h.size;
  if (h.size == 12) {
    h.os2v1 = true;
    h.width = Le16(h.raw + 4);
    h.height = Le16(h.raw + 6);
    h.bits = Le16(h.raw + 10);
    h.compression = 0;
    // The 12-byte header has no colour count, so the table is taken to be full: 16 entries at 4
    // bits. Deeper pixels have no table, and the test also keeps the shift small for a nonsensical
    // depth, which is refused further down.
    h.colors = h.bits <= 8 ? 1u << h.bits : 0;
  } else {
    h.os2v2 = h.size == 64;
    h.width = static_cast<int32_t>(Le32(h.raw + 4));
    h.height = static_cast<int32_t>(Le32(h.raw + 8));
    h.bits = Le16(h.raw + 14);
    h.compression = Le32(h.raw + 16);
    h.colors = Le32(h.raw + 32);
    if (h.colors == 0 && h.bits != 0 && h.bits <= 8)
      h.colors = 1u << h.bits;
    // Headers of 52 bytes or more carry the three colour masks inside them, and from 56 bytes an
    // alpha mask too. A shorter header with compression 3 is followed by 12 bytes of masks, which
    // push the colour table and the pixels back by the same amount. An absent alpha mask stays 0,
    // which the decoders read as opaque.
    if (h.size >= 52) {
      for (size_t i = 0; i < 3; ++i)
        h.masks[i] = Le32(h.raw + 40 + 4 * i);
      if (h.size >= 56)
        h.masks[3] = Le32(h.raw + 52);
    } else if (h.compression == 3) {
      uint8_t m[12];
      if (!in->SetPos(table_at) || in->Read(m, 1, 12) != 12)
        return formats::Refuse(text, "file ends inside its colour masks");
      for (size_t i = 0; i < 3; ++i)
        h.masks[i] = Le32(m + 4 * i);
      table_at += 12;
    }
  }
  if (h.compression > 5 && !IsDxt(h.compression) && h.compression != kJPEG)
    return formats::Refuse(text, "unknown compression", kUNSF);
  // This cap keeps the table read below inside its buffer of 256 entries and the loop inside
  // h.palette, whatever count the file declares.
  if (h.colors > 256)
    h.colors = 256;
  // Embedded JPEG and PNG data carry their own depth; the field is 0 there.
  const bool embedded = h.compression == 4 || h.compression == 5 || h.compression == kJPEG;
  if (!IsPixelDepth(h.bits) && !(h.bits == 0 && embedded))
    return formats::Refuse(text, "unknown pixel depth");
  // INT_MIN is refused along with zero because it has no positive counterpart: negating it below
  // would overflow.
  if (h.width <= 0 || h.height == 0 || h.height == INT_MIN)
    return formats::Refuse(text, "width or height is zero or negative");
  if (h.height < 0) {
    h.topDown = true;
    h.height = -h.height;
  }
  if (!FitsDecoderLimit(uint64_t(h.width), uint64_t(h.height), 32))
    return formats::Refuse(text, "picture exceeds the decoder limit");
  // Rows are rounded up to whole 32-bit words, in 64-bit arithmetic so that a wide row cannot
  // wrap. For 10 pixels of 24 bits: 240 + 31 = 271, divided by 32 gives 8 words, or 32 bytes, of
  // which the last 2 are padding.
  h.rowStride = (uint64_t(h.width) * h.bits + 31) / 32 * 4;
  uint32_t table_bytes = 0;
  if (h.bits != 0 && h.bits <= 8) {
    // Both OS/2 layouts store blue, green and red without a fourth byte. Reading them with a step
    // of 4 would shift the colours from the second entry on and misplace the pixel data.
    const uint32_t entry = (h.os2v1 || h.os2v2) ? 3 : 4;
    uint8_t table[256 * 4];
    table_bytes = h.colors * entry;
    if (!in->SetPos(table_at) || in->Read(table, 1, table_bytes) != table_bytes)
      return formats::Refuse(text, "file ends inside its colour table");
    for (uint32_t i = 0; i < h.colors; ++i) {
      const uint8_t* e = table + size_t{i} * entry;
      h.palette[i] = e[0] | (uint32_t{e[1]} << 8) | (uint32_t{e[2]} << 16);
    }
  }
  // This covers all 256 entries, not just those in the file, so an index beyond a short table
  // shows opaque black instead of a transparent colour. The fourth byte of a stored entry is
  // ignored.
  for (uint32_t& entry : h.palette)
    entry |= 0xFF000000u;
  h.data = table_at + table_bytes;
  if (file_header) {
    // An offset that points into the headers or the table of an indexed picture is not believed,
    // and the pixels are taken to follow the table. With a 40-byte header and 256 colours the
    // table ends at 14 + 40 + 1024 = 1078, so an offset of 54 would show the palette as pixels. An
    // offset of 0, or one at or past the end of the stream, is ignored in the same way.
    const bool follows_table = h.bits != 0 && h.bits <= 8 && offset <= 54 &&
                               offset <= h.size + table_bytes + 14 + (h.compression == 3 ? 12 : 0);
    if (!follows_table && offset != 0 && start + offset < in->GetSize())
      h.data = start + offset;
  }
  return in->SetPos(h.data) ? kRCOK : kBADI;
}

// The depth the loaders produce.
uint32_t OutputBits(const BmpHeader& h, int32_t output_mode) {
  // 16-bit, bit-field and DXT pixels have no output format of their own here and become 32-bit.
  // Output mode 1 asks for 32 bits too, but is honoured for uncompressed pixels alone: RLE
  // pictures keep their index depth, since DecodeRle emits nothing but indices.
  if ((output_mode == 1 && h.compression == 0) || h.bits == 16 || IsDxt(h.compression) ||
      h.compression == 3)
    return 32;
  return h.bits;
}

EFormat OutputFormat(uint32_t bits) {
  switch (bits) {
    case 1:
      return EFormat::kIndexed1;
    case 4:
      return EFormat::kIndexed4;
    case 8:
      return EFormat::kIndexed8;
    case 24:
      return EFormat::kRgb24;
    default:
      return EFormat::kRgba32;
  }
}

// Channel of value under mask, scaled to 8 bits by repeating its bits downwards.
inline uint8_t MaskedChannel(uint32_t v, uint32_t mask, uint32_t shift, uint32_t width) {
  if (mask == 0)
    return 0;
  uint32_t c = (v & mask) >> shift;
  // Wide channels lose their low bits: a 10-bit 1023 is shifted right by 2 and gives 255.
  if (width >= 8)
    return static_cast<uint8_t>(c >> (width - 8));
  uint32_t out = 0;
  int filled = 0;
  // Repeating the bits maps the largest value to 255 and zero to 0. For 5 bits, 16 is 10000, which
  // doubles to 1000010000 = 528; 10 bits are filled, so a shift by 2 gives 132. The loop ends
  // because a nonzero mask has a width of at least 1, as Mask computes it.
  while (filled < 8) {
    out = (out << width) | c;
    filled += static_cast<int>(width);
  }
  return static_cast<uint8_t>(out >> (filled - 8));
}

// A channel mask split once per picture, so that the pixel loops do not search for its bits again.
// A mask of 0 means that the channel is absent.
struct MaskInfo {
  uint32_t mask;
  uint32_t shift;
  uint32_t width;
};
// The shift is the position of the lowest set bit and the width spans up to the highest one,
// including any gap between them. For 0x07E0 the shift is 5 and the width 11 - 5 = 6. Zero is
// handled first because the bit-scan builtins are undefined for it.
MaskInfo Mask(uint32_t m) {
  if (m == 0)
    return {0, 0, 0};
  const auto shift = static_cast<uint32_t>(__builtin_ctz(m));
  const auto width = static_cast<uint32_t>(32 - __builtin_clz(m)) - shift;
  return {m, shift, width};
}

// Decodes the rows of an uncompressed or bit-field file into sink, converting as the output
// depth asks. A short read keeps the rows read.
ERetcode DecodePlain(VStream* in,
                     const BmpHeader& h,
                     uint32_t out_bits,
                     RowSink& sink,
                     ImageDataExchange* progress_source,
                     ProgressCallback cb,
                     void* user) {
  (void)progress_source;
  const auto w = static_cast<size_t>(h.width);
  // The row buffer has the stored size, padding included. The second buffer is needed just for
  // 32-bit output; at the stored depth the row goes to the sink as it was read.
  std::vector<uint8_t> row(h.rowStride);
  std::vector<uint8_t> out(out_bits == 32 ? w * 4 : 0);
  MaskInfo m[4] = {};
  const bool bitfields = h.compression == 3;
  if (h.bits == 16) {
    // Without masks, 16-bit pixels are 5-5-5 with red on top. The remaining top bit is not taken
    // as alpha, so these pixels come out opaque.
    const uint32_t defaults[4] = {0x7C00, 0x03E0, 0x001F, 0};
    for (int i = 0; i < 4; ++i)
      m[i] = Mask(bitfields ? h.masks[i] : defaults[i]);
    if (bitfields && h.size < 56)
      m[3] = Mask(0);
  } else if (h.bits == 32 && bitfields) {
    for (int i = 0; i < 4; ++i)
      m[i] = Mask(h.masks[i]);
    if (h.size < 56)
      m[3] = Mask(0);
  }
  // With these masks a stored pixel already has the output's byte order (blue, green, red, alpha),
  // so the row can be copied instead of being taken apart pixel by pixel.
  const bool standard32 = h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF;
  ProgressCounter progress(static_cast<uint32_t>(h.rowStride), static_cast<uint32_t>(h.height), cb,
                           user, "Loading...");
  for (int32_t i = 0; i < h.height; ++i) {
    if (in->Read(row.data(), 1, h.rowStride) != h.rowStride)
      break;
    // Stored row 0 is the bottom line unless the picture is top-down: with 3 rows, i = 0 goes to y
    // = 2. h.height must be the fitted height here, so that a shortened bottom-up picture still
    // ends with stored row 0.
    const int32_t y = h.topDown ? i : h.height - 1 - i;
    const uint8_t* result = row.data();
    if (out_bits == 32) {
      uint8_t* d = out.data();
      switch (h.bits) {
        case 1:
        case 4:
        case 8:
          ExpandToRgb32(d, row.data(), w, h.palette, h.bits);
          break;
        case 16:
          for (size_t x = 0; x < w; ++x) {
            const uint32_t v = Le16(row.data() + 2 * x);
            d[4 * x + 2] = MaskedChannel(v, m[0].mask, m[0].shift, m[0].width);
            d[4 * x + 1] = MaskedChannel(v, m[1].mask, m[1].shift, m[1].width);
            d[4 * x] = MaskedChannel(v, m[2].mask, m[2].shift, m[2].width);
            d[4 * x + 3] =
                m[3].mask != 0 ? MaskedChannel(v, m[3].mask, m[3].shift, m[3].width) : 255;
          }
          break;
        case 24:
          Rgb24ToRgb32(d, row.data(), w, 255);
          break;
        default:
          // In plain 32-bit pixels the fourth byte is not treated as alpha; it is replaced by 255.
          // Just a nonzero alpha mask makes it count.
          if (!bitfields) {
            CopySetAlpha32(d, row.data(), w, 255);
          } else if (standard32) {
            std::memcpy(d, row.data(), w * 4);
            if (m[3].mask == 0)
              SetAlpha32(d, w, 255);
          } else {
            // Masks of any width (10-10-10, 5-6-5 in 32 bits) scale to 8 bits as 16-bit ones do.
            for (size_t x = 0; x < w; ++x) {
              const uint32_t v = Le32(row.data() + 4 * x);
              d[4 * x + 2] = MaskedChannel(v, m[0].mask, m[0].shift, m[0].width);
              d[4 * x + 1] = MaskedChannel(v, m[1].mask, m[1].shift, m[1].width);
              d[4 * x] = MaskedChannel(v, m[2].mask, m[2].shift, m[2].width);
              d[4 * x + 3] =
                  m[3].mask != 0 ? MaskedChannel(v, m[3].mask, m[3].shift, m[3].width) : 255;
            }
          }
          break;
      }
      result = d;
    }
    if (!sink.Put(y, result))
      return kWERR;
    if (!progress.Step(static_cast<uint32_t>(i)))
      return kUSRA;
  }
  return kRCOK;
}

// RLE8 and RLE4: decodes into one index byte per pixel, emitting every row of the picture
// (rows the codes do not reach hold index 0). A row no code touched goes out as a shared row
// of zeros, so that the rows after an end of bitmap, or after the data ends, cost only their
// store.
ERetcode DecodeRle(VStream* in,
                   const BmpHeader& h,
                   RowSink& sink,
                   ImageLoad* load,
                   gen::basic_string<char>* text,
                   ProgressCallback cb,
                   void* user) {
  const bool rle4 = h.compression == 2;
  const auto w = static_cast<uint32_t>(h.width);
  // The cursor moves in the declared width; pixels past the picture's columns are dropped.
  const auto cw = static_cast<uint32_t>(h.codeWidth != 0 ? h.codeWidth : h.width);
  // Indices are collected one byte per pixel for both code types, because a run may start or end
  // in the middle of a packed byte. For RLE4, emit packs them two to a byte when the row is
  // complete: 5 pixels need 3 bytes.
  std::vector<uint8_t> idx(w, 0);
  std::vector<uint8_t> packed((uint64_t(w) * h.bits + 7) / 8, 0);
  const std::vector<uint8_t> zeros(w, 0);
  bool touched = false;  // idx holds a code's pixels
  int32_t row = 0;       // in file order
  uint32_t x = 0;
  bool damaged = false;
  int32_t damaged_at = 0;   // rows complete when the damage was met
  int32_t overrun_at = -1;  // the first row (file order) a run or literal ran past the end of
  bool any_row = false;
  ProgressCounter progress(w, static_cast<uint32_t>(h.height), cb, user, "Loading...");
  // Sends out the row in progress and moves on to the next, leaving idx zeroed and touched false.
  // The cursor column is not reset: an end of line sets it to 0 itself, while a jump must keep it.
  // row is advanced before the store, so callers that mean the finished row use row - 1.
  auto emit = [&]() -> bool {
    const int32_t y = h.topDown ? row : h.height - 1 - row;
    ++row;
    any_row = true;
    if (!touched)
      return sink.PutBlank(y, zeros.data());
    const uint8_t* out = idx.data();
    if (rle4) {
      std::fill(packed.begin(), packed.end(), 0);
      for (uint32_t i = 0; i < w; ++i)
        packed[i / 2] |= static_cast<uint8_t>((idx[i] & 15) << ((i & 1) ? 0 : 4));
      out = packed.data();
    }
    const bool ok = sink.Put(y, out);
    std::fill(idx.begin(), idx.end(), 0);
    touched = false;
    return ok;
  };
  bool done = false;
  while (!done && row < h.height) {
    uint8_t pair[2];
    // The codes may stop without an end-of-bitmap code. If at least one row has gone out, the rest
    // is filled with blank pixels and the load is reported as damaged; before that there is
    // nothing worth keeping and the load fails.
    if (in->Read(pair, 1, 2) != 2) {
      if (!any_row) {
        if (text != nullptr)
          gen::Format(*text, "RLE codes end before the first of %d rows", h.height);
        return kBADI;
      }
      damaged = true;
      break;
    }
    // A nonzero first byte is a run length. In RLE4 the second byte holds two indices that
    // alternate from the high half: 05 12 draws 1, 2, 1, 2, 1. The cursor stops at the declared
    // width, and pixels between the kept and the declared width move it without being stored.
    if (pair[0] > 0) {
      uint32_t i = 0;
      for (; i < pair[0] && x < cw; ++i, ++x)
        if (x < w)
          idx[x] = rle4 ? ((i & 1) ? (pair[1] & 15) : (pair[1] >> 4)) : pair[1];
      if (i < pair[0] && overrun_at < 0)
        overrun_at = row;
      touched = true;
      continue;
    }
    // A first byte of zero introduces an escape: 0 ends the row, 1 ends the bitmap, 2 moves the
    // cursor, and 3 to 255 announce that many literal indices.
    switch (pair[1]) {
      case 0:
        if (!emit())
          return kWERR;
        x = 0;
        if (!progress.Step(static_cast<uint32_t>(row - 1)))
          return kUSRA;
        break;
      case 1:
        done = true;
        break;
      case 2: {
        uint8_t d[2];
        if (in->Read(d, 1, 2) != 2) {
          damaged = true;
          done = true;
          break;
        }
        // Moves in RLE4 are rounded up to an even column, so a step of 3 becomes 4. FitRleRows
        // must round in the same way, or it would measure a different picture from the one drawn
        // here.
        uint32_t dx = d[0];
        if (rle4)
          dx = (dx + 1) & ~1u;
        // The target must lie inside the picture, though its column may equal the width. One case
        // goes further: column 0 of the row just after the last one is accepted, since it merely
        // finishes the picture. Anything else beyond the edges stops decoding before rows are
        // emitted, which keeps row from passing h.height.
        if (x + dx > cw || row + d[1] >= h.height + (x + dx == 0 ? 1 : 0)) {
          damaged = true;
          done = true;
          break;
        }
        // Moving down first sends out the row in progress and then the skipped rows as blanks: a
        // move of 3 rows emits the current one and 2 blank ones. The column carries over and dx is
        // added afterwards.
        for (uint32_t k = 0; k < d[1]; ++k)
          if (!emit())
            return kWERR;
        x += dx;
        break;
      }
      default: {
        const uint32_t n = pair[1];
        // Literal data is padded to an even number of bytes, and the padding must be read or the
        // following code pairs would be out of step. Five RLE4 pixels take 3 bytes and 1 of
        // padding. The largest case, 255 RLE8 pixels, takes 256 bytes and just fits the buffer.
        uint32_t bytes = rle4 ? (n + 1) / 2 : n;
        bytes += bytes & 1;
        uint8_t data[256];
        if (in->Read(data, 1, bytes) != bytes) {
          damaged = true;
          done = true;
          break;
        }
        uint32_t i = 0;
        for (; i < n && x < cw; ++i, ++x)
          if (x < w)
            idx[x] = rle4 ? ((i & 1) ? (data[i / 2] & 15) : (data[i / 2] >> 4)) : data[i];
        if (i < n && overrun_at < 0)
          overrun_at = row;
        touched = true;
        break;
      }
    }
  }
  // Noted before the loop below completes the picture with blanks, since row equals h.height
  // afterwards and the report would claim that nothing was lost.
  damaged_at = row;
  // The row in progress and the rows never reached.
  while (row < h.height)
    if (!emit())
      return kWERR;
  // A picture FitRleRows shrank has its words already: the codes end inside what it kept.
  if (damaged &&
      (h.codeWidth != 0 ? formats::ReportDamage(load)
                        : formats::ReportDataEnd(load, text, damaged_at, h.height, false)))
    return kBADI;
  // Codes that run past the end of a row: the pixels past it are dropped.
  if (!damaged && overrun_at >= 0) {
    // Just the first such row is named, counted from 1 in file order. Damage met earlier takes
    // precedence, so a message already written about missing data is not replaced by this one.
    if (text != nullptr)
      gen::Format(*text,
                  "RLE codes run past the end of stored row %d of %d; the pixels past it are "
                  "dropped",
                  overrun_at + 1, h.height);
    if (formats::ReportDamage(load))
      return kBADI;
  }
  return kRCOK;
}

// Scales 5-, 6- and 5-bit channels to the full range by multiplication, rounding down: a red of 16
// gives 16 * 255 / 31 = 131, and 31 gives 255. The result is in red, green, blue order, which
// DecodeColorBlock turns round when it writes pixels.
uint32_t Expand565(uint32_t v, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(((v >> 11) & 31) * 255 / 31);
  rgb[1] = static_cast<uint8_t>(((v >> 5) & 63) * 255 / 63);
  rgb[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
  return v;
}

// Decodes the four-colour block of a DXT block into 16 BGRA pixels (alphas left alone).
void DecodeColorBlock(const uint8_t* b, bool four_colour_only, uint8_t px[16][4]) {
  const uint32_t c0 = Le16(b);
  const uint32_t c1 = Le16(b + 2);
  uint8_t col[4][4];
  Expand565(c0, col[0]);
  Expand565(c1, col[1]);
  col[0][3] = col[1][3] = 255;
  // The order of the two stored colours selects the mode. If the first is larger, two colours are
  // mixed at one and two thirds: 255 and 0 give 170 and 85. Otherwise the third colour is the
  // midpoint and the fourth is transparent black. The comparison uses the raw 16-bit values, and
  // the 16-byte block kinds force the four-colour mode.
  if (c0 > c1 || four_colour_only) {
    for (int i = 0; i < 3; ++i) {
      col[2][i] = static_cast<uint8_t>((2 * col[0][i] + col[1][i] + 1) / 3);
      col[3][i] = static_cast<uint8_t>((col[0][i] + 2 * col[1][i] + 1) / 3);
    }
    col[2][3] = col[3][3] = 255;
  } else {
    for (int i = 0; i < 3; ++i) {
      col[2][i] = static_cast<uint8_t>((col[0][i] + col[1][i]) / 2);
      col[3][i] = 0;
    }
    col[2][3] = 255;
    col[3][3] = 0;
  }
  // Two bits per pixel, from the lowest bits up, row by row from the block's first pixel. An
  // indices value of 0x00000004 therefore gives colour 1 to pixel 1 and colour 0 to the others.
  const uint32_t indices = Le32(b + 4);
  for (int p = 0; p < 16; ++p) {
    const uint8_t* c = col[(indices >> (2 * p)) & 3];
    px[p][0] = c[2];  // blue
    px[p][1] = c[1];
    px[p][2] = c[0];
    px[p][3] = c[3];
  }
}

ERetcode DecodeDxt(VStream* in,
                   const BmpHeader& h,
                   RowSink& sink,
                   ProgressCallback cb,
                   void* user) {
  // The last letter of the code gives the kind, 1 to 5. Kind 1 has 8-byte blocks of colour alone;
  // the others put 8 bytes of alpha before the colour, which is why their colour block is read at
  // b + 8. The alpha that DecodeColorBlock writes for them is then replaced.
  const int kind = static_cast<int>((h.compression >> 24) - '0');
  const uint32_t block_bytes = kind == 1 ? 8 : 16;
  // Partial blocks at the right and bottom edges are stored whole, so the counts round up: a width
  // of 10 needs 3 blocks. The surplus pixels are dropped when the block is copied out.
  const uint32_t bw = (static_cast<uint32_t>(h.width) + 3) / 4;
  const uint32_t bh = (static_cast<uint32_t>(h.height) + 3) / 4;
  std::vector<uint8_t> blocks(uint64_t(bw) * block_bytes);
  std::vector<uint8_t> rows(uint64_t(h.width) * 4 * 4);
  const uint64_t stride = uint64_t(h.width) * 4;
  ProgressCounter progress(bw * block_bytes, bh, cb, user, "Loading...");
  for (uint32_t by = 0; by < bh; ++by) {
    if (in->Read(blocks.data(), 1, blocks.size()) != blocks.size())
      break;
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const uint8_t* b = blocks.data() + size_t{bx} * block_bytes;
      uint8_t px[16][4];
      if (kind == 1) {
        DecodeColorBlock(b, false, px);
      } else {
        DecodeColorBlock(b + 8, true, px);
        // Kinds 2 and 3 store 4 bits of alpha per pixel, the even pixel in the low half of the
        // byte. Multiplying by 17 spreads them over the full range: 8 becomes 136 and 15 becomes
        // 255.
        if (kind <= 3) {
          for (int p = 0; p < 16; ++p)
            px[p][3] = static_cast<uint8_t>(((b[p / 2] >> ((p & 1) * 4)) & 15) * 17);
        } else {
          const uint32_t a0 = b[0];
          const uint32_t a1 = b[1];
          uint8_t a[8];
          a[0] = static_cast<uint8_t>(a0);
          a[1] = static_cast<uint8_t>(a1);
          // The order of the two stored alphas selects the table. With the first larger, six
          // values lie between them: 255 and 0 give 219 for the first step and 36 for the last.
          // Otherwise just four lie between them, and the last two entries are fixed at fully
          // transparent and fully opaque.
          if (a0 > a1) {
            for (uint32_t k = 1; k <= 6; ++k)
              a[k + 1] = static_cast<uint8_t>(((7 - k) * a0 + k * a1 + 3) / 7);
          } else {
            for (uint32_t k = 1; k <= 4; ++k)
              a[k + 1] = static_cast<uint8_t>(((5 - k) * a0 + k * a1 + 2) / 5);
            a[6] = 0;
            a[7] = 255;
          }
          // The 16 table indices of 3 bits cross byte boundaries, so the six bytes are joined into
          // one 48-bit number first, the lowest byte first. Pixel p then takes bits 3p to 3p + 2.
          uint64_t bits = 0;
          for (int i = 0; i < 6; ++i)
            bits |= uint64_t{b[2 + i]} << (8 * i);
          for (int p = 0; p < 16; ++p)
            px[p][3] = a[(bits >> (3 * p)) & 7];
        }
        // These two kinds hold colours already multiplied by their alpha, while the output carries
        // plain colours. A colour of 64 at alpha 128 becomes 64 * 257 / 128 = 128. Pixels with
        // alpha 0 are skipped to avoid dividing by zero, and results above 255 are clamped.
        if (kind == 2 || kind == 4) {
          for (auto& p : px) {
            if (p[3] > 0)
              for (int c = 0; c < 3; ++c) {
                const uint32_t v = p[c] * 257u / p[3];
                p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
              }
          }
        }
      }
      for (uint32_t py = 0; py < 4; ++py)
        for (uint32_t pxi = 0; pxi < 4; ++pxi) {
          const uint32_t x = bx * 4 + pxi;
          if (x < static_cast<uint32_t>(h.width))
            std::memcpy(rows.data() + py * stride + size_t{x} * 4, px[py * 4 + pxi], 4);
        }
    }
    // The four rows of a block row are in stored order, so the row flip is applied to each one and
    // not to the block. With a height of 10 the third block row yields rows 8 and 9 and stops.
    for (uint32_t py = 0; py < 4; ++py) {
      const uint32_t r = by * 4 + py;
      if (r >= static_cast<uint32_t>(h.height))
        break;
      const int32_t y =
          h.topDown ? static_cast<int32_t>(r) : h.height - 1 - static_cast<int32_t>(r);
      if (!sink.Put(y, rows.data() + py * stride))
        return kWERR;
    }
    if (!progress.Step(by))
      return kUSRA;
  }
  return kRCOK;
}

// Picks the decoder by compression. The callers deal with embedded JPEG first and fit the height
// and width before they size the sink, so h must not change between that point and this call.
ERetcode DecodeInto(VStream* in,
                    const BmpHeader& h,
                    uint32_t out_bits,
                    RowSink& sink,
                    ImageLoad* load,
                    gen::basic_string<char>* text,
                    ProgressCallback cb,
                    void* user) {
  if (h.compression == 5 || h.bits == 0)
    return kUNSF;  // embedded PNG data is not decoded
  if (h.compression == 1 || h.compression == 2) {
    // RLE8 needs 8-bit and RLE4 needs 4-bit pixels. DecodeRle sizes its packed row from h.bits but
    // chooses its packing from the compression, so a mismatch must not reach it.
    if ((h.compression == 1 && h.bits != 8) || (h.compression == 2 && h.bits != 4))
      return kIERR;
    return DecodeRle(in, h, sink, load, text, cb, user);
  }
  if (IsDxt(h.compression))
    return DecodeDxt(in, h, sink, cb, user);
  if (out_bits != h.bits && out_bits != 32)
    return kIERR;
  // Bit fields that select no bit of red, green or blue leave every pixel black.
  if (h.compression == 3 && (h.bits == 16 || h.bits == 32) && h.masks[0] == 0 && h.masks[1] == 0 &&
      h.masks[2] == 0) {
    // The picture is still decoded unless ReportDamage asks for a failure; the text tells the
    // caller why it is black.
    if (text != nullptr)
      text->Assign("its bit-field masks are all zero; every pixel is drawn black");
    if (formats::ReportDamage(load))
      return kBADI;
  }
  return DecodePlain(in, h, out_bits, sink, nullptr, cb, user);
}

// Converts pixels per metre to dots per inch: 3780 gives 3780 * 0.0254 = 96.01. The targets are
// left alone when the header has no such fields or holds zero or a value of 0x7FFFFFFF and more,
// so the caller's earlier values serve as defaults.
void Resolution(const BmpHeader& h, float* x, float* y) {
  if (h.os2v1)
    return;
  const uint32_t px = Le32(h.raw + 24);
  const uint32_t py = Le32(h.raw + 28);
  if (px != 0 && px < 0x7FFFFFFF)
    *x = static_cast<float>(px * 0.0254);
  if (py != 0 && py < 0x7FFFFFFF)
    *y = static_cast<float>(py * 0.0254);
}

bool IsJpeg(const BmpHeader& h) {
  return h.compression == 4 || h.compression == kJPEG;
}

// The JPEG data behind the header: the loader decodes it from the stream's position.
Libjpeg::Loader* NewJpegLoader(VStream* in,
                               int32_t output_mode,
                               ImageLoad* load,
                               ProgressCallback cb,
                               void* user) {
  // The caller owns the loader; both uses here put it into a unique_ptr. The stream must still
  // stand where ReadBmpHeader left it, at the first byte of the JPEG data.
  auto* loader = new Libjpeg::Loader(in, Libjpeg::AllocatePagedRaster, Libjpeg::ReleasePagedRaster);
  loader->output_mode = output_mode;
  loader->strict = load != nullptr && load->strict != 0;
  loader->SetProgress(cb, user);
  return loader;
}

// Uncompressed rows cost what they declare: before a page is allocated for them, the data
// must hold at least the first row (a header alone, declaring a huge row, is refused). A
// file whose data ends before its last declared row gives the rows it holds: the height
// shrinks to them and the load is marked damaged (a strict load fails), so that a header
// declaring many more rows than the file carries costs no more than the rows it has.
ERetcode FitPlainRows(VStream* in, BmpHeader& h, ImageLoad* load, gen::basic_string<char>* text) {
  const bool plain = h.bits != 0 && h.compression != 1 && h.compression != 2 &&
                     h.compression != 5 && !IsDxt(h.compression) && !IsJpeg(h);
  if (!plain)
    return kRCOK;
  const uint64_t size = in->GetSize();
  // The position is compared first because the subtraction is unsigned and would wrap to a huge
  // size if the data began past the end. For the kinds handled here the stride is at least 4, so
  // the division below is sound.
  if (h.data > size || size - h.data < h.rowStride) {
    if (text != nullptr)
      gen::Format(*text, "data ends before the first of %d rows", h.height);
    return kBADI;
  }
  // An incomplete last row is not counted: 1000 bytes with a stride of 32 hold 31 rows. The new
  // height also moves the flip of a bottom-up picture, so the rows kept stay in their right order
  // with no blank band above them.
  const uint64_t rows = (size - h.data) / h.rowStride;
  if (rows < static_cast<uint64_t>(h.height)) {
    if (formats::ReportDataEnd(load, text, static_cast<int64_t>(rows), h.height, true))
      return kBADI;
    h.height = static_cast<int32_t>(rows);
  }
  return kRCOK;
}

// RLE codes may leave the rows after an end of bitmap, or after the data ends, blank, and the
// columns right of their last pixel. A picture of up to kBlankFillPixels keeps them; a larger
// one gives only the rows and columns its codes reached (the picture shrinks to them and the
// load is marked damaged, a strict load fails), so that a few bytes of codes declaring a huge
// picture cost no more than the pixels they fill. The codes are walked once before any row is
// stored, with the decoder's rules, and the stream goes back.

ERetcode FitRleRows(VStream* in, BmpHeader& h, ImageLoad* load, gen::basic_string<char>* text) {
  // Other kinds are left to FitPlainRows, which in turn passes RLE by, so the loaders can call
  // both in a row.
  if (h.compression != 1 && h.compression != 2)
    return kRCOK;
  const auto w = static_cast<uint32_t>(h.width);
  if (uint64_t{w} * static_cast<uint32_t>(h.height) <= formats::kBlankFillPixels)
    return kRCOK;
  const bool rle4 = h.compression == 2;
  const uint64_t start = in->Tell();
  std::vector<uint8_t> buf(size_t{64} << 10);
  size_t have = 0;
  size_t at = 0;
  // Next byte of the codes, or -1 at the end of the data.
  auto next = [&]() -> int {
    if (at == have) {
      have = in->Read(buf.data(), 1, buf.size());
      at = 0;
      if (have == 0)
        return -1;
    }
    return buf[at++];
  };
  uint64_t row = 0;  // in file order
  uint32_t x = 0;
  uint32_t columns = 0;  // right of the rightmost pixel the codes set
  bool touched = false;
  const auto height = static_cast<uint64_t>(h.height);
  while (row < height) {
    // Both bytes are fetched in separate statements to fix their order. An odd byte at the end of
    // the data counts as the end, as in DecodeRle, where a pair cannot be read in full.
    const int a = next();
    const int b = next();
    if (a < 0 || b < 0)
      break;
    if (a > 0) {
      // A run past the edge leaves the cursor at the declared width, as it does in the decoder.
      // The pixel values do not matter here, so a run drawn with index 0 counts as reached too.
      x = std::min<uint32_t>(w, x + static_cast<uint32_t>(a));
      columns = std::max(columns, x);
      touched = true;
      continue;
    }
    if (b == 0) {
      ++row;
      x = 0;
      touched = false;
    } else if (b == 1) {
      break;
    } else if (b == 2) {
      const int dx = next();
      const int dy = next();
      if (dx < 0 || dy < 0)
        break;
      uint32_t step = static_cast<uint32_t>(dx);
      if (rle4)
        step = (step + 1) & ~1u;
      // This test and the rounding above it must stay equal to those in DecodeRle. If the walk
      // stopped at a different code, the picture would be cut to a size that does not match what
      // is then decoded.
      if (x + step > w || row + static_cast<uint64_t>(dy) >= height + (x + step == 0 ? 1 : 0))
        break;
      // A move down finishes the row in progress, so the row it lands on has no pixels yet. A move
      // within the row keeps the pixels already counted.
      if (dy > 0)
        touched = false;
      row += static_cast<uint64_t>(dy);
      x += step;
    } else {
      uint32_t bytes = rle4 ? (static_cast<uint32_t>(b) + 1) / 2 : static_cast<uint32_t>(b);
      bytes += bytes & 1;
      bool cut = false;
      for (uint32_t i = 0; i < bytes && !cut; ++i)
        cut = next() < 0;
      if (cut)
        break;
      x = std::min<uint32_t>(w, x + static_cast<uint32_t>(b));
      columns = std::max(columns, x);
      touched = true;
    }
  }
  // The walk has consumed the codes, and read ahead in blocks of up to 64 KiB, so the stream must
  // go back to the first code before DecodeRle reads them again.
  if (!in->SetPos(start))
    return kRERR;
  // A row in progress counts once a run or literal has touched it. Codes that finish two rows and
  // draw in the third give 3, while codes that merely move into the third give 2.
  const uint64_t reached = std::min(height, row + (touched ? 1 : 0));
  if (reached == height && columns == w)
    return kRCOK;
  if (reached == 0 || columns == 0) {
    if (text != nullptr)
      gen::Format(*text, "RLE codes set no pixel of the %u x %d picture", w, h.height);
    return kBADI;
  }
  if (text != nullptr)
    gen::Format(*text,
                "RLE codes reach %llu of %d rows and %u of %u columns; the picture keeps them",
                static_cast<unsigned long long>(reached), h.height, columns, w);
  if (formats::ReportDamage(load))
    return kBADI;
  // The declared width is saved before it is overwritten, because the decoder still checks moves
  // and overruns against it. If the codes of a 20000-column picture reach 500 columns and 3 rows,
  // codeWidth is 20000, the width 500 and the height 3. A nonzero codeWidth also tells DecodeRle
  // that the message has been written.
  h.codeWidth = h.width;
  h.width = static_cast<int32_t>(columns);
  h.height = static_cast<int32_t>(reached);
  return kRCOK;
}

// Bare data starts at the info header, without the 14-byte file header. Unless the BMP options say
// so, a file header is expected.
bool BareLoad(const ImageLoad* load, const ImageDataExchange* data) {
  const BMPLoad* own = formats::OwnLoad<BMPLoad>(load, data);
  return own != nullptr && own->bare != 0;
}

}  // namespace

// Loads the picture into one page. The header is read first, then the size is cut to what the data
// supports, and just then are pixels allocated and decoded. Embedded JPEG leaves early, with its
// own decoder supplying size, pixels and resolution.
ERetcode LoadBMPImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    BmpHeader h;
    TSL_RETURN_IF_ERROR(ReadBmpHeader(file.stream, !BareLoad(load, data), h, data->errorText));
    if (IsJpeg(h)) {
      std::unique_ptr<Libjpeg::Loader> jpeg(
          NewJpegLoader(file.stream, data->outputMode, load, data->progress, data->progressUser));
      jpeg->error_text = data->errorText;
      CoreBitmap header;
      header.bytes_per_line = -1;
      TSL_RETURN_IF_ERROR(jpeg->DecodeImage(&header));
      data->AddPage(new IDEPage(header, jpeg->x_resolution, jpeg->y_resolution, nullptr, nullptr),
                    load);
      return kRCOK;
    }
    TSL_RETURN_IF_ERROR(FitPlainRows(file.stream, h, load, data->errorText));
    TSL_RETURN_IF_ERROR(FitRleRows(file.stream, h, load, data->errorText));
    const uint32_t out_bits = OutputBits(h, data->outputMode);
    uint8_t* pixels =
        data->AllocPagePixels(h.width, h.height, static_cast<int32_t>(out_bits), true);
    if (pixels == nullptr)
      return kOMEM;
    // The page's rows are padded to 4 bytes, while the sink is also told the unpadded length.
    // Three 24-bit pixels occupy 9 bytes of a 12-byte row.
    const uint64_t stride = RowBytes64(uint64_t(h.width), out_bits, true);
    MemoryRowSink sink(pixels, stride, RowBytes64(uint64_t(h.width), out_bits, false), h.height);
    if (data->allocPixels == nullptr)
      sink.SetZeroed();  // AllocPages hands out zeroed pages
    const ERetcode rc = DecodeInto(file.stream, h, out_bits, sink, load, data->errorText,
                                   data->progress, data->progressUser);
    if (!rc.ok()) {
      // Until the page is built below, nothing else holds the pixels, so a failed or cancelled
      // decode must release them here.
      data->FreePagePixels(pixels);
      return rc;
    }
    float xdpi = 96.0f;
    float ydpi = 96.0f;
    Resolution(h, &xdpi, &ydpi);
    data->AddPage(
        new IDEPage(h.width, h.height, pixels, h.palette, OutputFormat(out_bits), xdpi, ydpi, true),
        load);
    return kRCOK;
  });
}

ERetcode LoadBMPPixmapData(PixmapLoadContext* c) {
  return GuardExport([&]() -> ERetcode {
    if (c == nullptr || c->input == nullptr || c->rows == nullptr)
      return kBADA;
    BmpHeader h;
    TSL_RETURN_IF_ERROR(ReadBmpHeader(c->input, !BareLoad(c->load, nullptr), h, c->errorText));
    if (IsJpeg(h)) {
      std::unique_ptr<Libjpeg::Loader> jpeg(
          NewJpegLoader(c->input, c->outputMode, c->load, c->progress, c->progressUser));
      jpeg->error_text = c->errorText;
      if (c->spool != nullptr)
        TSL_RETURN_IF_ERROR(c->spool->Create(0));
      CoreBitmap header;
      TSL_RETURN_IF_ERROR(jpeg->DecodePixmap(&header, c->rows));
      c->bitmap.pixels = nullptr;
      c->bitmap.width = header.width;
      c->bitmap.height = header.height;
      c->bitmap.bytes_per_line = 0;
      c->bitmap.format = header.format;
      std::memcpy(c->bitmap.palette, header.palette, sizeof(header.palette));
      c->xDpi = jpeg->x_resolution;
      c->yDpi = jpeg->y_resolution;
      return kRCOK;
    }
    TSL_RETURN_IF_ERROR(FitPlainRows(c->input, h, c->load, c->errorText));
    TSL_RETURN_IF_ERROR(FitRleRows(c->input, h, c->load, c->errorText));
    const uint32_t out_bits = OutputBits(h, c->outputMode);
    const uint64_t packed = RowBytes64(uint64_t(h.width), out_bits, false);
    StreamRowSink sink(c->rows, packed, h.height);
    if (c->spool != nullptr) {
      // Emptied first, the spool file reads as zeros wherever no row is written, so the
      // blank rows that RLE codes skip need no writes.
      TSL_RETURN_IF_ERROR(c->spool->Create(0));
      TSL_RETURN_IF_ERROR(c->spool->Create(packed * uint64_t(h.height)));
      // The zeros are guaranteed just for the spool's own stream. If rows go to some other stream,
      // the sink is not told that its target is blank.
      if (c->rows == &c->spool->stream())
        sink.SetZeroed();
    }
    TSL_RETURN_IF_ERROR(DecodeInto(c->input, h, out_bits, sink, c->load, c->errorText, c->progress,
                                   c->progressUser));
    c->bitmap.pixels = nullptr;
    c->bitmap.width = h.width;
    c->bitmap.height = h.height;
    c->bitmap.bytes_per_line = 0;
    c->bitmap.format = OutputFormat(out_bits);
    std::memcpy(c->bitmap.palette, h.palette, sizeof(h.palette));
    Resolution(h, &c->xDpi, &c->yDpi);
    return kRCOK;
  });
}

// Builds a 32-bit thumbnail by reading just the rows the reducer asks for. This needs rows at
// computable positions, so RLE, DXT and embedded pictures are refused, as are bit fields in
// layouts other than those tested below.
ERetcode LoadBMPImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    if (data->thumbnailFallback == 0)
      return kTMIS;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    BmpHeader h;
    TSL_RETURN_IF_ERROR(ReadBmpHeader(file.stream, true, h, data->errorText));
    if (h.compression != 0 && h.compression != 3)
      return kUNSF;
    // The reducer is told the pixel layout by this number: the depth itself, or 16565 for 5-6-5
    // pixels. Sixteen bits without masks, or with 5-5-5 masks, stay 16.
    int32_t kind = static_cast<int32_t>(h.bits);
    if (h.compression == 3) {
      if (h.bits == 32 && !(h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF))
        return kUNSF;
      if (h.bits == 16) {
        if (h.masks[2] != 0x1F)
          return kUNSF;
        if (h.masks[0] == 0xF800 && h.masks[1] == 0x07E0)
          kind = 16565;
        else if (!(h.masks[0] == 0x7C00 && h.masks[1] == 0x03E0))
          return kUNSF;
      }
    }
    ThumbnailReducer reducer(data, data->thumbWidth, data->thumbHeight, h.width, h.height, kind,
                             false, h.palette);
    if (reducer.output == nullptr)
      return kOMEM;
    std::vector<uint8_t> row(h.rowStride);
    ProgressCounter progress(static_cast<uint32_t>(h.rowStride), static_cast<uint32_t>(h.height),
                             data->progress, data->progressUser, "Loading...");
    for (int32_t y = 0; y < h.height; ++y) {
      if (reducer.WantsNextRow()) {
        // Rows are visited from the top of the picture down, unlike in DecodePlain, which follows
        // the file. In a bottom-up file of 100 rows, y = 0 is stored row 99, hence the seek before
        // each read.
        const int32_t stored = h.topDown ? y : h.height - 1 - y;
        if (!file.stream->SetPos(h.data + h.rowStride * uint64_t(stored)) ||
            file.stream->Read(row.data(), 1, row.size()) != row.size()) {
          // The rows the file holds whole; those it lacks stay blank (a strict load fails).
          const uint64_t size = file.stream->GetSize();
          // Counts whole rows in the file for the report, with 0 when the data would start at or
          // past the end. The count is capped at the height because a file may hold more bytes
          // than its rows need.
          const uint64_t held =
              size > h.data && h.rowStride != 0 ? (size - h.data) / h.rowStride : 0;
          if (formats::ReportDataEnd(load, data->errorText,
                                     static_cast<int64_t>(std::min(held, uint64_t(h.height))),
                                     h.height, false))
            return kBADI;
          break;
        }
        reducer.AddRow(row.data());
      }
      if (!progress.Step(static_cast<uint32_t>(y)))
        return kUSRA;
    }
    const int32_t tw = reducer.targetWidth;
    const int32_t th = reducer.targetHeight;
    data->AddPage(
        new IDEPage(tw, th, reducer.Release(), nullptr, EFormat::kRgba32, 96.0f, 96.0f, true),
        load);
    return kRCOK;
  });
}

// Reads the headers alone and describes the picture without decoding it. It parses them itself
// instead of using ReadBmpHeader, so it can also report on pictures the loaders would refuse, for
// example for their size or compression.
ERetcode GetBMPFileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  return GuardExport([&]() -> ERetcode {
    // Handed to the caller before the file is opened, so on a failure the caller still holds the
    // object, with whatever fields had been filled by then.
    auto* info = new BMPInfo();
    *out = info;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    VStream* in = file.stream;
    info->fileSize = in->GetSize();
    info->fileTime = static_cast<uint64_t>(in->GetTime());
    info->SetDescription("Windows Bitmap");
    uint8_t fh[14];
    uint8_t raw[124] = {};
    gen::basic_string<char>* text = data->errorText;
    const bool whole = in->Read(fh, 1, 14) == 14;
    if (whole && (fh[0] != 'B' || fh[1] != 'M'))
      return formats::Refuse(text, "not a bitmap file (no \"BM\" header)");
    if (!whole || in->Read(raw, 1, 4) != 4)
      return formats::Refuse(text, "file ends inside its headers");
    const uint32_t size = Le32(raw);
    const uint32_t take = size < 124 ? size : 124;
    if (take < 12)
      return formats::Refuse(text, "unknown info header size");
    if (in->Read(raw + 4, 1, take - 4) != take - 4)
      return formats::Refuse(text, "file ends inside its headers");
    info->xDpi = info->yDpi = 96.0f;
    uint32_t bits = 0;
    if (size == 12) {
      info->width = Le16(raw + 4);
      info->height = Le16(raw + 6);
      bits = Le16(raw + 10);
      info->version = 1;
    } else {
      if (take < 40)
        return formats::Refuse(text, "unknown info header size");
      info->width = static_cast<int32_t>(Le32(raw + 4));
      const auto height = static_cast<int32_t>(Le32(raw + 8));
      // The sign of the height expresses just the row order and is dropped. INT_MIN cannot be
      // negated, so it is reported as INT_MAX.
      info->height = height == INT_MIN ? INT_MAX : (height < 0 ? -height : height);
      bits = Le16(raw + 14);
      const uint32_t compression = Le32(raw + 16);
      const uint32_t px = Le32(raw + 24);
      const uint32_t py = Le32(raw + 28);
      if (px != 0)
        info->xDpi = static_cast<float>(px * 0.0254);
      if (py != 0)
        info->yDpi = static_cast<float>(py * 0.0254);
      // Told by the header size alone: 12 is version 1, 64 is 2, 108 is 4, 124 is 5, and the
      // 40-byte header and other sizes count as 3.
      info->version = size == 108 ? 4 : size == 124 ? 5 : size == 64 ? 2 : 3;
      uint32_t masks[4] = {};
      if (take >= 56) {
        for (size_t i = 0; i < 4; ++i)
          masks[i] = Le32(raw + 40 + 4 * i);
      } else if (compression == 3) {
        // After a 40-byte header the stream stands right at the masks, so they can be read without
        // a seek. If they are cut off, the masks stay zero and 16-bit pixels are reported as
        // 5-5-5.
        uint8_t m[12];
        if (in->Read(m, 1, 12) == 12)
          for (size_t i = 0; i < 3; ++i)
            masks[i] = Le32(m + 4 * i);
      }
      if (bits == 16) {
        info->format = EFormat::kRgb555;
        if (compression == 3) {
          if (masks[1] == 0x07E0)
            info->format = EFormat::kRgb565;
          else if (masks[0] == 0x0F00 && masks[1] == 0x00F0 && masks[2] == 0x000F)
            info->format = EFormat::kRgba4444;
          else if (info->version >= 4 && masks[3] != 0)
            info->format = EFormat::kRgba5551;
        }
      }
      // Both RLE kinds share the value 1. The DXT kinds count up from 14 by their last letter, so
      // "DXT1" gives 14 and "DXT5" gives 18.
      if (compression == 1 || compression == 2)
        info->compression = 1;
      else if (IsDxt(compression))
        info->compression = 14 + ((compression >> 24) - '1');
    }
    info->bitsPerPixel = static_cast<int32_t>(bits);
    // The depth is judged last, so a picture of unknown depth fails with its size, resolution and
    // version already filled in.
    return IsPixelDepth(bits) ? kRCOK : kBADI;
  });
}

}  // namespace glib
