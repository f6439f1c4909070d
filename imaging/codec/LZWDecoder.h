// Decoders of the variable-width LZW code streams of TIFF (Compression 5, codes most
// significant bit first, early width change) and of the old style (least significant bit
// first, late width change): a resumable buffer decoder and a stream-to-stream decoder.
#pragma once

#include <cstddef>
#include <cstdint>

class VStream;

namespace glib {

// The decoding state both decoders share: code reader, string table and expansion stack.
class LZWCore {
 public:
  static constexpr uint32_t kClear = 256;
  static constexpr uint32_t kEnd = 257;
  static constexpr uint32_t kFirstFree = 258;
  // Codes read at 12 bits name strings up to 4095; without a clear code the table may grow
  // to 5377 entries, and the next one is an error.
  static constexpr uint32_t kTableSize = 5378;
  // What ReadCode gives when fewer bits than the code width are left in the input.
  static constexpr uint32_t kNoCode = 0xFFFFFFFF;

 protected:
  // Codes most significant bit first with the early width change (old_style false), or least
  // significant bit first with the late change.
  void ResetState(bool old_style);
  // Begins reading a new piece of input.
  void SetInput(const uint8_t* data, size_t length) {
    in_ = data;
    in_end_ = data + length;
  }
  // The next code, or kNoCode when fewer bits than the code width are left in the input (the
  // bits stay held for more input).
  uint32_t ReadCode() {
    while (held_ <= 24 && in_ != in_end_) {
      const uint32_t byte = *in_++;
      if (old_style_)
        bit_buffer_ |= byte << held_;
      else
        bit_buffer_ |= byte << (24 - held_);
      held_ += 8;
    }
    if (held_ < width_)
      return kNoCode;
    uint32_t code;
    if (old_style_) {
      code = bit_buffer_ & mask_;
      bit_buffer_ >>= width_;
    } else {
      code = bit_buffer_ >> (32 - width_);
      bit_buffer_ <<= width_;
    }
    held_ -= width_;
    return code;
  }
  // Handles one code other than kEnd: a clear code resets the table; any other code is
  // expanded onto the stack (to be output from stack_[sp_ - 1] down) and its table step is
  // made. False when the data is damaged.
  bool Step(uint32_t code);

  const uint8_t* in_ = nullptr;
  const uint8_t* in_end_ = nullptr;
  uint32_t bit_buffer_ = 0;
  uint32_t held_ = 0;
  uint32_t width_ = 9;
  uint32_t mask_ = 511;
  bool old_style_ = false;
  // True after a clear code (and at the start): the next code is a single byte.
  bool after_clear_ = true;
  uint32_t next_free_ = kFirstFree;
  uint32_t previous_ = 0;
  uint32_t first_byte_ = 0;
  // True from a code that named no string yet (or a non-byte first code after a clear) until
  // the next clear code: entries may then chain to codes not yet written, and the string
  // lengths below no longer describe the chains.
  bool damaged_ = false;
  uint16_t prefix_[kTableSize] = {};
  uint8_t suffix_[kTableSize] = {};
  // The length of each code's string (1 for the single bytes).
  uint16_t length_[kTableSize] = {};
  uint8_t stack_[kTableSize + 1] = {};
  uint32_t sp_ = 0;  // bytes on the stack still to be output
};

// Decodes from memory into a caller's buffer; stops when the buffer is full and resumes on the
// next call.
class LZWDecoder : public LZWCore {
 public:
  // Starts a new code stream: empty bit buffer, width 9, the table as a clear code leaves it.
  bool Reset(bool old_style);
  // Decodes input[0 .. *input_length) into output[0 .. *output_size). On return
  // *input_length holds the bytes consumed, *output_size the bytes produced, and
  // *output_full whether decoding stopped for lack of output room (call again with the
  // unconsumed input, which may be empty: the bits already taken are kept). False for null
  // arguments, an output size of 0 and damaged data; true at the end code and when the input
  // ran out (ended() tells which).
  bool Decode(const uint8_t* input,
              size_t* input_length,
              uint8_t* output,
              size_t* output_size,
              bool* output_full);
  // One call: resets, then decodes until the end code, the end of the input or a full
  // buffer; returns the bytes produced.
  uint32_t DecodeToBuffer(const uint8_t* input,
                          size_t input_length,
                          uint8_t* output,
                          uint32_t size,
                          bool old_style);
  // True once the end code was read; Decode then produces nothing until Reset.
  bool ended() const { return ended_; }

 private:
  // Decodes the codes that name known strings (and the one string being defined) straight
  // into out while each fits the room left; stops before any other code, at the end of the
  // input or of the room. Returns the bytes written.
  template <bool kOldStyle>
  size_t DecodeDirect(uint8_t* out, size_t room);

  bool ended_ = false;
  // Where DecodeDirect put the string of an entry it made, from the start of its output.
  uint32_t placed_[kTableSize] = {};
};

// Decodes a whole input stream into an output stream.
class LZWStreamDecoder : public LZWCore {
 public:
  // Returns the bytes written (the output position's advance); 0 when a stream is null.
  int64_t DecodeToStream(VStream* input, VStream* output, bool old_style);
};

}  // namespace glib
