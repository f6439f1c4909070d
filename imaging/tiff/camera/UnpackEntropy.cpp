// Olympus and Phase One entropy-coded row unpackers.
#include "imaging/tiff/camera/UnpackEntropy.h"

#include <cstdlib>

#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

// Callers keep n below 32, since the mask shifts a 32-bit one by n.
uint32_t StripBits::Read(int n) {
  if (n <= 0)
    return 0;
  // Whole bytes are loaded until n bits are held, so at most 7 bits carry over to the next call;
  // older bits stay above them in the window and the mask drops them.
  while (held_ < n) {
    const uint8_t byte = position_ < size_ ? data_[position_] : 0;
    ++position_;
    window_ = window_ << 8 | byte;
    held_ += 8;
  }
  held_ -= n;
  return static_cast<uint32_t>(window_ >> held_) & ((uint32_t{1} << n) - 1);
}

namespace {

// The sample stored at raw (row, col), or 0 outside the buffer.
int Sample(const RawUnpackContext& context, int64_t row, int64_t col) {
  if (!context.raw->Inside(row, col))
    return 0;
  return context.raw->At(
      static_cast<int>(row),
      static_cast<int>(
          col))[CfaColor(context.filters, static_cast<int>(row), static_cast<int>(col))];
}

}  // namespace

// The bit reader runs on through the whole strip while the adaptive state restarts on each row.
// Predictions read back samples stored earlier, so rows and columns must be decoded in order.
void UnpackOlympusCompressed(const RowPiece& piece, RawUnpackContext& context) {
  StripBits bits(piece.source, PieceBytes(piece));
  for (int i = 0; i < piece.height; ++i) {
    const int64_t row = int64_t{piece.y} + i;
    // Per column parity: the last magnitude, the running difference average and a run count.
    int carry[2][3] = {};
    for (int c = 0; c < piece.width; ++c) {
      int* set = carry[c & 1];
      // The low-bit count follows the last magnitude of this column parity. With set[0] = 100 and
      // a run below 3, nbits starts at 4 and stops at 5, as 100 >> 7 is 0; with a longer run it
      // starts at 2 and stops at 7.
      const int extra = set[2] < 3 ? 2 : 0;
      int nbits = 2 + extra;
      while (nbits < 16 && (static_cast<uint16_t>(set[0]) >> (nbits + extra)) != 0)
        ++nbits;
      const int sign = static_cast<int>(bits.Read(1));
      const int low = static_cast<int>(bits.Read(2));
      int high = 0;
      // The high part is a count of zero bits ended by a one. Twelve zeros are an escape without
      // that one bit: the value then follows in 16 - nbits bits, the lowest of which is dropped.
      while (high < 12 && bits.Read(1) == 0)
        ++high;
      if (high == 12)
        high = static_cast<int>(bits.Read(16 - nbits) >> 1);
      set[0] = (high << nbits) | static_cast<int>(bits.Read(nbits));
      // A set sign bit complements the magnitude, so 5 becomes -6, before the running average is
      // added.
      const int diff = (set[0] ^ -sign) + set[1];
      set[1] = (set[1] + 3 * diff) >> 5;
      // A magnitude above 16 clears the run, which brings the wider start length back for the next
      // three samples of this parity.
      set[2] = set[0] > 16 ? 0 : set[2] + 1;
      const int64_t col = int64_t{piece.x} + c;
      int pred;
      // Neighbours lie two rows or columns away to stay on the same colour filter position. The
      // tests count rows from the strip's top, so no prediction reaches into the strip above.
      if (row - piece.y < 2 && c < 2) {
        pred = 0;
      } else if (row - piece.y < 2) {
        pred = Sample(context, row, col - 2);
      } else if (c < 2) {
        pred = Sample(context, row - 2, col);
      } else {
        const int w = Sample(context, row, col - 2);
        const int n = Sample(context, row - 2, col);
        const int nw = Sample(context, row - 2, col - 2);
        // When nw lies strictly between w and n, a steep slope is extrapolated and a gentle one
        // averaged: w 100, nw 140, n 200 gives 160, while 100, 110, 130 gives 115. Otherwise the
        // neighbour further from nw wins.
        if ((w < nw && nw < n) || (n < nw && nw < w)) {
          if (std::abs(w - nw) > 32 || std::abs(n - nw) > 32)
            pred = w + n - nw;
          else
            pred = (w + n) >> 1;
        } else {
          pred = std::abs(w - nw) > std::abs(n - nw) ? w : n;
        }
      }
      const int sample = (pred + static_cast<int>(static_cast<unsigned>(diff) << 2 | low)) & 0xFFFF;
      if (sample >= 4096)
        return;  // not a 12-bit sample: the data are damaged, the rest of the strip stays 0
      context.Store(row, col, static_cast<uint32_t>(sample));
    }
  }
}

