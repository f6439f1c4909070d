// The decoder's Huffman tables: canonical codes given the JPEG way (16 counts of codes per
// length, then the symbols in code order), looked up nine bits at a time with the longer
// codes found by their length's code range. The small table stays in the cache, where a
// direct table of 2^16 entries per AC table would not, and builds in a few microseconds. A
// second small table gives an AC coefficient's code and value bits in one look-up.
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

class HuffmanDecodeTable {
 public:
  static constexpr int kFastBits = 9;

  // False for no code at all and for counts that over-subscribe the code space (more codes
  // of a length than are left). `symbols` holds the sum of the counts (at most 256).
  bool Build(const uint8_t counts[16], const uint8_t* symbols);

  // An AC code and the value bits after it, when both fit in the next kValueBits bits: its
  // zero run, the value's size in bits (never 0) and the value, and the bits both take.
  // `total` is 0 for every other pattern (longer codes, end of band, runs of 16).
  static constexpr int kValueBits = 10;
  struct ValueEntry {
    int16_t value;
    uint8_t run;
    uint8_t total;
  };
  const ValueEntry& LookupValue(uint32_t peek) const { return values_[peek]; }

  // The longest code length, 0 before a successful Build.
  int max_length() const { return max_length_; }

  // The code at the front of `peek`, the next 16 bits with the first bit most significant:
  // its length, or 0 when no code covers the pattern, and its symbol.
  int Lookup(uint32_t peek, int* symbol) const {
    const uint16_t entry = fast_[peek >> (16 - kFastBits)];
    if (entry != 0) {
      *symbol = entry & 0xFF;
      return entry >> 8;
    }
    return LookupLong(peek, symbol);
  }

 private:
  int LookupLong(uint32_t peek, int* symbol) const;

  // (length << 8) | symbol for codes of at most kFastBits bits; 0 otherwise.
  uint16_t fast_[1 << kFastBits] = {};
  ValueEntry values_[1 << kValueBits] = {};
  // Per length l: the last code of that length (-1 when none) and the index of its first
  // symbol minus its first code.
  int32_t max_code_[17] = {};
  int32_t offset_[17] = {};
  uint8_t symbols_[256] = {};
  int max_length_ = 0;
};

}  // namespace glib::Libjpeg
