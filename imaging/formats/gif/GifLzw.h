// The GIF variable-length-code LZW coder: codes packed least significant bit first into
// length-prefixed sub-blocks, the width growing once the next code to assign reaches 2^width,
// at most 12 bits, with a deferred clear when the table is full. The callers read and write the
// minimum-code-size byte themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/base/VStream.h"

namespace glib {

// Encoder state that survives between input chunks: the dictionary, the bit buffer and the
// sub-block being collected. Output goes to a sink that takes raw bytes.
class GifLzwEncoderCore {
 public:
  using Sink = void (*)(void* user, const uint8_t* bytes, size_t count);

  // False when the table cannot be allocated or the code size is outside 1 to 11.
  bool Start(uint32_t min_code_size, Sink sink, void* user);
  // Encodes count more bytes (one input chunk).
  void Feed(const uint8_t* bytes, size_t count);
  // Writes the last prefix, the end code, the last sub-block and the block terminator.
  void Finish();

 private:
  // The dictionary: an open-addressing hash from (prefix, character) to code, twice the
  // table's 4096 codes so that probes stay short. An entry is key << 12 | code with key =
  // prefix << 8 | character; 0 is empty (assigned codes are never below 4).
  static constexpr uint32_t kHashBits = 13;
  static constexpr uint32_t kHashSize = 1u << kHashBits;

  void ResetTable();
  void WriteCode(uint32_t code);
  void PutByte(uint8_t byte);

  std::unique_ptr<uint32_t[]> hash_;
  uint8_t block_[256];  // the length byte, then up to 255 data bytes
  uint32_t block_fill_ = 0;
  Sink sink_ = nullptr;
  void* user_ = nullptr;
  uint32_t min_code_size_ = 0;
  uint32_t clear_ = 0;
  uint32_t end_ = 0;
  uint32_t first_free_ = 0;
  uint32_t next_code_ = 0;  // the next code to assign; 4096 when the table is full
  uint32_t width_ = 0;
  uint32_t largest_ = 0;
  uint32_t bit_buffer_ = 0;
  uint32_t bits_held_ = 0;
  uint32_t prefix_ = 0;
  bool have_prefix_ = false;
  bool clear_written_ = false;
};

// The codec of one image's table-based image data. Subclasses bind a source (ReadInput) and a
// sink (WriteOutput).
class GIFLZW {
 public:
  static constexpr uint32_t kStackSize = 4097;
  static constexpr size_t kEncodeChunk = 16384;

  GIFLZW() = default;
  GIFLZW(const GIFLZW&) = delete;
  GIFLZW& operator=(const GIFLZW&) = delete;
  virtual ~GIFLZW() = default;

  // Decodes until the data ends; rows of `width` indices go to WriteOutput as they complete,
  // a partial last row after decoding stops. False when the buffers cannot be allocated, the
  // code size is outside 1 to 11, or the code stream is broken (nothing of the current row is
  // flushed then). An early end of the data is not an error.
  virtual bool Decode(uint32_t width, uint32_t min_code_size);
  // Pulls indices through ReadInput until it supplies nothing and writes the sub-blocks and the
  // terminator through WriteOutput. False when the table cannot be allocated.
  virtual bool Encode(uint32_t min_code_size);

 protected:
  // The next bytes of the source; 0 means no more.
  virtual size_t ReadInput(uint8_t* /*buffer*/, size_t /*count*/) { return 0; }
  virtual void WriteOutput(const uint8_t* /*bytes*/, size_t /*count*/) {}

 private:
  bool ReadCode(uint32_t* code);
  void ResetDecodeTable();

  // Decoder state.
  std::unique_ptr<uint8_t[]> block_;  // sub-block, then the row
  uint8_t* row_ = nullptr;
  uint32_t row_width_ = 0;
  uint32_t row_fill_ = 0;
  uint32_t block_pos_ = 0;
  uint32_t block_len_ = 0;
  uint32_t bit_buffer_ = 0;
  uint32_t bits_held_ = 0;
  uint32_t width_ = 0;
  uint32_t code_counter_ = 0;
  uint32_t next_free_ = 0;
  uint32_t clear_ = 0;
  uint32_t end_ = 0;
  uint32_t first_free_ = 0;
  bool data_ended_ = false;
  std::unique_ptr<uint32_t[]> prefix_;
  std::unique_ptr<uint8_t[]> suffix_;
  std::unique_ptr<uint8_t[]> stack_;
};

// Reads the sub-blocks of a frame from a file stream and places the decoded rows of a frame of
// width x height, in interlace order when asked, with optional row progress.
class GifFrameDecoder : public GIFLZW {
 public:
  // Interlace pass tables of the GIF format.
  static constexpr uint32_t kPassStep[4] = {8, 8, 4, 2};
  static constexpr uint32_t kPassStart[4] = {0, 4, 2, 1};