namespace {

// Phase One's bit buffer: 32-bit words, least significant byte first, consumed from the top.
class PhaseOneBits {
 public:
  PhaseOneBits(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint32_t Read(int n) {
    if (n <= 0)
      return 0;
    // One refill is enough for any n below 32. Bytes 01 02 03 04 load as 0x04030201, so the first
    // 8 bits read are 04.
    if (held_ < n) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k, ++position_) {
        if (position_ < size_)
          word |= uint32_t{data_[position_]} << (8 * k);
      }
      window_ = window_ << 32 | word;
      held_ += 32;
    }
    held_ -= n;
    return static_cast<uint32_t>(window_ >> held_) & ((uint32_t{1} << n) - 1);
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
  uint64_t window_ = 0;
  int held_ = 0;
};

// Indexed by (zeros - 1) * 2 plus one more bit: three zeros and a 1 select entry 5, length 10.
// Length 14 marks a sample stored whole in 16 bits.
constexpr int kPhaseOneLengths[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

}  // namespace

// Reader, predictions and lengths start anew at each stride, so damage in one row does not carry
// into the next.
void UnpackPhaseOneCompressed(const RowPiece& piece, RawUnpackContext& context) {
  const uint64_t stride = piece.source_stride;
  const uint64_t total = PieceBytes(piece);
  for (int i = 0; i < piece.height; ++i) {
    const uint64_t start = uint64_t(i) * stride;
    PhaseOneBits bits(piece.source + start, total - start);
    const int64_t row = int64_t{piece.y} + i - context.top_margin;
    int pred[2] = {0, 0};
    // A row whose first group keeps its length has read no length yet: its differences are 0
    // until one is set.
    int length[2] = {0, 0};
    // Columns after the last full group of eight have no length codes and are read as whole 16-bit
    // samples.
    const int grouped = piece.width & ~7;
    for (int c = 0; c < piece.width; ++c) {
      const int parity = c & 1;
      if (c >= grouped) {
        length[0] = length[1] = 14;
      } else if ((c & 7) == 0) {
        for (int k = 0; k < 2; ++k) {
          int zeros = 0;
          while (zeros < 5 && bits.Read(1) == 0)
            ++zeros;
          if (zeros > 0)
            length[k] = kPhaseOneLengths[(zeros - 1) * 2 + static_cast<int>(bits.Read(1))];
        }
      }
      const int len = length[parity];
      if (len == 14) {
        pred[parity] = static_cast<int>(bits.Read(16));
      } else if (len > 0) {
        // Maps len bits to a signed step: length 8 covers -127 to 128.
        pred[parity] += static_cast<int>(bits.Read(len)) + 1 - (1 << (len - 1));
      }
      // Margin columns are decoded too, because later predictions build on them.
      context.Store(row, int64_t{piece.x} + c - context.left_margin,
                    static_cast<uint16_t>(pred[parity]));
    }
  }
}

void UnpackPhaseOnePlain(const RowPiece& piece, RawUnpackContext& context) {
  const uint64_t stride = piece.source_stride;
  for (int i = 0; i < piece.height; ++i) {
    const uint8_t* data = piece.source + uint64_t(i) * stride;
    const int64_t row = int64_t{piece.y} + i - context.top_margin;
    // Stops before a sample would cross the stride: 7 bytes yield three samples.
    for (int c = 0; c < piece.width && uint64_t(c) * 2 + 2 <= stride; ++c) {
      const uint8_t* p = data + 2 * static_cast<size_t>(c);
      context.Store(row, int64_t{piece.x} + c - context.left_margin, uint32_t{p[0]} << 8 | p[1]);
    }
  }
}

}  // namespace glib::Libtiff
