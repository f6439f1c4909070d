/*
 * Turns colour indices into GIF LZW sub-blocks and back again. Encoding matches indices against a
 * hash of known strings and passes finished sub-blocks to a sink; the open prefix and leftover
 * bits stay in the core between Feed calls, so the order is Start, then Feed as often as needed,
 * then Finish. Decoding cuts codes out of sub-blocks, walks each string backwards through prefix_
 * and suffix_ onto a stack, and passes rows to WriteOutput. The two sides share no table: each
 * works out the code width by counting codes since the last clear, so their widening tests must
 * change together.
 */
#include "imaging/formats/gif/GifLzw.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace glib {

namespace {
constexpr uint32_t kMaxCodes = 4096;
// Lies above kStackSize, so the range test on prefix_ in the decoder's walk also stops at an entry
// that was never assigned.
constexpr uint32_t kUndefined = 0xFFFF;
constexpr uint32_t kMaxWidth = 12;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Encoder core

bool GifLzwEncoderCore::Start(uint32_t min_code_size, Sink sink, void* user) {
  // At 11 the codes start at 12 bits, the widest the format allows.
  if (min_code_size < 1 || min_code_size > 11) {
    return false;
  }
  // The table is kept when the core is started again, so only the first Start allocates.
  if (!hash_) {
    hash_.reset(new (std::nothrow) uint32_t[kHashSize]);
    if (!hash_) {
      return false;
    }
  }
  sink_ = sink;
  user_ = user;
  min_code_size_ = min_code_size;
  clear_ = 1u << min_code_size;
  end_ = clear_ + 1;
  first_free_ = clear_ + 2;
  block_fill_ = 0;
  bit_buffer_ = 0;
  bits_held_ = 0;
  have_prefix_ = false;
  clear_written_ = false;
  width_ = min_code_size + 1;
  largest_ = (1u << width_) - 1;
  ResetTable();
  return true;
}

void GifLzwEncoderCore::ResetTable() {
  // An entry of 0 marks a free slot, so zeroing the table empties it.
  std::memset(hash_.get(), 0, sizeof(uint32_t) * kHashSize);
  next_code_ = first_free_;
}

void GifLzwEncoderCore::PutByte(uint8_t byte) {
  // A full block waits until one more byte arrives. Finish can therefore write whatever is left as
  // the last block without ever producing an empty one, which would read as the terminator.
  if (block_fill_ == 255) {
    block_[0] = 255;
    sink_(user_, block_, 256);
    block_fill_ = 0;
  }
  block_[1 + block_fill_++] = byte;
}

void GifLzwEncoderCore::WriteCode(uint32_t code) {
  // At most 7 bits are left from the previous call, so even a 12-bit code fills no more than 19 of
  // the 32 bits.
  bit_buffer_ |= code << bits_held_;
  bits_held_ += width_;
  while (bits_held_ >= 8) {
    PutByte(static_cast<uint8_t>(bit_buffer_));
    bit_buffer_ >>= 8;
    bits_held_ -= 8;
  }
  // The decoder widens right after the code at which the next code to assign reaches 2^width.
  if (next_code_ > largest_ && width_ < kMaxWidth) {
    // With 8-bit indices next_code_ is 258 when the first code after a clear is written and 512 at
    // the 255th, so the 256th is the first to take 10 bits.
    ++width_;
    largest_ = (1u << width_) - 1;
  }
}

void GifLzwEncoderCore::Feed(const uint8_t* bytes, size_t count) {
  size_t i = 0;
  if (!have_prefix_) {
    if (count == 0) {
      return;
    }
    // The very first index only opens a string. It is written once a later index fails to extend
    // it, or by Finish.
    prefix_ = bytes[i++] & (clear_ - 1);
    have_prefix_ = true;
  }
  if (!clear_written_) {
    WriteCode(clear_);
    clear_written_ = true;
  }
  uint32_t* hash = hash_.get();
  // Indices outside the code size's alphabet are cut into it: they would name the clear code
  // or strings the table never set up.
  const auto mask = static_cast<uint8_t>(clear_ - 1);
  uint32_t prefix = prefix_;
  for (; i < count; ++i) {
    const uint32_t c = bytes[i] & mask;
    // A prefix of 12 bits and an 8-bit index make a 20-bit key, which leaves exactly 12 bits of
    // the entry for the code.
    const uint32_t key = (prefix << 8) | c;
    uint32_t slot = (key * 0x9E3779B1u) >> (32 - kHashBits);
    uint32_t entry = hash[slot];
    // Fewer than 4096 of the 8192 slots are ever filled, so the probe always reaches a match or a
    // free slot.
    while (entry != 0 && (entry >> 12) != key) {
      slot = (slot + 1) & (kHashSize - 1);
      entry = hash[slot];
    }
    if (entry != 0) {
      // The longer string is already known, so nothing is written and its code becomes the new
      // prefix.
      prefix = entry & 0xFFF;
      continue;
    }
    WriteCode(prefix);
    if (next_code_ < kMaxCodes) {
      // The failed probe stopped at a free slot, which is where the new string belongs.
      hash[slot] = (key << 12) | next_code_;
      ++next_code_;
    }
    prefix = c;
    // On the last byte of a chunk the clear is put off, so that none is written when no more input
    // follows. If more does come, the full table still serves for matching until the next code is
    // written.
    if (next_code_ == kMaxCodes && i + 1 < count) {
      WriteCode(clear_);
      // The clear code itself goes out at the old width; only the codes after it are narrow again.
      // The pending prefix is a single index here, so it stays valid in the emptied table.
      width_ = min_code_size_ + 1;
      largest_ = (1u << width_) - 1;
      ResetTable();
    }
  }
  prefix_ = prefix;
}

// Without input and with 8-bit indices this writes the 9-bit codes 256 and 257, giving the bytes
// 03 00 03 02 and then the terminator 00. Start must run again before the core can take another
// image.
void GifLzwEncoderCore::Finish() {
  if (!clear_written_) {
    WriteCode(clear_);  // no input at all: an empty image
    clear_written_ = true;
  }
  if (have_prefix_) {
    WriteCode(prefix_);
  }
  WriteCode(end_);
  if (bits_held_ > 0) {
    bits_held_ = 8;  // the zero bits above complete the last byte
    PutByte(static_cast<uint8_t>(bit_buffer_));
    bit_buffer_ = 0;
    bits_held_ = 0;
  }
  if (block_fill_ > 0) {
    block_[0] = static_cast<uint8_t>(block_fill_);
    sink_(user_, block_, block_fill_ + 1);
    block_fill_ = 0;
  }
  const uint8_t terminator = 0;
  sink_(user_, &terminator, 1);
}

// ---------------------------------------------------------------------------------------------
// Decoder

void GIFLZW::ResetDecodeTable() {
  for (uint32_t i = 0; i < clear_; ++i) {
    // Literals get a prefix other than kUndefined so that Decode takes them as defined; the value
    // is not followed, since the walk stops below first_free_.
    prefix_[i] = 0;
    suffix_[i] = static_cast<uint8_t>(i);
  }
  for (uint32_t i = clear_; i < kStackSize; ++i) {
    prefix_[i] = kUndefined;
    suffix_[i] = 0;
  }
  next_free_ = first_free_;
  code_counter_ = first_free_;
  width_ = 0;  // set by the caller
}

// Returns the next code, or false once the data has ended with too few bits for a whole code;
// those leftover bits are dropped. Codes may straddle sub-blocks because the bit buffer survives
// the refill.
bool GIFLZW::ReadCode(uint32_t* code) {
  while (bits_held_ < width_) {
    if (block_pos_ >= block_len_) {
      if (data_ended_) {
        return false;
      }
      uint8_t length = 0;
      if (ReadInput(&length, 1) != 1 || length == 0) {
        data_ended_ = true;
        return false;
      }
      const size_t got = ReadInput(block_.get(), length);
      if (got == 0) {
        data_ended_ = true;
        return false;
      }
      // A short read still counts as a block, so the codes in a truncated file are decoded as far
      // as the bytes go.
      block_len_ = static_cast<uint32_t>(got);
      block_pos_ = 0;
    }
    bit_buffer_ |= static_cast<uint32_t>(block_[block_pos_++]) << bits_held_;
    bits_held_ += 8;
  }
  *code = bit_buffer_ & ((1u << width_) - 1);
  bit_buffer_ >>= width_;
  bits_held_ -= width_;
  // Counts codes read, not table entries. With 8-bit indices it starts at 258 and stands at 513
  // after the 255th code, so the 256th is read with 10 bits, matching WriteCode.
  ++code_counter_;
  if (code_counter_ > (1u << width_) && width_ < kMaxWidth) {
    ++width_;
  }
  return true;
}

bool GIFLZW::Decode(uint32_t width, uint32_t min_code_size) {
  // A zero width would leave no room in the row, and the copy loop below would never advance.
  if (min_code_size < 1 || min_code_size > 11 || width == 0) {
    return false;
  }
  block_.reset(new (std::nothrow) uint8_t[size_t{width} + 255]);
  prefix_.reset(new (std::nothrow) uint32_t[kStackSize]);
  suffix_.reset(new (std::nothrow) uint8_t[kStackSize]);
  stack_.reset(new (std::nothrow) uint8_t[kStackSize]);
  if (!block_ || !prefix_ || !suffix_ || !stack_) {
    block_.reset();
    return false;
  }
  // The first 255 bytes hold the largest possible sub-block; the row follows in the same
  // allocation.
  row_ = block_.get() + 255;
  row_width_ = width;
  row_fill_ = 0;
  block_pos_ = block_len_ = 0;
  bit_buffer_ = bits_held_ = 0;
  data_ended_ = false;
  clear_ = 1u << min_code_size;
  end_ = clear_ + 1;
  first_free_ = clear_ + 2;

  const auto emit = [this](uint8_t index) {
    // A full row is passed on only when another index arrives, so the flush at the end delivers
    // the last row whether it is full or partial.
    if (row_fill_ == row_width_) {
      WriteOutput(row_, row_width_);
      row_fill_ = 0;
    }
    row_[row_fill_++] = index;
  };
  const auto reset = [this, min_code_size] {
    ResetDecodeTable();
    width_ = min_code_size + 1;
  };

  reset();
  bool broken = false;
  bool ended = false;
  uint32_t code = 0;
  uint32_t previous = 0;
  uint8_t first_char = 0;
  bool have_previous = false;
  while (!broken && ReadCode(&code)) {
    if (code == clear_) {
      reset();
      have_previous = false;
      continue;
    }
    if (code == end_) {
      ended = true;
      break;
    }
    if (!have_previous) {
      // The first code after a clear is a literal taken as it stands.
      emit(static_cast<uint8_t>(code));
      previous = code;
      first_char = static_cast<uint8_t>(code);
      have_previous = true;
      continue;
    }
    uint32_t top = kStackSize;
    uint32_t walk = code;
    // Three pixels of value 7 arrive as the codes 7 and 258, and 258 is not defined yet when it is
    // read. Pushing first_char 7 and walking the previous code 7 gives the string 7 7, which is
    // then stored as 258.
    if (prefix_[code] == kUndefined) {
      // The code being defined (KwKwK) or beyond: the previous string plus its first character.
      stack_[--top] = first_char;
      walk = previous;
    }
    // A damaged stream can chain codes into a cycle; a walk longer than the stack is broken.
    while (walk >= first_free_) {
      // If 258 comes first after a clear and then a literal, entry 258 gets itself as prefix and a
      // later 258 would loop. Stopping at top 1 keeps slot 0 free for the final character.
      if (walk >= kStackSize || prefix_[walk] >= kStackSize || top == 1) {
        broken = true;
        break;
      }
      stack_[--top] = suffix_[walk];
      walk = prefix_[walk];
    }
    if (broken) {
      break;
    }
    stack_[--top] = suffix_[walk];
    first_char = stack_[top];
    // The string goes into the row in runs; a full row is handed on when the next byte comes.
    const uint8_t* string = stack_.get() + top;
    uint32_t length = kStackSize - top;
    while (length > 0) {
      if (row_fill_ == row_width_) {
        WriteOutput(row_, row_width_);
        row_fill_ = 0;
      }
      const uint32_t n = std::min(length, row_width_ - row_fill_);
      std::memcpy(row_ + row_fill_, string, n);
      row_fill_ += n;
      string += n;
      length -= n;
    }
    // A full table stays in use unchanged until a clear code arrives.
    if (next_free_ < kMaxCodes) {
      prefix_[next_free_] = previous;
      suffix_[next_free_] = first_char;
      ++next_free_;
    }
    previous = code;
  }
  if (broken) {
    row_fill_ = 0;
    block_.reset();
    return false;
  }
  // The end code was the last thing in its block, so the zero length byte is still unread; taking
  // it leaves the source just past the image data. When ReadCode ended the data, it has consumed
  // that byte already.
  if (ended && block_pos_ >= block_len_ && !data_ended_) {
    uint8_t terminator = 0;
    ReadInput(&terminator, 1);
  }
  if (row_fill_ > 0) {
    WriteOutput(row_, row_fill_);
    row_fill_ = 0;
  }
  block_.reset();
  return true;
}

bool GIFLZW::Encode(uint32_t min_code_size) {
  GifLzwEncoderCore core;
  // The core's sink returns nothing, so a subclass has to remember a failed write itself.
  const auto sink = [](void* user, const uint8_t* bytes, size_t count) {
    static_cast<GIFLZW*>(user)->WriteOutput(bytes, count);
  };
  const std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kEncodeChunk]);
  if (!chunk || !core.Start(min_code_size, sink, this)) {
    return false;
  }
  for (;;) {
    const size_t got = ReadInput(chunk.get(), kEncodeChunk);
    if (got == 0) {
      break;
    }
    core.Feed(chunk.get(), got);
  }
  core.Finish();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Frame decoder

