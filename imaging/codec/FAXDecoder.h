// Decoder of bilevel fax data: Modified Huffman and Modified READ (ITU-T T.4) and Modified
// Modified READ (ITU-T T.6), row by row from a VStream. Rows are packed 8 pixels a byte, most
// significant bit first, 1 = black.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/ByteOrder.h"

class VStream;

namespace glib {

class FAXDecoder {
 public:
  // Option bits, combined by OR.
  // Two-dimensional rows allowed: alone every row is 2-D (T.6); with kEol a tag bit after each
  // EOL chooses (1 one-dimensional, 0 two-dimensional).
  static constexpr uint32_t kTwoDimensional = 1;
  // An EOL precedes every row; Begin clears the bit when the data shows no EOL.
  static constexpr uint32_t kEol = 2;
  // Every row starts on a byte boundary.
  static constexpr uint32_t kByteAlign = 8;
  // Every row starts on a byte boundary at an even byte offset from the start of the data.
  static constexpr uint32_t kWordAlign = 0x20;

  FAXDecoder();
  ~FAXDecoder();
  FAXDecoder(const FAXDecoder&) = delete;
  FAXDecoder& operator=(const FAXDecoder&) = delete;

  // Sets the options and the row width (1 or more pixels, within the decoder size limit);
  // builds the code tables on the first call. False when memory is short or columns is out of
  // range.
  bool Init(uint32_t options, int32_t columns);
  // Starts a coded image (a strip, a tile, a PDF stream) at the stream's position: the
  // reference line is white again. With kEol, probes the first 3 x columns / 8 bytes for an
  // EOL and decodes as data without EOLs when there is none.
  void Begin(VStream* input);
  // Decodes the next row into `row` ((columns + 7) / 8 bytes). False at the end of the data or
  // when the data cannot be decoded from the row's start; the caller stops then. A row that
  // breaks off later is kept as decoded (see the .cpp) and gives true.
  bool DecodeRow(uint8_t* row);
  // Frees the buffers and tables.
  void Release();
  // Skips n bits of the data (an end-of-block code after the last row).
  void SkipBits(uint32_t n);
  // Bytes of the data the decoded codes took since Begin, a started byte counted whole.
  uint64_t BytesConsumed() const;

  uint32_t options() const { return options_; }

 private:
  struct Entry {
    uint16_t value;
    uint16_t length;  // 0: no code starts with these bits
  };
  enum class Look { kOk, kInvalid, kEnd };
  // The lookup tables of the run, mode and uncompressed-mode codes, indexed by the next bits.
  struct Tables;
  static constexpr Tables MakeTables();
  static const Tables kTables;  // made by MakeTables when the program is compiled

  bool BuildTables();
  // Makes the window hold at least n bits (n <= 56); the check is inline, the refill is not.
  void FillWindow(int n) {
    if (bits_ < static_cast<uint32_t>(n))
      Refill(n);
  }
  void Refill(int n);
  // Moves as many whole bytes from the buffer into `window` as it has room for; the buffer
  // must hold at least 8 more bytes. The two-dimensional decoder keeps its window in locals,
  // Refill in the members.
  void TakeWholeBytes(uint64_t& window, uint32_t& bits) {
    const uint32_t room = (64 - bits) / 8;  // 1 to 8 while bits <= 56
    const uint64_t next = LoadBigEndian64(buffer_.get() + buffer_pos_);
    window = room == 8 ? next : (window << (8 * room)) | (next >> (64 - 8 * room));
    buffer_pos_ += room;
    bits += 8 * room;
    bytes_taken_ += room;
  }
  uint32_t RealBits() const { return bits_ - zeros_; }
  // Inlined: it runs once for every code of the data.
  [[gnu::always_inline]] inline Look Lookup(const Entry* table, int width, Entry* entry);
  void Consume(int n) {
    bits_ -= n;
    if (zeros_ > bits_)
      zeros_ = bits_;
  }
  bool ProbeEol();
  // 1: EOL found and consumed; 0: none within the limit (skip the row); -1: data ended.
  int FindEol();
  void Align();
  void DecodeRow1D(uint8_t* row);
  void DecodeRow2D(uint8_t* row);
  void WriteRuns(uint8_t* row, int32_t count);

  VStream* input_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t buffer_pos_ = 0;
  uint32_t buffer_end_ = 0;
  uint64_t window_ = 0;
  uint32_t bits_ = 0;         // bits held in the window, appended zeros included
  uint32_t zeros_ = 0;        // zero bits appended after the end of the data (the lowest ones)
  uint64_t bytes_taken_ = 0;  // bytes that entered the window since Begin, zeros included
  uint64_t zero_bytes_ = 0;   // of those, the zero bytes appended after the end of the data
  bool input_done_ = false;
  int32_t columns_ = 0;
  uint32_t options_ = 0;
  uint32_t init_options_ = 0;
  bool ok_ = false;
  // Run lists; entries past the count, up to kListPad of them, are 0 (see DecodeRow2D).
  std::unique_ptr<int32_t[]> ref_;
  std::unique_ptr<int32_t[]> cur_;
  std::unique_ptr<uint64_t[]> words_;  // the row being written, 64 pixels a word
  int32_t ref_count_ = 0;              // entries of the reference list
  int32_t cur_count_ = 0;              // entries of the current list
  int32_t list_size_ = 0;
  // Into the tables built at compile time; null until the first Init.
  const Entry* white_ = nullptr;
  const Entry* black_ = nullptr;
  const Entry* mode_ = nullptr;
  const Entry* uncompressed_ = nullptr;
};

}  // namespace glib
