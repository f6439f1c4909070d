// Interlaced and padded packed 12-bit unpackers.
#include "imaging/tiff/camera/UnpackInterlaced.h"

#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

// One strip row of P12 samples (3 bytes for 2, most significant first) into raw row `row`;
// reads stop at the row's own bytes.
void P12Row(const uint8_t* data,
            uint64_t bytes,
            int64_t row,
            int x,
            int width,
            RawUnpackContext& context) {
  for (int c = 0; c < width; c += 2) {
    const uint64_t at = uint64_t(c / 2) * 3;
    // A pair is stored only when its three bytes are all present. Bytes 12 34 56 give 0x123 and
    // 0x456.
    if (at + 3 > bytes)
      break;
    const uint8_t* b = data + at;
    context.Store(row, x + c, uint32_t{b[0]} << 4 | b[1] >> 4);
    if (c + 1 < width)
      context.Store(row, x + c + 1, uint32_t(b[1] & 15) << 8 | b[2]);
  }
}

}  // namespace

void UnpackP12NikonInterlaced(const RowPiece& piece, RawUnpackContext& context) {
  const int h = piece.height;
  // With h = 5, strip rows 0 to 4 land on rows 0, 2, 1, 3, 4 of the span.
  const int paired = h & ~1;  // rows that have a partner in the other half
  const int half = paired / 2;
  for (int i = 0; i < h; ++i) {
    int64_t row;
    if (i >= paired)
      row = int64_t{piece.y} + i;  // the unpaired last row stays in place
    else if (i < half)
      row = int64_t{piece.y} + int64_t{2} * i;
    else
      row = int64_t{piece.y} + int64_t{2} * (i - half) + 1;
    P12Row(piece.source + uint64_t(i) * piece.source_stride, piece.source_stride, row, piece.x,
           piece.width, context);
  }
}

void UnpackP12OlympusInterlaced(const RowPiece& piece, RawUnpackContext& context) {
  // The strip's position only picks the even or odd field; rows then advance by two from the top
  // of the image, not from piece.y.
  const int64_t first = piece.y == 0 ? 0 : 1;
  for (int i = 0; i < piece.height; ++i) {
    P12Row(piece.source + uint64_t(i) * piece.source_stride, piece.source_stride,
           first + 2 * int64_t{i}, piece.x, piece.width, context);
  }
}

// A raw width of 3360 gives 5376 bytes.
uint64_t E300RowBytes(int raw_width) {
  return raw_width > 0 ? uint64_t(raw_width) * 16 / 10 : 0;
}

// Image columns go to the raw buffer and the chosen dark columns are only summed, to set the black
// level after the last row.
void UnpackE300(const RowPiece& piece, RawUnpackContext& context) {
  const auto* state = static_cast<const E300State*>(context.maker);
  if (state == nullptr || piece.height <= 0)
    return;
  const int raw_width = state->raw_width;
  const int image_width = state->image_width;
  // Which columns past the image hold dark samples.
  int dark_first = image_width;
  // By default everything past the image counts as dark. Width 3360 skips the first four of those
  // columns, width 3280 takes just the first eight, and the clamp keeps the range inside the raw
  // row.
  int dark_end = raw_width;
  if (raw_width == 3360)
    dark_first = image_width + 4;
  else if (raw_width == 3280)
    dark_end = image_width + 8;
  if (dark_end > raw_width)
    dark_end = raw_width;
  const uint64_t stride = E300RowBytes(raw_width);
  const uint64_t available = PieceBytes(piece);
  int64_t dark = 0;
  for (int i = 0; i < piece.height; ++i) {
    const uint64_t start = uint64_t(i) * stride;
    if (start >= available)
      break;
    const uint8_t* data = piece.source + start;
    // The last row may be cut short; it is then decoded up to its last complete pair.
    const uint64_t bytes = available - start < stride ? available - start : stride;
    // 15 data bytes (10 samples) then one pad byte.
    for (int c = 0; c < raw_width; c += 2) {
      // Column 12 is the second pair of the second 16-byte group: 16 + 3 = byte 19.
      const uint64_t at = uint64_t(c / 10) * 16 + uint64_t(c % 10) / 2 * 3;
      if (at + 3 > bytes)
        break;
      const uint8_t* b = data + at;
      // Here the low bits come first: bytes 12 34 56 give 0x412 and 0x563.
      const uint32_t s[2] = {(uint32_t{b[1]} << 8 | b[0]) & 0xFFF,
                             (uint32_t{b[2]} << 4 | b[1] >> 4) & 0xFFF};
      for (int k = 0; k < 2 && c + k < raw_width; ++k) {
        const int col = c + k;
        if (col < image_width)
          context.Store(int64_t{piece.y} + i, col, s[k]);
        else if (col >= dark_first && col < dark_end)
          dark += s[k];
      }
    }
  }
  // The black level already in the context is part of the sum being divided. Starting from 0,
  // eight dark columns over two rows that sum to 1024 give 1024 / 16 = 64. Without dark columns
  // the division is skipped, which avoids dividing by zero.
  const int64_t columns = dark_end > dark_first ? dark_end - dark_first : 0;
  int64_t black = context.black + dark;
  if (columns > 0)
    black /= columns * piece.height;
  context.black = static_cast<int>(black < 65535 ? black : 65535);
}

}  // namespace glib::Libtiff
