// Encoder of bilevel fax data: Modified Huffman with or without word alignment, ITU-T T.4
// one- and two-dimensional coding and ITU-T T.6, row by row into a VStream. Rows are packed
// 8 pixels a byte, most significant bit first, 1 = black.
#pragma once

#include <cstdint>
#include <memory>

class VStream;

namespace glib {

// Entries of `columns` that end a list of changing elements.
inline constexpr int kFaxChangeSentinels = 4;

// Writes the changing elements of a packed row of `columns` pixels (those whose colour
// differs from the pixel before; the pixel before the first is white) in ascending order,
// then kFaxChangeSentinels entries of `columns`; returns how many changing elements there
// are. `out` has room for columns + 1 + kFaxChangeSentinels entries. The bits of the row past
// `columns` must be 0, and 8 readable zero bytes must follow its (columns + 7) / 8 bytes.
int32_t FindFaxChanges(const uint8_t* row, int32_t columns, int32_t* out);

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
  // Moves the whole bytes of the bit accumulator into the buffer; fewer than 8 bits stay.
  void Drain();
  void PadToByte();
  void PutRun(int64_t run, bool black);
  void PutEol();
  void Code1D(const int32_t* changes);
  void Code2D(const int32_t* changes, const int32_t* ref);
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
  uint64_t acc_ = 0;      // bits not yet in the buffer, right-aligned; acc_bits_ of them count
  int acc_bits_ = 0;      // below 8 between rows
  // The row as coded (padding bits cleared, zero bytes after it for the 64-bit loads) and the
  // changing elements of the row and of the reference row (see FindChanges).
  std::unique_ptr<uint8_t[]> line_;
  std::unique_ptr<int32_t[]> changes_;
  int32_t* cur_ = nullptr;
  int32_t* ref_ = nullptr;
};

}  // namespace glib
