// Huffman coding of JBIG2 segments: the bit reader, tables built from lines with canonical
// prefix codes, the fifteen standard tables and custom tables from tables segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

// Most significant bit first over [data, data + length). Reads past the end fail and leave
// the reader failed.
class JBIG2BitReader {
 public:
  JBIG2BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool ReadBit(uint32_t* v);
  // n from 0 to 32.
  bool ReadBits(int n, uint32_t* v);
  // Skips the rest of a partly read byte.
  void Align() {
    if (bit_ != 0) {
      bit_ = 0;
      ++pos_;
    }
  }
  // Byte-wise access after Align.
  size_t pos() const { return pos_; }
  size_t left() const { return pos_ < length_ ? length_ - pos_ : 0; }
  const uint8_t* here() const { return data_ + pos_; }
  bool Skip(size_t n);
  bool failed() const { return failed_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
  int bit_ = 0;  // bits of data_[pos_] already read
  bool failed_ = false;
};

// One line of a table: values rangelow .. rangelow + 2^rangelen - 1 behind a prefix of
// preflen bits. A lower-range line codes rangelow - offset, an upper-range line rangelow +
// offset, an out-of-band line no value.
enum EJbig2LineKind : uint8_t { kJbig2Line = 0, kJbig2Lower = 1, kJbig2Upper = 2, kJbig2Oob = 3 };

struct SJbig2HuffLine {
  int32_t rangelow = 0;
  uint8_t preflen = 0;
  uint8_t rangelen = 0;
  uint8_t kind = kJbig2Line;
};

// What decoding a value gives.
enum EJbig2HuffResult : int { kJbig2HuffFail = -1, kJbig2HuffOob = 0, kJbig2HuffValue = 1 };

class JBIG2HuffmanTable {
 public:
  // Assigns the prefix codes canonically (shorter prefixes first, lines in order within a
  // length; a line of prefix length 0 gets no code). False for a prefix or range length past
  // 32, which no value of 32 bits needs.
  bool Build(std::vector<SJbig2HuffLine> lines);
  int Decode(JBIG2BitReader* r, int32_t* value) const;
  bool has_oob() const { return has_oob_; }
  const std::vector<SJbig2HuffLine>& lines() const { return lines_; }

 private:
  std::vector<SJbig2HuffLine> lines_;
  // For each prefix length: the first code, how many lines have it and where they start in
  // order_.
  uint64_t first_[33] = {};
  uint32_t count_[33] = {};
  uint32_t start_[33] = {};
  std::vector<uint32_t> order_;
  int max_length_ = 0;
  bool has_oob_ = false;
};

// The standard table B.n, n from 1 to 15.
const JBIG2HuffmanTable& Jbig2StandardTable(int n);
// Its lines (for the tests' encoder).
std::vector<SJbig2HuffLine> Jbig2StandardLines(int n);

// A tables segment.
class JBIG2CodeTable : public JBIG2Segment {
 public:
  explicit JBIG2CodeTable(uint32_t number) : JBIG2Segment(number) {}
  int GetType() const override { return 3; }
  JBIG2HuffmanTable table;
};

// Reads a tables segment's data; null when it is malformed (lines past the data, a prefix or
// range length past 32, a range that passes the highest value's type).
std::unique_ptr<JBIG2CodeTable> DecodeCodeTable(uint32_t number,
                                                const uint8_t* data,
                                                size_t length);

}  // namespace pdf
