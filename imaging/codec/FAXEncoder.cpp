// Fax encoding (ITU-T T.4 §4.1 and §4.2, T.6) with 64-bit scans for the changing elements.
#include "imaging/codec/FAXEncoder.h"

#include <cstring>
#include <new>
#include <utility>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VStream.h"
#include "imaging/codec/FaxCodes.h"

namespace glib {
namespace {

constexpr uint32_t kNoEndCodes = 1;
constexpr uint32_t kNoEol = 2;
constexpr uint32_t kPadRow = 4;
constexpr uint32_t kWordAlign = 8;

// The buffer is written when it holds this much at the start of a row or at the end; it has
// room for one more row beyond, so a row is never split by a write and a failed write can
// always be retried from a row boundary.
constexpr size_t kFlushSize = 65536;

constexpr uint32_t kModeOptions[5] = {
    kNoEndCodes | kNoEol | kPadRow,     // 0
    kNoEndCodes | kNoEol | kWordAlign,  // 1
    kNoEndCodes,                        // 2
    kNoEndCodes,                        // 3
    0,                                  // 4
};

struct ReverseTable {
  uint8_t v[256];
  constexpr ReverseTable() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        r |= ((i >> b) & 1) << (7 - b);
      v[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReverseTable kReverse;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace

FAXEncoder::FAXEncoder(VStream* output) : output_(output) {}
FAXEncoder::~FAXEncoder() = default;

bool FAXEncoder::Begin(int mode,
                       int32_t columns,
                       int32_t rows,
                       bool reverse_bits,
                       bool align_eol,
                       double resolution) {
  buffer_.reset();
  lines_.reset();
  mode_ = -1;
  if (mode < 0 || mode > 4 || columns < 1 || output_ == nullptr)
    return false;
  // A coded row takes at most about one byte per pixel (a one-pixel run costs at most 8 bits,
  // a horizontal pair 12), plus EOL, tag and alignment.
  const uint64_t row_room = uint64_t(columns) * 2 + 128;
  if (!FitsDecoderLimit(row_room, 1, 8) || !FitsDecoderLimit(uint64_t(columns) + 64, 2, 1))
    return false;
  row_bytes_ = (static_cast<size_t>(columns) + 7) / 8;
  capacity_ = kFlushSize + static_cast<size_t>(row_room);
  const size_t line = row_bytes_ + 16;  // spare zero bytes for the 64-bit scans
  buffer_.reset(new (std::nothrow) uint8_t[capacity_]);
  lines_.reset(new (std::nothrow) uint8_t[2 * line]());
  if (!buffer_ || !lines_) {
    buffer_.reset();
    lines_.reset();
    return false;
  }
  cur_ = lines_.get();
  ref_ = lines_.get() + line;
  mode_ = mode;
  options_ = kModeOptions[mode];
  columns_ = columns;
  rows_ = rows;
  rows_done_ = 0;
  reverse_ = reverse_bits;
  align_eol_ = align_eol;
  k_ = resolution > 150 ? 4 : 2;
  group_left_ = k_ - 1;
  two_d_next_ = false;
  finished_ = false;
  pending_ = false;
  fill_ = 0;
  flushed_ = 0;
  partial_ = 0;
  partial_bits_ = 0;
  return true;
}

void FAXEncoder::PutByte(uint8_t byte) {
  // The capacity holds the flush size plus a whole row, so this never overflows.
  buffer_[fill_++] = reverse_ ? kReverse.v[byte] : byte;
}

void FAXEncoder::PutBits(uint32_t code, int length) {
  uint32_t acc = (partial_ << length) | code;
  int total = partial_bits_ + length;
  while (total >= 8) {
    total -= 8;
    PutByte(static_cast<uint8_t>(acc >> total));
  }
  partial_ = acc & ((1u << total) - 1);
  partial_bits_ = total;
}

void FAXEncoder::PadToByte() {
  if (partial_bits_ != 0)
    PutBits(0, 8 - partial_bits_);
}

void FAXEncoder::PutRun(int64_t run, bool black) {
  const fax::Code* make_up = black ? fax::kBlackMakeUp : fax::kWhiteMakeUp;
  const fax::Code* terminating = black ? fax::kBlackTerminating : fax::kWhiteTerminating;
  while (run > 2623) {
    PutBits(fax::kExtendedMakeUp[12].bits, fax::kExtendedMakeUp[12].length);  // 2560
    run -= 2560;
  }
  if (run >= 64) {
    const int64_t k = run / 64;  // 1 .. 40
    const fax::Code c = k <= 27 ? make_up[k - 1] : fax::kExtendedMakeUp[k - 28];
    PutBits(c.bits, c.length);
    run -= k * 64;
  }
  PutBits(terminating[run].bits, terminating[run].length);
}

void FAXEncoder::PutEol() {
  if (align_eol_) {
    // Fill so that the 12-bit EOL ends on a byte boundary.
    const int fill = (4 - partial_bits_ + 8) % 8;
    if (fill != 0)
      PutBits(0, fill);
  }
  PutBits(fax::kEol.bits, fax::kEol.length);
}

int64_t FAXEncoder::Find(const uint8_t* line, int64_t pos, bool black) const {
  // The first pixel at or after pos with the colour, or columns. The line's padding bits and
  // spare bytes are 0, so a white search runs into "white" past the end and is clamped.
  if (pos >= columns_)
    return columns_;
  size_t byte = static_cast<size_t>(pos >> 3);
  uint64_t w = LoadBigEndian64(line + byte);
  if (!black)
    w = ~w;
  w <<= (pos & 7);
  int64_t found;
  if (w != 0) {
    found = pos + __builtin_clzll(w);
  } else {
    found = columns_;
    for (byte += 8; static_cast<int64_t>(byte) * 8 < columns_; byte += 8) {
      w = LoadBigEndian64(line + byte);
      if (!black)
        w = ~w;
      if (w != 0) {
        found = static_cast<int64_t>(byte) * 8 + __builtin_clzll(w);
        break;
      }
    }
  }
  return found < columns_ ? found : columns_;
}

void FAXEncoder::Code1D(const uint8_t* line) {
  if ((options_ & kWordAlign) != 0 && ((flushed_ + fill_) & 1) != 0)
    PutBits(0, 8);
  int64_t pos = 0;
  bool black = false;
  for (;;) {
    const int64_t end = Find(line, pos, !black);
    PutRun(end - pos, black);
    if (end >= columns_)
      break;
    pos = end;
    black = !black;
  }
  if ((options_ & (kPadRow | kWordAlign)) != 0)
    PadToByte();
}

void FAXEncoder::Code2D(const uint8_t* line, const uint8_t* ref) {
  // T.4 §4.2.1.3 with a0 an imaginary white pixel before the row.
  const int64_t columns = columns_;
  bool black = false;  // colour of a0
  int64_t a0 = 0;
  int64_t a1 = Find(line, 0, true);
  int64_t b1 = Find(ref, 0, true);
  for (;;) {
    const int64_t b2 = b1 >= columns ? columns : Find(ref, b1, black);
    if (b2 < a1) {
      PutBits(fax::kPass.bits, fax::kPass.length);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      const fax::Code c = fax::kVertical[a1 - b1 + 3];
      PutBits(c.bits, c.length);
      a0 = a1;
      black = !black;
    } else {
      const int64_t a2 = a1 >= columns ? columns : Find(line, a1, black);
      PutBits(fax::kHorizontal.bits, fax::kHorizontal.length);
      PutRun(a1 - a0, black);
      PutRun(a2 - a1, !black);
      a0 = a2;
    }
    if (a0 >= columns)
      break;
    a1 = Find(line, a0, !black);
    b1 = Find(ref, Find(ref, a0, black), !black);
  }
}

bool FAXEncoder::Flush() {
  if (fill_ == 0)
    return true;
  const uint64_t position = output_->Tell();
  if (output_->Write(buffer_.get(), fill_, 1) != 1) {
    output_->SetPos(position);
    return false;
  }
  flushed_ += fill_;
  fill_ = 0;
  return true;
}

bool FAXEncoder::EncodeRow(const uint8_t* row) {
  if (mode_ < 0 || row == nullptr)
    return false;
  if (finished_)
    return true;
  if (pending_ || fill_ >= kFlushSize) {
    if (!Flush()) {
      pending_ = true;
      return false;
    }
    pending_ = false;
    if (rows_ > 0 && rows_done_ >= rows_)
      return Finish();
  }
  std::memcpy(cur_, row, row_bytes_);
  if ((columns_ & 7) != 0)
    cur_[row_bytes_ - 1] &= static_cast<uint8_t>(0xFF00 >> (columns_ & 7));

  if (mode_ == kT6) {
    Code2D(cur_, ref_);
    std::swap(cur_, ref_);
  } else {
    if ((options_ & kNoEol) == 0) {
      PutEol();
      if (mode_ == kT4TwoD)
        PutBits(two_d_next_ ? 0 : 1, 1);
    }
    if (mode_ == kT4TwoD) {
      // Groups of one one-dimensional row and K - 1 two-dimensional rows (T.4 §4.2.1).
      if (two_d_next_) {
        Code2D(cur_, ref_);
        --group_left_;
      } else {
        Code1D(cur_);
        two_d_next_ = true;
      }
      if (group_left_ != 0) {
        std::swap(cur_, ref_);
      } else {
        two_d_next_ = false;
        group_left_ = k_ - 1;
      }
    } else {
      Code1D(cur_);
    }
  }
  ++rows_done_;
  if (rows_ > 0 && rows_done_ >= rows_)
    return Finish();
  return true;
}

bool FAXEncoder::Finish() {
  if (mode_ < 0)
    return false;
  if (finished_)
    return true;
  const size_t fill = fill_;
  const uint32_t partial = partial_;
  const int partial_bits = partial_bits_;
  if ((options_ & kNoEndCodes) == 0) {
    PutBits(fax::kEol.bits, fax::kEol.length);  // EOFB: two EOLs (T.6 §2.4)
    PutBits(fax::kEol.bits, fax::kEol.length);
  }
  PadToByte();
  if (!Flush()) {
    fill_ = fill;
    partial_ = partial;
    partial_bits_ = partial_bits;
    pending_ = true;
    return false;
  }
  pending_ = false;
  finished_ = true;
  return true;
}

}  // namespace glib
