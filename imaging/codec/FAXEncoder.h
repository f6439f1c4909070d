// Encoder of bilevel fax data: Modified Huffman with or without word alignment, ITU-T T.4
// one- and two-dimensional coding and ITU-T T.6, row by row into a VStream. Rows are packed
// 8 pixels a byte, most significant bit first, 1 = black.
#pragma once

#include <cstdint>
#include <memory>

class VStream;

namespace glib {

class FAXEncoder {
 public:
  // Modes of Begin.
  static constexpr int kModifiedHuffman = 0;      // rows padded to bytes, no EOLs (TIFF 2)
  static constexpr int kModifiedHuffmanWord = 1;  // rows start at even bytes (TIFF 32771)
  static constexpr int kT4OneD = 2;               // EOL before every row
  static constexpr int kT4TwoD = 3;               // EOL and tag bit, K = 2 or 4
  static constexpr int kT6 = 4;                   // no EOLs, EOFB at the end

  explicit FAXEncoder(VStream* output);
  virtual ~FAXEncoder();
  FAXEncoder(const FAXEncoder&) = delete;
  FAXEncoder& operator=(const FAXEncoder&) = delete;

  // Starts a coded image of `rows` rows (0: the caller ends it with Finish). `reverse_bits`
  // writes every byte least significant bit first; `align_eol` ends every EOL on a byte
  // boundary; `resolution` (dpi) picks K in mode 3: 4 above 150 dpi, else 2. False for an
  // unknown mode, a width outside 1 .. the decoder size limit, or short memory.
  bool Begin(int mode,
             int32_t columns,
             int32_t rows,
             bool reverse_bits,
             bool align_eol,
             double resolution);
  // Codes one row of (columns + 7) / 8 bytes; after the declared rows the image finishes
  // itself. False when a write failed: nothing of the row is counted, and calling again with
  // the same row, once the stream works, gives the bytes of an uninterrupted run.
  bool EncodeRow(const uint8_t* row);
  // Writes the end codes (EOFB in mode 4) and the rest of the output. False when the write
  // failed (call again); true at once when already finished.
  bool Finish();

 private:
  void PutBits(uint32_t code, int length);
  void PutByte(uint8_t byte);
  void PadToByte();
  void PutRun(int64_t run, bool black);
  void PutEol();
  void Code1D(const uint8_t* line);
  void Code2D(const uint8_t* line, const uint8_t* ref);
  int64_t Find(const uint8_t* line, int64_t pos, bool black) const;
  bool Flush();

  VStream* output_;
  int mode_ = -1;
  uint32_t options_ = 0;
  int64_t columns_ = 0;
  int32_t rows_ = 0;
  int32_t rows_done_ = 0;
  size_t row_bytes_ = 0;
  bool reverse_ = false;
  bool align_eol_ = false;
  int k_ = 2;
  int group_left_ = 0;
  bool two_d_next_ = false;
  bool finished_ = false;
  bool pending_ = false;

  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t fill_ = 0;
  uint64_t flushed_ = 0;  // bytes written to the stream since Begin
  uint32_t partial_ = 0;  // the bits of the partial byte, right-aligned
  int partial_bits_ = 0;
  std::unique_ptr<uint8_t[]> lines_;
  uint8_t* cur_ = nullptr;
  uint8_t* ref_ = nullptr;
};

}  // namespace glib
