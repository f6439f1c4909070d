// Fax decoding (ITU-T T.4 one- and two-dimensional coding, T.6) with direct lookup tables.
#include "imaging/codec/FAXDecoder.h"

#include <cstring>
#include <new>
#include <utility>

#include "imaging/base/ByteOrder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VStream.h"
#include "imaging/codec/FaxCodes.h"

namespace glib {
namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr int kColourBits = 13;  // the longest run code (black make-up) has 13 bits
constexpr int kModeBits = 10;    // the longest mode code (extension) has 10 bits
constexpr int kUncompressedBits = 11;
// Widest row accepted: far beyond any real page, and small enough that positions plus a few
// runs never leave 32 bits.
constexpr int32_t kMaxColumns = 1 << 28;
// Zero entries kept after the entries of a run list. A reference list adds up to at least the
// row width, so the two-dimensional decoder, which stops once b1 reaches the row end, reads
// no further than index count + 2 and needs no bounds checks (see DecodeRow2D).
constexpr int32_t kListPad = 4;
// The longest run a list holds: far beyond any row, so that only damaged data meets it.
constexpr int64_t kMaxRun = int64_t{1} << 30;

// Mode values of the two-dimensional table.
constexpr uint16_t kModeExtension = 0;
constexpr uint16_t kModePass = 1;
constexpr uint16_t kModeHorizontal = 2;
constexpr uint16_t kModeV0 = 6;

// Sets n bytes to a value: short spans (most runs of a page) inline, long ones by memset.
inline void FillBytes(uint8_t* p, size_t n, uint8_t value) {
  if (n > 16) {
    std::memset(p, value, n);
    return;
  }
  for (size_t k = 0; k < n; ++k)
    p[k] = value;
}

// Sets pixels [start, end) to the colour and, so that padding follows the last run, the rest
// of the byte that holds pixel end - 1 as well.
inline void FillRun(uint8_t* row, int64_t start, int64_t end, bool black) {
  if (end <= start)
    return;
  size_t i = static_cast<size_t>(start >> 3);
  const size_t stop = static_cast<size_t>((end + 7) >> 3);
  const uint8_t first = static_cast<uint8_t>(0xFF >> (start & 7));
  if (black)
    row[i] |= first;
  else
    row[i] &= static_cast<uint8_t>(~first);
  ++i;
  if (stop > i)
    FillBytes(row + i, stop - i, black ? 0xFF : 0x00);
}

// Sets pixels [start, end) (start < end) of a row held as 64-bit words, the first pixel in
// the top bit.
inline void SetBlack(uint64_t* words, int64_t start, int64_t end) {
  const size_t i = static_cast<size_t>(start >> 6);
  const size_t j = static_cast<size_t>((end - 1) >> 6);  // the word of the last pixel
  const uint64_t head = ~uint64_t{0} >> (start & 63);
  const uint64_t tail = ~uint64_t{0} << (63 - ((end - 1) & 63));
  if (i == j) {
    words[i] |= head & tail;
    return;
  }
  words[i] |= head;
  for (size_t k = i + 1; k < j; ++k)
    words[k] = ~uint64_t{0};
  words[j] |= tail;
}

}  // namespace

FAXDecoder::FAXDecoder() = default;
FAXDecoder::~FAXDecoder() = default;

void FAXDecoder::Release() {
  buffer_.reset();
  white_ = black_ = mode_ = uncompressed_ = nullptr;
  ref_.reset();
  cur_.reset();
  words_.reset();
  list_size_ = 0;
  ok_ = false;
}

struct FAXDecoder::Tables {
  Entry white[1 << kColourBits] = {};
  Entry black[1 << kColourBits] = {};
  Entry mode[1 << kModeBits] = {};
  Entry uncompressed[1 << kUncompressedBits] = {};
};

