// NeXT 2-bit run-length rows, every write kept inside the row.
#include "imaging/tiff/decode/Next2BitCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/codec/Parser.h"

namespace glib::Libtiff {
namespace {
constexpr uint16_t kTileWidth = 322;
}  // namespace

ERetcode Next2BitCodec::Setup() {
  const uint32_t photometric = owner_.image().photometric;
  if (photometric != 0 && photometric != 1) {
    Message("NeXT 2BIT RLE: photometricInterpretation=%d", static_cast<int>(photometric));
    return kUNSF;
  }
  TSL_RETURN_IF_ERROR(BaseDecoder::Setup());
  // A zero or negative image width becomes 0, so the conversion to unsigned cannot turn it into a
  // huge row.
  uint64_t width = owner_.image().image_width > 0 ? owner_.image().image_width : 0;
  uint32_t tile_width = 0;
  // In a tiled image a row is as wide as the tile, so tag 322 replaces the image width.
  if (owner_.parser().GetCurItemU32(kTileWidth, &tile_width, 1, 0)) {
    width = tile_width;
  }
  // Four pixels a byte; a row never holds more pixels than its bytes can take.
  row_pixels_ = std::min<uint64_t>(width, uint64_t{bytes_per_row_} * 4);
  row_.reset(new (std::nothrow) uint8_t[bytes_per_row_]);
  return row_ != nullptr ? kRCOK : kOMEM;
}

ERetcode Next2BitCodec::Decode(VStream* input, StripOutput& out) {
  if (row_ == nullptr) {
    return kIERR;
  }
  StripInput in(input, StripInputLength(input, owner_.CurrentStripByteCount()));
  const uint64_t row_bytes = bytes_per_row_;
  uint8_t* row = row_.get();
  bool anything = false;
  bool damaged = false;
  bool ended = false;
  while (!out.full() && !ended && !damaged) {
    std::memset(row, 0xFF, row_bytes);
    uint64_t pixel = 0;
    bool row_started = false;
    // Runs advance `pixel` and stay in this loop; a literal row or span ends the row at once. With
    // row_pixels_ at 0 no control byte is read, and the row_started test below ends the strip.
    while (pixel < row_pixels_) {
      const int control = in.Next();
      if (control < 0) {
        ended = true;
        break;
      }
      row_started = true;
      if (control == 0x00) {
        // A literal row: everything up to the row's end.
        const uint64_t got = in.Take(row, row_bytes);
        ended = got < row_bytes;
        break;
      }
      if (control == 0x40) {
        const int b0 = in.Next();
        const int b1 = in.Next();
        const int b2 = in.Next();
        const int b3 = in.Next();
        // The end of data is tested before the bytes are combined, so a negative result never
        // enters the offset or length.
        if (b3 < 0) {
          ended = true;
          break;
        }
        const uint64_t offset = static_cast<uint64_t>(b0 << 8 | b1);
        const uint64_t length = static_cast<uint64_t>(b2 << 8 | b3);
        // Offset is compared first so that the subtraction cannot wrap. In an 8-byte row, offset 2
        // with length 5 fits (5 <= 6), while offset 6 with length 5 is damage.
        if (offset > row_bytes || length > row_bytes - offset) {
          damaged = true;
          break;
        }
        ended = in.Take(row + offset, length) < length;
        break;
      }
      // Control 0x85 is a run of 5 pixels of value 2. A count of 0, as in 0x80, writes nothing and
      // the next control byte is read.
      const uint64_t count = static_cast<uint64_t>(control & 0x3F);
      const uint8_t value = static_cast<uint8_t>(control >> 6);
      if (count > row_pixels_ - pixel) {
        damaged = true;
        break;
      }
      for (uint64_t i = 0; i < count; ++i, ++pixel) {
        // The leftmost pixel sits in the top two bits: pixel 5 goes to byte 1 with shift 4. Its
        // old bits must be cleared first, since the row starts as 0xFF and OR alone would leave 3.
        const unsigned shift = 6 - 2 * static_cast<unsigned>(pixel & 3);
        uint8_t& byte = row[pixel >> 2];
        byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (value << shift));
      }
    }
    if (!row_started) {
      break;
    }
    anything = true;
    // A row cut short by damage or the end of data is still written, keeping the pixels decoded so
    // far.
    if (!out.Write(row, row_bytes)) {
      return kWERR;
    }
  }
  if (!anything && !out.full()) {
    return kBADI;
  }
  return damaged ? ShortData() : kRCOK;
}

}  // namespace glib::Libtiff
