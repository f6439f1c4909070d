// LZW decoding (TIFF 6.0 section 13).
#include "imaging/codec/LZWDecoder.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/VStream.h"

namespace glib {

void LZWCore::ResetState(bool old_style) {
  in_ = in_end_ = nullptr;
  bit_buffer_ = 0;
  held_ = 0;
  old_style_ = old_style;
  // Data that does not begin with a clear code starts in the state a clear code gives, over a
  // zeroed table, so no code ever reaches an entry that was not written.
  width_ = 9;
  mask_ = 511;
  after_clear_ = true;
  next_free_ = kFirstFree;
  previous_ = 0;
  first_byte_ = 0;
  damaged_ = false;
  std::memset(prefix_, 0, sizeof(prefix_));
  std::memset(suffix_, 0, sizeof(suffix_));
  std::fill_n(length_, kFirstFree, uint16_t{1});
  std::fill(length_ + kFirstFree, length_ + kTableSize, uint16_t{0});
  sp_ = 0;
}

bool LZWCore::Step(uint32_t code) {
  if (code == kClear) {
    next_free_ = kFirstFree;
    width_ = 9;
    mask_ = 511;
    after_clear_ = true;
    damaged_ = false;
    return true;
  }
  if (after_clear_) {
    // The first code after a clear code is a single byte and makes no table entry.
    after_clear_ = false;
    if (code >= kClear)
      damaged_ = true;
    stack_[0] = static_cast<uint8_t>(code);
    sp_ = 1;
    previous_ = code;
    first_byte_ = code & 0xFF;
    return true;
  }
  // Expand last byte first. A code not yet in the table is the previous string followed by
  // that string's first byte.
  uint32_t sp = 0;
  uint32_t c = code;
  if (code >= next_free_) {
    if (code != next_free_)
      damaged_ = true;
    stack_[sp++] = static_cast<uint8_t>(first_byte_);
    c = previous_;
  }
  while (c >= kFirstFree) {
    if (c >= kTableSize || sp >= kTableSize - 1)
      return false;
    stack_[sp++] = suffix_[c];
    c = prefix_[c];
  }
  stack_[sp++] = static_cast<uint8_t>(c);
  sp_ = sp;
  const uint32_t first = c & 0xFF;
  // The width grows one code earlier in TIFF than in the old style (TIFF 6.0, section 13).
  const uint32_t s = old_style_ ? 1 : 0;
  const uint32_t before = next_free_ - s;
  if ((before == 510 || before == 1022 || before == 2046) && width_ < 12) {
    ++width_;
    mask_ = (1u << width_) - 1;
  }
  if (next_free_ >= kTableSize)
    return false;
  prefix_[next_free_] = static_cast<uint16_t>(previous_);
  suffix_[next_free_] = static_cast<uint8_t>(first);
  length_[next_free_] = static_cast<uint16_t>(length_[previous_] + 1);
  ++next_free_;
  previous_ = code;
  first_byte_ = first;
  return true;
}

namespace {

// Copies n bytes from an earlier part of the same output (src + n <= dst) in word moves;
// every byte written lies in dst[0 .. n).
inline void CopyEarlier(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n >= 8) {
    uint64_t w;
    for (uint32_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, src + i, 8);
      std::memcpy(dst + i, &w, 8);
    }
    std::memcpy(&w, src + n - 8, 8);
    std::memcpy(dst + n - 8, &w, 8);
  } else if (n >= 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n >= 2) {
    uint16_t a;
    uint16_t b;
    std::memcpy(&a, src, 2);
    std::memcpy(&b, src + n - 2, 2);
    std::memcpy(dst, &a, 2);
    std::memcpy(dst + n - 2, &b, 2);
  } else {
    *dst = *src;
  }
}

}  // namespace