GifFrameDecoder::GifFrameDecoder(VStream* input, uint32_t width, uint32_t height, bool interlaced)
    : frame_width_(width), frame_height_(height), input_(input), interlaced_(interlaced) {}

void GifFrameDecoder::SetProgress(bool (*callback)(void* user), void* user, uint32_t interval) {
  progress_ = callback;
  progress_user_ = user;
  interval_ = interval;
}

bool GifFrameDecoder::Run(uint32_t min_code_size) {
  row_ = 0;
  pass_ = 0;
  rows_done_ = 0;
  rows_reached_ = 0;
  cancelled_ = false;
  const bool ok = Decode(frame_width_, min_code_size);
  // Cancelling makes ReadInput return 0, which Decode takes for an ordinary end of data and
  // reports as success, so the flag has to be tested as well.
  return ok && !cancelled_;
}

size_t GifFrameDecoder::ReadInput(uint8_t* buffer, size_t count) {
  if (cancelled_) {
    return 0;
  }
  return input_->Read(buffer, 1, count);
}

void GifFrameDecoder::WriteOutput(const uint8_t* bytes, size_t count) {
  // Rows past the frame's height are dropped. This also keeps pass_ from indexing the step table
  // once the last pass is over.
  if (row_ >= frame_height_ || cancelled_) {
    return;
  }
  PlaceRow(row_, bytes, std::min<size_t>(count, frame_width_));
  // A row the codes end inside is placed as far as it goes but not counted as done: the
  // pixels after it are missing as a whole row's would be.
  if (count >= frame_width_)
    ++rows_done_;
  rows_reached_ = std::max(rows_reached_, row_ + 1);
  if (!interlaced_) {
    ++row_;
  } else {
    row_ += kPassStep[pass_];
    // A low frame can skip whole passes, hence the loop. At height 3 the order is 0, 2, 1: after
    // row 0, both 8 and the second pass's start 4 lie outside.
    while (row_ >= frame_height_) {
      if (++pass_ >= 4) {
        row_ = frame_height_;
        break;
      }
      row_ = kPassStart[pass_];
    }
  }
  if (progress_ != nullptr && interval_ != 0 && rows_done_ % interval_ == 0) {
    cancelled_ = !progress_(progress_user_);
  }
}

