// Fax encoding (ITU-T T.4 §4.1 and §4.2, T.6) from lists of changing elements, found with
// 64-bit scans.
#include "imaging/codec/FAXEncoder.h"

#include <cstring>
#include <new>
#include <utility>

#include "imaging/base/ByteOrder.h"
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

}  // namespace

int32_t FindFaxChanges(const uint8_t* line, int32_t columns, int32_t* out) {
  // A word at a time: the changes are the set bits of the word XOR itself shifted by one
  // pixel, found with count-leading-zeros.
  const size_t row_bytes = (static_cast<size_t>(columns) + 7) / 8;
  int32_t* const start = out;
  uint64_t before = 0;  // the last pixel of the previous word, in the top bit
  for (size_t byte = 0; byte < row_bytes; byte += 8) {
    const uint64_t w = LoadBigEndian64(line + byte);
    // A bit of d is set where the pixel differs from the one before it.
    uint64_t d = w ^ ((w >> 1) | before);
    before = w << 63;
    const int32_t base = static_cast<int32_t>(byte * 8);
    while (d != 0) {
      const int k = __builtin_clzll(d);
      *out++ = base + k;
      d ^= (uint64_t{1} << 63) >> k;
    }
  }
  // The pixels past the row are white: a black last pixel gives a change at columns, which is
  // the end of the row and not a changing element.
  if (out != start && out[-1] >= columns)
    --out;
  for (int i = 0; i < kFaxChangeSentinels; ++i)
    out[i] = columns;
  return static_cast<int32_t>(out - start);
}

FAXEncoder::FAXEncoder(VStream* output) : output_(output) {}
FAXEncoder::~FAXEncoder() = default;

bool FAXEncoder::Begin(int mode,
                       int32_t columns,
                       int32_t rows,
                       bool reverse_bits,
                       bool align_eol,
                       double resolution) {
  buffer_.reset();
  line_.reset();
  changes_.reset();
  mode_ = -1;
  if (mode < 0 || mode > 4 || columns < 1 || output_ == nullptr)
    return false;
  // A coded row takes at most about one byte per pixel (a one-pixel run costs at most 8 bits,
  // a horizontal pair 12), plus EOL, tag and alignment.
  const uint64_t row_room = uint64_t(columns) * 2 + 128;
  if (!FitsDecoderLimit(row_room, 1, 8) || !FitsDecoderLimit(uint64_t(columns) + 64, 2, 1) ||
      !FitsDecoderLimit(uint64_t(columns) + kFaxChangeSentinels + 1, 2, 32))
    return false;
  row_bytes_ = (static_cast<size_t>(columns) + 7) / 8;
  capacity_ = kFlushSize + static_cast<size_t>(row_room);
  // A row has at most `columns` changing elements; the lists end with kFaxChangeSentinels entries.
  const size_t list = static_cast<size_t>(columns) + kFaxChangeSentinels + 1;
  buffer_.reset(new (std::nothrow) uint8_t[capacity_ + 8]);   // Drain stores 8 bytes at a time
  line_.reset(new (std::nothrow) uint8_t[row_bytes_ + 8]());  // zero bytes for the loads
  changes_.reset(new (std::nothrow) int32_t[2 * list]);
  if (!buffer_ || !line_ || !changes_) {
    buffer_.reset();
    line_.reset();
    changes_.reset();
    return false;
  }
  cur_ = changes_.get();
  ref_ = changes_.get() + list;
  // The row before the first is white.
  for (int i = 0; i < kFaxChangeSentinels; ++i)
    ref_[i] = columns;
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
  acc_ = 0;
  acc_bits_ = 0;
  return true;
}

inline void FAXEncoder::Drain() {
  // The capacity holds the flush size plus a whole row and 8 spare bytes, so this never
  // overflows: the bytes past the whole ones are overwritten by the next store.
  const int bytes = acc_bits_ >> 3;
  if (bytes == 0)
    return;
  StoreBigEndian64(buffer_.get() + fill_, acc_ << (64 - acc_bits_));
  if (reverse_) {
    for (int i = 0; i < bytes; ++i)
      buffer_[fill_ + i] = kReverse.v[buffer_[fill_ + i]];
  }
  fill_ += static_cast<size_t>(bytes);
  acc_bits_ &= 7;
}