template <bool kOldStyle>
size_t LZWDecoder::DecodeDirect(uint8_t* out, size_t room) {
  // The state in locals for the loop; written back below. The steps are those of ReadCode
  // and Step, for the codes that name a string already in the table or the one the code
  // itself defines; anything else is left in the input for them.
  const uint8_t* in = in_;
  const uint8_t* const in_end = in_end_;
  uint32_t bits = bit_buffer_;
  uint32_t held = held_;
  uint32_t width = width_;
  uint32_t next = next_free_;
  uint32_t previous = previous_;
  uint32_t first = first_byte_;
  uint8_t* const start = out;
  // Offsets into this run's output are kept in 32 bits.
  uint8_t* const end = out + std::min<size_t>(room, 0xFFFFFFFFu);
  // An entry made in this run after the first one is the string of a code output in this run
  // followed by one byte, so it lies in the output already, at placed_[entry] from start:
  // it is copied from there. Older entries are expanded by walking their chain.
  const uint32_t first_made = next;
  bool previous_here = false;  // whether the previous code's string was output in this run
  uint32_t previous_at = 0;
  while (next < kTableSize) {
    while (held <= 24 && in != in_end) {
      if constexpr (kOldStyle)
        bits |= uint32_t{*in++} << held;
      else
        bits |= uint32_t{*in++} << (24 - held);
      held += 8;
    }
    if (held < width)
      break;
    uint32_t code;
    if constexpr (kOldStyle)
      code = bits & ((1u << width) - 1);
    else
      code = bits >> (32 - width);
    if (code - kClear < 2 || code > next)
      break;
    const uint32_t length = code < next ? length_[code] : length_[previous] + 1u;
    if (length > static_cast<size_t>(end - out))
      break;
    if constexpr (kOldStyle)
      bits >>= width;
    else
      bits <<= width;
    held -= width;
    if (code < kClear) {
      *out = static_cast<uint8_t>(code);
    } else if (code > first_made && code < next) {
      CopyEarlier(out, start + placed_[code], length);
    } else if (code == next && previous_here) {
      // The previous string followed by its own first byte.
      CopyEarlier(out, start + previous_at, length - 1);
      out[length - 1] = static_cast<uint8_t>(first);
    } else {
      // Walk the chain once, writing the string from its last byte back to its first. A code
      // not yet in the table is the previous string followed by that string's first byte.
      // The walk is bounded by the length, and every chained code is below the table size.
      uint8_t* p = out + length;
      uint32_t c = code;
      if (code == next) {
        *--p = static_cast<uint8_t>(first);
        c = previous;
      }
      while (--p > out) {
        *p = suffix_[c];
        c = prefix_[c];
      }
      *out = static_cast<uint8_t>(c);
    }
    const uint32_t head = *out;
    const uint32_t before = next - (kOldStyle ? 1u : 0u);
    if ((before == 510 || before == 1022 || before == 2046) && width < 12)
      ++width;
    prefix_[next] = static_cast<uint16_t>(previous);
    suffix_[next] = static_cast<uint8_t>(head);
    length_[next] = static_cast<uint16_t>(length_[previous] + 1);
    placed_[next] = previous_at;
    ++next;
    previous = code;
    first = head;
    previous_here = true;
    previous_at = static_cast<uint32_t>(out - start);
    out += length;
  }
  in_ = in;
  bit_buffer_ = bits;
  held_ = held;
  width_ = width;
  mask_ = (1u << width) - 1;
  next_free_ = next;
  previous_ = previous;
  first_byte_ = first;
  return static_cast<size_t>(out - start);
}

bool LZWDecoder::Reset(bool old_style) {
  ResetState(old_style);
  ended_ = false;
  return true;
}

bool LZWDecoder::Decode(const uint8_t* input,
                        size_t* input_length,
                        uint8_t* output,
                        size_t* output_size,
                        bool* output_full) {
  if (output_full != nullptr)
    *output_full = false;
  if (input == nullptr || input_length == nullptr || output == nullptr || output_size == nullptr ||
      output_full == nullptr || *output_size == 0)
    return false;
  const size_t capacity = *output_size;
  size_t count = 0;
  SetInput(input, *input_length);
  bool ok = true;
  for (;;) {
    // Output what the stack holds, last pushed first.
    while (sp_ != 0) {
      if (count == capacity) {
        *output_full = true;
        goto done;
      }
      const size_t n = sp_ < capacity - count ? sp_ : capacity - count;
      for (size_t i = 0; i < n; ++i)
        output[count++] = stack_[--sp_];
    }
    if (ended_)
      break;
    if (!after_clear_ && !damaged_) {
      count += old_style_ ? DecodeDirect<true>(output + count, capacity - count)
                          : DecodeDirect<false>(output + count, capacity - count);
    }
    const uint32_t code = ReadCode();
    if (code == kNoCode)
      break;  // the input ran out; the bits held wait for the next call
    if (code == kEnd) {
      ended_ = true;
      break;
    }
    if (!Step(code)) {
      ok = false;
      break;
    }
  }
done:
  *input_length = static_cast<size_t>(in_ - input);
  *output_size = count;
  return ok;
}

uint32_t LZWDecoder::DecodeToBuffer(const uint8_t* input,
                                    size_t input_length,
                                    uint8_t* output,
                                    uint32_t size,
                                    bool old_style) {
  if (input == nullptr || output == nullptr || size == 0 || input_length == 0)
    return 0;
  Reset(old_style);
  size_t in = input_length;
  size_t out = size;
  bool full = false;
  Decode(input, &in, output, &out, &full);
  return static_cast<uint32_t>(out);
}

int64_t LZWStreamDecoder::DecodeToStream(VStream* input, VStream* output, bool old_style) {
  if (input == nullptr || output == nullptr)
    return 0;
  ResetState(old_style);
  const uint64_t start = output->Tell();
  uint8_t chunk[4096];
  uint8_t out[4096];
  size_t fill = 0;
  bool failed = false;
  auto flush = [&]() {
    if (fill != 0 && output->Write(out, fill, 1) != 1)
      failed = true;
    fill = 0;
  };
  for (;;) {
    const uint32_t code = ReadCode();
    if (code == kNoCode) {
      // Too few bits held: take the next chunk of input.
      const size_t n = input->Read(chunk, 1, sizeof(chunk));
      if (n == 0)
        break;
      SetInput(chunk, n);
      continue;
    }
    if (code == kEnd || !Step(code))
      break;
    while (sp_ != 0) {
      out[fill++] = stack_[--sp_];
      if (fill == sizeof(out)) {
        flush();
        if (failed)
          break;
      }
    }
    if (failed)
      break;
  }
  if (!failed)
    flush();
  const uint64_t end = output->Tell();
  return end > start ? static_cast<int64_t>(end - start) : 0;
}

}  // namespace glib