// ---------------------------------------------------------------------------------------------
// Frame encoders

LZWStream::LZWStream(VStream* output, const uint8_t* pixels, uint32_t width, uint32_t height)
    : output_(output), pixels_(pixels), width_(width), height_(height) {}

void LZWStream::SetProgress(bool (*callback)(void* user), void* user, uint32_t interval) {
  progress_ = callback;
  progress_user_ = user;
  interval_ = interval;
}

// served_ and rows_counted_ are not reset here, so one object encodes its buffer once.
bool LZWStream::Run(uint32_t min_code_size) {
  cancelled_ = false;
  write_failed_ = false;
  const bool ok = Encode(min_code_size);
  return ok && !cancelled_ && !write_failed_;
}

bool LZWStream::CountRow() {
  ++rows_counted_;
  if (progress_ != nullptr && interval_ != 0 && rows_counted_ % interval_ == 0) {
    cancelled_ = !progress_(progress_user_);
  }
  return !cancelled_;
}

size_t LZWStream::ReadInput(uint8_t* buffer, size_t count) {
  const uint64_t total = uint64_t{width_} * height_;
  // A zero width makes total 0 and returns here, ahead of the divisions by width_.
  if (cancelled_ || served_ >= total) {
    return 0;
  }
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, total - served_));
  std::memcpy(buffer, pixels_ + served_, n);
  const uint64_t rows_before = served_ / width_;
  served_ += n;
  // Reports the rows completed by this chunk. At width 100 the first 16384 bytes complete 163
  // rows, and the second chunk takes the count to 327.
  for (uint64_t r = rows_before; r < served_ / width_; ++r) {
    if (!CountRow()) {
      break;
    }
  }
  return n;
}