  GifFrameDecoder(VStream* input, uint32_t width, uint32_t height, bool interlaced);

  // Progress every `interval` rows through the callback; returning false cancels.
  void SetProgress(bool (*callback)(void* user), void* user, uint32_t interval);
  // Decodes the frame; false when Decode failed or the decode was cancelled.
  bool Run(uint32_t min_code_size);

  bool cancelled() const { return cancelled_; }
  // Whole rows placed so far (a row the data end inside is not one).
  uint32_t rows_done() const { return rows_done_; }
  // One past the lowest row placed so far: the rows the decoded data reach (interlaced rows
  // reach the whole height once the first pass is complete).
  uint32_t rows_reached() const { return rows_reached_; }

 protected:
  size_t ReadInput(uint8_t* buffer, size_t count) override;
  void WriteOutput(const uint8_t* bytes, size_t count) override;
  // Stores count indices (count <= width) as frame row y.
  virtual void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) = 0;

  uint32_t frame_width_;
  uint32_t frame_height_;

 private:
  VStream* input_;
  bool interlaced_;
  uint32_t row_ = 0;
  uint32_t pass_ = 0;
  uint32_t rows_done_ = 0;
  uint32_t rows_reached_ = 0;
  bool cancelled_ = false;
  bool (*progress_)(void* user) = nullptr;
  void* progress_user_ = nullptr;
  uint32_t interval_ = 0;
};

// Encodes a contiguous width x height index buffer, progressive or in interlace order, with
// optional row progress; the sub-blocks go to the output stream.
class LZWStream : public GIFLZW {
 public:
  LZWStream(VStream* output, const uint8_t* pixels, uint32_t width, uint32_t height);
  void SetProgress(bool (*callback)(void* user), void* user, uint32_t interval);
  // False when the encoder failed, the output refused a write, or the progress cancelled.
  bool Run(uint32_t min_code_size);

 protected:
  size_t ReadInput(uint8_t* buffer, size_t count) override;
  void WriteOutput(const uint8_t* bytes, size_t count) override;
  // Counts a served row and reports it; false when cancelled.
  bool CountRow();

  VStream* output_;
  const uint8_t* pixels_;
  uint32_t width_;
  uint32_t height_;
  uint64_t served_ = 0;
  bool cancelled_ = false;
  bool write_failed_ = false;

 private:
  bool (*progress_)(void* user) = nullptr;
  void* progress_user_ = nullptr;
  uint32_t interval_ = 0;
  uint32_t rows_counted_ = 0;
};

class LZWStreamInterlace : public LZWStream {
 public:
  using LZWStream::LZWStream;

 protected:
  size_t ReadInput(uint8_t* buffer, size_t count) override;

 private:
  uint32_t row_ = 0;
  uint32_t pass_ = 0;
  uint32_t row_left_ = 0;  // bytes of the current row not yet served
  bool done_ = false;
};

// Encodes rows that arrive one at a time from an input stream, keeping the coder's state
// between calls.
class GIFRowEncoder {
 public:
  GIFRowEncoder(VStream* input, VStream* output) : input_(input), output_(output) {}
  // False when the table or the chunk cannot be allocated.
  bool Start(uint32_t min_code_size, uint32_t chunk_size);
  // Consumes what the input holds; finishes the data unless more is to come. The first call
  // returns false when the input holds nothing; false also after an output write failure.
  bool Encode(bool more_to_come);

 private:
  static void Sink(void* user, const uint8_t* bytes, size_t count);

  VStream* input_;
  VStream* output_;
  GifLzwEncoderCore core_;
  std::unique_ptr<uint8_t[]> chunk_;
  uint32_t chunk_size_ = 0;
  bool first_call_ = true;
  bool write_failed_ = false;
};

}  // namespace glib
