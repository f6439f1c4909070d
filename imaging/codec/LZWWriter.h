// LZW encoder for TIFF (Compression 5) and the PDF LZWEncode filter: codes most significant
// bit first. The table is cleared after every 151 new strings, so every code is 9 bits wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class VStream;

namespace glib {

class LZWWriter {
 public:
  explicit LZWWriter(VStream* output);
  ~LZWWriter();
  LZWWriter(const LZWWriter&) = delete;
  LZWWriter& operator=(const LZWWriter&) = delete;

  // Starts a new code stream (every strip or stream); a non-null output replaces the stream.
  void Reset(VStream* output);
  // Encodes the bytes; returns the bytes written to the stream during the call. *error is
  // set when the stream reports an error.
  uint32_t Encode(const uint8_t* data, size_t length, bool* error);
  // Writes the last string's code, the end code and the last partial byte.
  uint32_t Finish(bool* error);

 private:
  struct Node {
    Node* sibling;
    Node* child;
    uint16_t code;
    uint16_t byte;
  };
  uint32_t PutCode(uint32_t code);
  // Sends the pending bytes to the stream; false when it takes fewer or reports an error.
  bool Flush();

  VStream* output_;
  std::unique_ptr<Node[]> nodes_;
  Node* current_ = nullptr;
  uint16_t next_free_ = 258;
  uint16_t width_ = 9;
  uint32_t accumulator_ = 0;
  uint32_t free_bits_ = 32;
  bool first_call_ = true;
  // Bytes of finished codes not yet written: the stream takes them in one write per fill and
  // at the end of every call.
  static constexpr uint32_t kPending = 512;
  uint8_t pending_[kPending] = {};
  uint32_t pending_count_ = 0;
};

// Forward horizontal differencing of one row in place (TIFF Predictor 2): every sample from
// byte offset stride on becomes itself minus the sample stride bytes before it. 8-bit
// samples, or 16-bit samples in host byte order. Nothing happens when row_bytes <= stride.
void HorizontalDifference8(uint8_t* row, uint32_t row_bytes, uint32_t stride_bytes);
void HorizontalDifference16(uint8_t* row, uint32_t row_bytes, uint32_t stride_bytes);

}  // namespace glib