void LZWStream::WriteOutput(const uint8_t* bytes, size_t count) {
  // After one failed write the rest of the output is discarded while encoding runs on; Run then
  // returns false.
  if (!write_failed_ && output_->Write(bytes, 1, count) != count) {
    write_failed_ = true;
  }
}

// Serves rows in the order in which GifFrameDecoder::WriteOutput places them. A row may be split
// between calls, so row_, pass_ and row_left_ carry the position over.
size_t LZWStreamInterlace::ReadInput(uint8_t* buffer, size_t count) {
  size_t filled = 0;
  while (filled < count && !done_ && !cancelled_) {
    if (row_left_ == 0) {
      // Start the next row of the pass order.
      if (served_ > 0) {
        row_ += GifFrameDecoder::kPassStep[pass_];
      }
      while (row_ >= height_) {
        if (++pass_ >= 4) {
          done_ = true;
          break;
        }
        row_ = GifFrameDecoder::kPassStart[pass_];
      }
      if (done_) {
        break;
      }
      row_left_ = width_;
    }
    const size_t n = std::min<size_t>(count - filled, row_left_);
    std::memcpy(buffer + filled, pixels_ + size_t{row_} * width_ + (width_ - row_left_), n);
    filled += n;
    row_left_ -= static_cast<uint32_t>(n);
    served_ += n;
    if (row_left_ == 0 && !CountRow()) {
      break;
    }
  }
  return filled;
}