constexpr FAXDecoder::Tables FAXDecoder::MakeTables() {
  Tables t;
  // A code of length L fills the 2^(N - L) entries that begin with its bits.
  auto put = [](Entry* table, int width, fax::Code code, uint16_t value) {
    const int shift = width - code.length;
    const uint32_t start = uint32_t{code.bits} << shift;
    for (uint32_t i = 0; i < (1u << shift); ++i)
      table[start + i] = Entry{value, code.length};
  };
  for (int colour = 0; colour < 2; ++colour) {
    Entry* table = colour == 0 ? t.white : t.black;
    const fax::Code* terminating = colour == 0 ? fax::kWhiteTerminating : fax::kBlackTerminating;
    const fax::Code* make_up = colour == 0 ? fax::kWhiteMakeUp : fax::kBlackMakeUp;
    for (uint16_t v = 0; v < 64; ++v)
      put(table, kColourBits, terminating[v], v);
    for (uint16_t k = 0; k < 27; ++k)
      put(table, kColourBits, make_up[k], static_cast<uint16_t>(64 * (k + 1)));
    for (uint16_t k = 0; k < 13; ++k)
      put(table, kColourBits, fax::kExtendedMakeUp[k], static_cast<uint16_t>(1792 + 64 * k));
    put(table, kColourBits, fax::kEol, fax::kEolValue);
  }
  put(t.mode, kModeBits, fax::Code{0x0F, 10}, kModeExtension);  // 0000001111
  put(t.mode, kModeBits, fax::kPass, kModePass);
  put(t.mode, kModeBits, fax::kHorizontal, kModeHorizontal);
  for (uint16_t d = 0; d < 7; ++d)
    put(t.mode, kModeBits, fax::kVertical[d], static_cast<uint16_t>(3 + d));
  // Uncompressed mode (T.4 Table 6): value v is v zero bits and a 1. Values 0 to 4: v white
  // pixels and a black one; 5: five white pixels; 6 to 10: exit after v - 6 white pixels.
  for (uint16_t v = 0; v <= 10; ++v)
    put(t.uncompressed, kUncompressedBits, fax::Code{1, static_cast<uint8_t>(v + 1)}, v);
  return t;
}

// Built by the compiler: read-only data that a process maps from the program file, instead
// of some 80 KB written at the first decode.
constinit const FAXDecoder::Tables FAXDecoder::kTables = FAXDecoder::MakeTables();

bool FAXDecoder::BuildTables() {
  buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
  if (!buffer_) {
    Release();
    return false;
  }
  white_ = kTables.white;
  black_ = kTables.black;
  mode_ = kTables.mode;
  uncompressed_ = kTables.uncompressed;
  return true;
}

bool FAXDecoder::Init(uint32_t options, int32_t columns) {
  options_ = init_options_ = options;
  ok_ = false;
  if (!white_ && !BuildTables())
    return false;
  if (columns < 1 || columns > kMaxColumns ||
      !FitsDecoderLimit(uint64_t(columns) + 9 + kListPad, 2, 32)) {
    ref_.reset();
    cur_.reset();
    words_.reset();
    list_size_ = 0;
    return false;
  }
  if (columns != columns_ || !ref_ || !cur_ || !words_) {
    const size_t n = static_cast<size_t>(columns) + 9 + kListPad;
    ref_.reset(new (std::nothrow) int32_t[n]);
    cur_.reset(new (std::nothrow) int32_t[n]);
    words_.reset(new (std::nothrow) uint64_t[(static_cast<size_t>(columns) + 63) / 64]);
    if (!ref_ || !cur_ || !words_) {
      ref_.reset();
      cur_.reset();
      words_.reset();
      list_size_ = 0;
      return false;
    }
  }
  columns_ = columns;
  list_size_ = columns + 9;
  return true;
}

void FAXDecoder::Begin(VStream* input) {
  input_ = input;
  buffer_pos_ = buffer_end_ = 0;
  window_ = 0;
  bits_ = zeros_ = 0;
  bytes_taken_ = 0;
  zero_bytes_ = 0;
  input_done_ = input == nullptr;
  options_ = init_options_;
  ok_ = input != nullptr && list_size_ != 0 && white_ != nullptr;
  if (!ok_)
    return;
  if ((options_ & kEol) != 0 && !ProbeEol())
    options_ &= ~kEol;
  ref_[0] = columns_;
  ref_count_ = 1;
  for (int32_t i = 1; i <= kListPad; ++i)
    ref_[i] = 0;
}