inline void FAXEncoder::PutBits(uint32_t code, int length) {
  // Codes are at most 13 bits, fills at most 8: the accumulator is drained when it could
  // overflow, a word at a time.
  if (acc_bits_ + length > 64)
    Drain();
  acc_ = (acc_ << length) | code;
  acc_bits_ += length;
}

void FAXEncoder::PadToByte() {
  if ((acc_bits_ & 7) != 0)
    PutBits(0, 8 - (acc_bits_ & 7));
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
    const int fill = (4 - (acc_bits_ & 7) + 8) % 8;
    if (fill != 0)
      PutBits(0, fill);
  }
  PutBits(fax::kEol.bits, fax::kEol.length);
}

void FAXEncoder::Code1D(const int32_t* changes) {
  Drain();
  if ((options_ & kWordAlign) != 0 && ((flushed_ + fill_) & 1) != 0)
    PutBits(0, 8);
  int64_t pos = 0;
  bool black = false;
  for (const int32_t* c = changes; *c < columns_; ++c) {
    PutRun(*c - pos, black);
    pos = *c;
    black = !black;
  }
  PutRun(columns_ - pos, black);
  if ((options_ & (kPadRow | kWordAlign)) != 0)
    PadToByte();
}

void FAXEncoder::Code2D(const int32_t* changes, const int32_t* ref) {
  // T.4 §4.2.1.3 with a0 an imaginary white pixel before the row. Changing elements of even
  // index start black runs, of odd index white ones; `black` is the colour of a0, so a1 and
  // b1 (colour opposite to a0's) have an index of parity `black`. The lists end in columns
  // repeated, so the indexes below never pass the sentinels: a step moves them by at most 2
  // and the row ends once a0 reaches columns.
  const int64_t columns = columns_;
  bool black = false;  // colour of a0
  int64_t a0 = 0;
  int32_t ia = 0;  // index of a1
  int32_t ib = 0;  // index of b1
  for (;;) {
    const int64_t a1 = changes[ia];
    const int64_t b1 = ref[ib];
    const int64_t b2 = ref[ib + 1];
    if (b2 < a1) {
      PutBits(fax::kPass.bits, fax::kPass.length);
      a0 = b2;  // a1 stays
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      const fax::Code c = fax::kVertical[a1 - b1 + 3];
      PutBits(c.bits, c.length);
      a0 = a1;
      black = !black;
      ++ia;
    } else {
      const int64_t a2 = changes[ia + 1];
      PutBits(fax::kHorizontal.bits, fax::kHorizontal.length);
      PutRun(a1 - a0, black);
      PutRun(a2 - a1, !black);
      a0 = a2;
      ia += 2;
    }
    if (a0 >= columns)
      break;
    // b1: the first changing element right of a0 with the parity of `black`. It lies at or
    // after ib - 1: the elements before that are at or left of the previous a0.
    int32_t j = ib > 0 ? ib - 1 : 0;
    if ((j & 1) != static_cast<int32_t>(black))
      ++j;
    while (ref[j] <= a0)
      j += 2;
    ib = j;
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
  uint8_t* line = line_.get();
  std::memcpy(line, row, row_bytes_);
  if ((columns_ & 7) != 0)
    line[row_bytes_ - 1] &= static_cast<uint8_t>(0xFF00 >> (columns_ & 7));
  FindFaxChanges(line, static_cast<int32_t>(columns_), cur_);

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
  Drain();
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
  const uint64_t acc = acc_;
  const int acc_bits = acc_bits_;
  if ((options_ & kNoEndCodes) == 0) {
    PutBits(fax::kEol.bits, fax::kEol.length);  // EOFB: two EOLs (T.6 §2.4)
    PutBits(fax::kEol.bits, fax::kEol.length);
  }
  PadToByte();
  Drain();
  if (!Flush()) {
    fill_ = fill;
    acc_ = acc;
    acc_bits_ = acc_bits;
    pending_ = true;
    return false;
  }
  pending_ = false;
  finished_ = true;
  return true;
}

}  // namespace glib