// ---------------------------------------------------------------------------------------------
// Row encoder

void GIFRowEncoder::Sink(void* user, const uint8_t* bytes, size_t count) {
  auto* self = static_cast<GIFRowEncoder*>(user);
  // A sub-block has at least a length and one data byte, so a single byte is the terminator.
  if (count == 1) {
    if (self->output_->PutByte(bytes[0]) < 0) {
      self->write_failed_ = true;
    }
  } else if (self->output_->Write(bytes, 1, count) != count) {
    self->write_failed_ = true;
  }
}

bool GIFRowEncoder::Start(uint32_t min_code_size, uint32_t chunk_size) {
  // A chunk of 0 bytes would make every read return 0 and look like an empty input.
  chunk_size_ = chunk_size == 0 ? 1 : chunk_size;
  chunk_.reset(new (std::nothrow) uint8_t[chunk_size_]);
  if (!chunk_ || !core_.Start(min_code_size, Sink, this)) {
    return false;
  }
  first_call_ = true;
  write_failed_ = false;
  return true;
}

bool GIFRowEncoder::Encode(bool more_to_come) {
  bool any = false;
  for (;;) {
    const size_t got = input_->Read(chunk_.get(), 1, chunk_size_);
    if (got == 0) {
      break;
    }
    any = true;
    core_.Feed(chunk_.get(), got);
  }
  // An empty first call returns before Finish, even when no more is to come, so nothing is
  // written. Later calls may find the input empty and still finish the data.
  if (first_call_) {
    first_call_ = false;
    if (!any) {
      return false;
    }
  }
  if (!more_to_come) {
    core_.Finish();
  }
  return !write_failed_;
}

}  // namespace glib