bool FAXDecoder::ProbeEol() {
  const uint64_t start = input_->Tell();
  uint64_t limit = uint64_t(columns_) * 3 / 8;
  if (limit < 4)
    limit = 4;
  uint32_t window = 0;
  uint32_t held = 0;
  bool found = false;
  for (uint64_t i = 0; i < limit && !found; ++i) {
    const int byte = input_->GetByte();
    if (input_->IsEof())
      break;
    window = (window << 8) | static_cast<uint8_t>(byte);
    held += 8;
    for (int k = 7; k >= 0 && !found; --k)
      found = held - k >= 12 && ((window >> k) & 0xFFF) == 1;
  }
  input_->SetPos(start);
  return found;
}

void FAXDecoder::Refill(int n) {
  // Whole bytes while the buffer holds enough of them: as many as the window has room for, so
  // that most codes find their bits without a refill.
  if (buffer_end_ - buffer_pos_ >= 8) {
    TakeWholeBytes(window_, bits_);
    return;
  }
  const uint32_t room = (64 - bits_) / 8;  // 1 to 8, as n is at most 56
  if (buffer_end_ - buffer_pos_ >= room) {
    const uint8_t* p = buffer_.get() + buffer_pos_;
    for (uint32_t i = 0; i < room; ++i)
      window_ = (window_ << 8) | p[i];
    buffer_pos_ += room;
    bits_ += 8 * room;
    bytes_taken_ += room;
    return;
  }
  while (bits_ < static_cast<uint32_t>(n)) {
    if (buffer_pos_ == buffer_end_ && !input_done_) {
      buffer_pos_ = 0;
      buffer_end_ = static_cast<uint32_t>(input_->Read(buffer_.get(), 1, kBufferSize));
      if (buffer_end_ == 0)
        input_done_ = true;
    }
    window_ <<= 8;
    if (buffer_pos_ < buffer_end_) {
      window_ |= buffer_[buffer_pos_++];
    } else {
      zeros_ += 8;
      ++zero_bytes_;
    }
    bits_ += 8;
    ++bytes_taken_;
  }
}

void FAXDecoder::SkipBits(uint32_t n) {
  while (n > 0) {
    const int step = n > 32 ? 32 : static_cast<int>(n);
    FillWindow(step);
    Consume(step);
    n -= static_cast<uint32_t>(step);
  }
}

uint64_t FAXDecoder::BytesConsumed() const {
  // The window holds bits_ bits not yet used, the appended zeros among them.
  const uint64_t used_bits = bytes_taken_ * 8 - bits_;
  const uint64_t real_bytes = bytes_taken_ - zero_bytes_;
  const uint64_t used = (used_bits + 7) / 8;
  return used < real_bytes ? used : real_bytes;
}

inline FAXDecoder::Look FAXDecoder::Lookup(const Entry* table, int width, Entry* entry) {
  FillWindow(width);
  if (RealBits() == 0)
    return Look::kEnd;
  *entry = table[(window_ >> (bits_ - width)) & ((1u << width) - 1)];
  if (entry->length == 0)
    return Look::kInvalid;
  if (entry->length > RealBits())
    return Look::kEnd;
  return Look::kOk;
}

int FAXDecoder::FindEol() {
  // The search gives up after about a row's worth of bytes: a row is coded in few bytes
  // between EOLs, so a longer stretch without one is damage, and the row is skipped.
  uint64_t limit = uint64_t(columns_) / 8;
  if (limit < 4)
    limit = 4;
  limit *= 8;
  uint64_t slid = 0;
  for (;;) {
    FillWindow(12);
    if (RealBits() < 12) {
      ok_ = false;
      return -1;
    }
    const uint32_t v = static_cast<uint32_t>(window_ >> (bits_ - 12)) & 0xFFF;
    if (v == 1) {
      Consume(12);
      return 1;
    }
    // An EOL cannot start at or before a 1 bit that is not its last bit.
    const int skip = v == 0 ? 1 : __builtin_clz(v) - 20 + 1;
    Consume(skip);
    slid += static_cast<uint64_t>(skip);
    if (slid >= limit)
      return 0;
  }
}

