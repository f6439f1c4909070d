// SGI Log rows: run-length byte planes or 3-byte pixels gathered into one row of values.
#include "imaging/tiff/decode/LOGxCodec.h"

#include <algorithm>
#include <new>

#include "imaging/base/DecoderLimits.h"
#include "imaging/codec/Parser.h"

namespace glib::Libtiff {

// The row layout is fixed here for the whole image: 100 pixels take 200 bytes as LogL and 400
// otherwise. The width is checked before anything is allocated from it.
ERetcode LOGxCodec::Setup() {
  TSL_RETURN_IF_ERROR(BaseDecoder::Setup());
  const ImageTags& image = owner_.image();
  width_ = image.image_width > 0 ? static_cast<uint64_t>(image.image_width) : 0;
  run_length_ = image.compression == 34676;
  const bool log_l = run_length_ && image.photometric == 32844;
  planes_ = log_l ? 2 : 4;
  value_bytes_ = log_l ? 2 : 4;
  big_endian_ = owner_.parser().big_endian();
  if (width_ == 0 || !FitsDecoderLimit(width_, 1, 32)) {
    Message("SGI Log rows of %llu pixels cannot be decoded",
            static_cast<unsigned long long>(width_));
    return kBADI;
  }
  words_.reset(new (std::nothrow) uint32_t[width_]);
  row_.reset(new (std::nothrow) uint8_t[width_ * value_bytes_]);
  return words_ != nullptr && row_ != nullptr ? kRCOK : kOMEM;
}

void LOGxCodec::ReleaseBuffers() {
  words_.reset();
  row_.reset();
}

// False means that the row is incomplete and must not be written. `damaged` is set only when a run
// is too long for its plane, not when the input simply ends.
bool LOGxCodec::DecodeRow(StripInput& in, bool* damaged) {
  uint32_t* words = words_.get();
  if (!run_length_) {
    for (uint64_t x = 0; x < width_; ++x) {
      const int b0 = in.Next();
      const int b1 = in.Next();
      const int b2 = in.Next();
      // Testing the last byte is enough as long as Next stays negative once the input has ended.
      if (b2 < 0) {
        return false;
      }
      words[x] = static_cast<uint32_t>(b0 << 16 | b1 << 8 | b2);
    }
    return true;
  }
  // The planes are combined with OR, so bits of the previous row would otherwise remain.
  std::fill(words, words + width_, 0u);
  for (uint32_t plane = 0; plane < planes_; ++plane) {
    // Four planes are shifted by 24, 16, 8 and 0 bits, two planes by 8 and 0.
    const unsigned shift = 8 * (planes_ - 1 - plane);
    uint64_t x = 0;
    while (x < width_) {
      const int control = in.Next();
      if (control < 0) {
        return false;
      }
      if (control >= 128) {
        // Control 128 gives 2 copies and 255 gives 129.
        const uint64_t count = static_cast<uint64_t>(control) - 126;
        const int value = in.Next();
        if (value < 0) {
          return false;
        }
        if (count > width_ - x) {
          *damaged = true;
          return false;
        }
        for (uint64_t i = 0; i < count; ++i) {
          words[x++] |= static_cast<uint32_t>(value) << shift;
        }
      } else {
        // A count of 0 copies nothing, but its control byte is used up, so the loop still moves
        // on.
        const uint64_t count = static_cast<uint64_t>(control);
        if (count > width_ - x) {
          *damaged = true;
          return false;
        }
        for (uint64_t i = 0; i < count; ++i) {
          const int value = in.Next();
          if (value < 0) {
            return false;
          }
          words[x++] |= static_cast<uint32_t>(value) << shift;
        }
      }
    }
  }
  return true;
}

ERetcode LOGxCodec::Decode(VStream* input, StripOutput& out) {
  // Setup must have succeeded, with no ReleaseBuffers since.
  if (words_ == nullptr || row_ == nullptr) {
    return kIERR;
  }
  StripInput in(input, StripInputLength(input, owner_.CurrentStripByteCount()));
  const uint64_t row_size = width_ * value_bytes_;
  bool damaged = false;
  uint32_t rows = 0;
  while (!out.full()) {
    if (!ReportRow(rows)) {
      return kUSRA;
    }
    if (!DecodeRow(in, &damaged)) {
      break;
    }
    uint8_t* row = row_.get();
    for (uint64_t x = 0; x < width_; ++x) {
      const uint32_t word = words_[x];
      for (uint32_t b = 0; b < value_bytes_; ++b) {
        // The word 0x00010203 is stored as 00 01 02 03 in a big-endian file and as 03 02 01 00 in
        // a little-endian one.
        const unsigned shift = big_endian_ ? 8 * (value_bytes_ - 1 - b) : 8 * b;
        row[x * value_bytes_ + b] = static_cast<uint8_t>(word >> shift);
      }
    }
    if (!out.Write(row, row_size)) {
      return kWERR;
    }
    ++rows;
    // A 200-byte row with 300 bytes per row gets 100 zero bytes, fewer if the output is nearly
    // full.
    if (out.is_stream() && row_size < bytes_per_row_ &&
        !out.Fill(0, std::min<uint64_t>(bytes_per_row_ - row_size, out.remaining()))) {
      return kWERR;
    }
  }
  if (rows == 0 && !out.full()) {
    return kBADI;
  }
  // Input that ends after at least one row gives kRCOK; only an overlong run is reported as short
  // data.
  return damaged ? ShortData() : kRCOK;
}

}  // namespace glib::Libtiff