void FAXDecoder::Align() {
  if ((options_ & (kByteAlign | kWordAlign)) == 0)
    return;
  Consume(static_cast<int>(bits_ % 8));
  if ((options_ & kWordAlign) != 0) {
    const uint64_t next_byte = bytes_taken_ - bits_ / 8;
    if ((next_byte & 1) != 0) {
      FillWindow(8);
      Consume(8);
    }
  }
}

bool FAXDecoder::DecodeRow(uint8_t* row) {
  if (!ok_ || row == nullptr)
    return false;
  if ((options_ & kEol) != 0) {
    const int found = FindEol();
    if (found < 0)
      return false;
    if (found == 0)
      return true;  // no EOL within reach: the row is skipped, the next call searches on
  }
  Align();
  bool two_d = false;
  if ((options_ & kTwoDimensional) != 0) {
    if ((options_ & kEol) != 0) {
      FillWindow(1);
      if (RealBits() == 0) {
        ok_ = false;
        return false;
      }
      two_d = ((window_ >> (bits_ - 1)) & 1) == 0;
      Consume(1);
    } else {
      two_d = true;
    }
  }
  if (two_d)
    DecodeRow2D(row);
  else
    DecodeRow1D(row);
  if ((options_ & kTwoDimensional) != 0) {
    std::swap(ref_, cur_);
    ref_count_ = cur_count_;
    // cur_count_ is below list_size_, and the lists have list_size_ + kListPad entries.
    for (int32_t i = 0; i < kListPad; ++i)
      ref_[ref_count_ + i] = 0;
  }
  return ok_;
}

void FAXDecoder::DecodeRow1D(uint8_t* row) {
  int32_t* list = cur_.get();
  int32_t n = 1;
  list[0] = 0;
  bool black = false;
  int64_t pos = 0;
  int64_t remaining = columns_;
  bool make_up = false;
  while (remaining > 0 || make_up) {
    Entry e;
    const Look look = Lookup(black ? black_ : white_, kColourBits, &e);
    if (look == Look::kEnd) {
      ok_ = false;
      break;
    }
    if (look == Look::kInvalid || e.value == fax::kEolValue)
      break;  // the row ends here; the rest of it keeps its old content
    Consume(e.length);
    const int64_t run = e.value < remaining ? e.value : remaining;
    FillRun(row, pos, pos + run, black);
    pos += run;
    remaining -= run;
    list[n - 1] += static_cast<int32_t>(run);
    make_up = run >= 64;
    if (!make_up) {
      // Runs of length 0 while pixels remain could go on for ever: the row ends before its
      // list would overflow (a real row has at most columns + 2 runs).
      if (n + 3 >= list_size_)
        break;
      black = !black;
      list[n++] = 0;
    }
  }
  // An early end leaves a list that covers fewer than `columns` pixels; as the next row's
  // reference it must reach the row end, so the uncovered rest counts as one white run.
  if (remaining > 0) {
    if ((n & 1) == 1)  // the open entry is white
      list[n - 1] += static_cast<int32_t>(remaining);
    else
      list[n++] = static_cast<int32_t>(remaining);
  }
  cur_count_ = n;
}

void FAXDecoder::DecodeRow2D(uint8_t* row) {
  // Positions in 64 bits: runs of damaged data may reach past the row end before the row is
  // cut, and sums of them must not wrap.
  const int64_t columns = columns_;
  // The reference list is read without bounds checks. Its entries are not negative, add up
  // to at least `columns`, and are followed by kListPad zeros; b1 is always the sum of the
  // entries before ri. So while b1 < columns, ri is below the count; once b1 reaches
  // `columns`, ri is at most the count plus 1, and every mode then either ends the row
  // (a0 >= columns) or does not move ri forward: no read goes past index count + 2.
  const int32_t* ref = ref_.get();
  int32_t* list = cur_.get();
  int32_t n = 0;        // completed runs; even: the pending run is white
  int64_t a0 = 0;       // pixels decoded
  int64_t pending = 0;  // length of the run being built
  int64_t b1 = ref[0];
  int64_t ri = 1;      // reference run after b1
  bool early = false;  // the row broke off before its end

  // The bit window lives in locals for the row (the stores into the run list could alias the
  // members); it goes back to the members around a refill and when the row is done.
  uint64_t window = window_;
  uint32_t bits = bits_;
  uint32_t zeros = zeros_;
  struct Sync {
    FAXDecoder* d;
    uint64_t& window;
    uint32_t& bits;
    uint32_t& zeros;
    void Store() const {
      d->window_ = window;
      d->bits_ = bits;
      d->zeros_ = zeros;
    }
    void Load() const {
      window = d->window_;
      bits = d->bits_;
      zeros = d->zeros_;
    }
    ~Sync() { Store(); }
  } sync{this, window, bits, zeros};
  auto fill = [&](int width) {
    if (bits >= static_cast<uint32_t>(width))
      return;
    if (buffer_end_ - buffer_pos_ >= 8) {
      TakeWholeBytes(window, bits);  // Refill's first case, inline
      return;
    }
    sync.Store();
    Refill(width);
    sync.Load();
  };
  auto lookup = [&](const Entry* table, int width, Entry* entry) -> Look {
    fill(width);
    const uint32_t real = bits - zeros;
    *entry = table[(window >> (bits - width)) & ((1u << width) - 1)];
    if (static_cast<uint32_t>(entry->length) - 1 < real)  // 1 <= length <= real
      return Look::kOk;
    if (real == 0)
      return Look::kEnd;
    return entry->length == 0 ? Look::kInvalid : Look::kEnd;
  };
  auto consume = [&](int count) {
    bits -= count;
    if (zeros > bits)
      zeros = bits;
  };

  // b1 moves to the first changing element of the reference line right of a0 with the colour
  // opposite to a0's. Not before the first run of the row: a change at position 0 of the
  // reference line counts at the start.
  auto advance = [&]() {
    if (n == 0)
      return;
    while (b1 <= a0 && b1 < columns) {
      b1 += int64_t{ref[ri]} + ref[ri + 1];
      ri += 2;
    }
  };
  // Damaged data can make every row a few pixels longer than the one before; the cap keeps
  // the entries, and so the sums above, from ever wrapping.
  auto complete = [&](int64_t length) {
    list[n++] = static_cast<int32_t>(length < kMaxRun ? length : kMaxRun);
  };
  // The row breaks off: with nothing decoded yet the data cannot be decoded (ok false, row
  // untouched); otherwise the row keeps what was decoded.
  auto stop = [&]() -> bool {
    if (a0 == 0) {
      ok_ = false;
      list[0] = static_cast<int32_t>(columns);
      list[1] = 0;
      cur_count_ = 2;
      return false;
    }
    ok_ = true;
    early = true;
    return true;
  };

  const int32_t list_size = list_size_;
  const Entry* const mode_table = mode_;
  const Entry* const white = white_;
  const Entry* const black_table = black_;
  while (a0 < columns) {
    // Room for the runs of one more step plus the closing entries.
    if (n + 4 >= list_size) {
      if (!stop())
        return;
      break;
    }
    Entry e;
    Look look = lookup(mode_table, kModeBits, &e);
    if (look != Look::kOk) {
      if (!stop())
        return;
      break;
    }
    consume(e.length);
    const uint16_t mode = e.value;
    bool broke = false;
    if (mode >= 3) {
      const int d = mode - kModeV0;
      advance();
      const int64_t a1 = b1 + d;
      // A changing element left of a0 would move the row backwards: an invalid code.
      if (a1 < a0 || (d < 0 && ri < 1)) {
        broke = true;
      } else {
        complete(pending + a1 - a0);
        a0 = a1;
        pending = 0;
        if (d >= 0) {
          b1 += ref[ri];
          ++ri;
        } else {
          b1 -= ref[ri - 1];
          --ri;
        }
      }
    } else if (mode == kModeHorizontal) {
      for (int k = 0; k < 2 && !broke; ++k) {
        const Entry* table = (n & 1) != 0 ? black_table : white;
        for (;;) {
          look = lookup(table, kColourBits, &e);
          if (look != Look::kOk || e.value == fax::kEolValue) {
            broke = true;
            break;
          }
          consume(e.length);
          pending += e.value;
          a0 += e.value;
          if (e.value < 64) {
            complete(pending);
            pending = 0;
            break;
          }
          if (a0 > columns) {  // make-up codes past the row end: damaged data
            broke = true;
            break;
          }
        }
      }
      if (!broke)
        advance();
    } else if (mode == kModePass) {
      advance();
      const int64_t b2 = b1 + ref[ri];
      if (b2 < a0) {
        broke = true;
      } else {
        pending += b2 - a0;
        a0 = b2;
        b1 = b2 + ref[ri + 1];
        ri += 2;
      }
    } else {  // extension: uncompressed mode (T.4 4.2.3)
      bool exited = false;
      // Appends count pixels of a colour: the pending run grows, or is completed first when
      // it has the other colour.
      auto append = [&](int64_t count, bool black) {
        if (count == 0)
          return;
        if (black != ((n & 1) != 0)) {
          complete(pending);
          pending = 0;
        }
        pending += count;
        a0 += count;
      };
      while (!exited) {
        if (n + 4 >= list_size || a0 > columns) {
          broke = true;
          break;
        }
        look = lookup(uncompressed_, kUncompressedBits, &e);
        if (look != Look::kOk) {
          broke = true;
          break;
        }
        consume(e.length);
        if (e.value <= 4) {
          append(e.value, false);
          append(1, true);
        } else if (e.value == 5) {
          append(5, false);
        } else {
          append(e.value - 6, false);
          fill(1);
          if (bits == zeros) {
            broke = true;
            break;
          }
          const bool next_black = ((window >> (bits - 1)) & 1) != 0;
          consume(1);
          // The next run has colour T: a pending run of the other colour is complete, even
          // when it is empty.
          if (next_black != ((n & 1) != 0)) {
            complete(pending);
            pending = 0;
          }
          exited = true;
        }
      }
      if (!broke)
        advance();
    }
    if (broke) {
      if (!stop())
        return;
      break;
    }
  }

  // The pending run closes the list. A row that broke off is white from a0 on, and its list
  // reaches the row end so that the next row's b1 never passes a run this row did not write.
  if (early && a0 < columns) {
    if ((n & 1) == 0) {
      complete(pending + columns - a0);
    } else {
      complete(pending);
      complete(columns - a0);
    }
  } else {
    complete(pending);
  }
  cur_count_ = n;
  WriteRuns(row, n);
}

void FAXDecoder::WriteRuns(uint8_t* row, int32_t count) {
  // The same result as filling every run in turn with FillRun: pixels [0, end) as the runs
  // give them (a run longer than the row ends it white), and the padding bits of the last
  // byte in the colour of the last run. Done in one pass that sets the black runs into
  // cleared 64-bit words, which then go to the row in byte order.
  const int64_t columns = columns_;
  const int32_t* list = cur_.get();
  uint64_t* w = words_.get();
  std::memset(w, 0, (static_cast<size_t>(columns) + 63) / 64 * 8);
  int64_t end = 0;
  bool last_black = false;
  for (int32_t k = 0; k < count && end < columns; ++k) {
    const int64_t run = list[k];
    if (run > columns) {
      // A run longer than the row cannot be placed: the row ends white.
      if (k == 0) {
        ok_ = false;
        return;
      }
      last_black = false;
      end = columns;
      break;
    }
    const int64_t stop = end + run < columns ? end + run : columns;
    if (run > 0) {
      last_black = (k & 1) != 0;
      if (last_black)
        SetBlack(w, end, stop);
    }
    end = stop;
  }
  if (end == 0)
    return;
  const size_t bytes = static_cast<size_t>((end + 7) >> 3);
  if (last_black && (end & 7) != 0)
    SetBlack(w, end, static_cast<int64_t>(bytes) * 8);
  const size_t whole = bytes / 8;
  for (size_t i = 0; i < whole; ++i)
    StoreBigEndian64(row + 8 * i, w[i]);
  for (size_t i = whole * 8; i < bytes; ++i)
    row[i] = static_cast<uint8_t>(w[whole] >> (56 - 8 * (i - whole * 8)));
}

}  // namespace glib
