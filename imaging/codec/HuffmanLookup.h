// A most-significant-bit-first bit reader over a VStream with a direct lookup table for
// canonical Huffman codes given the JPEG way (ITU-T T.81 Annex C): 16 counts of codes per
// length, then the symbols in code order.
#pragma once

#include <cstdint>
#include <memory>

class VStream;

namespace glib {

// The longest code length of canonical code counts given the JPEG way, or 0 for no code at
// all and for counts that over-subscribe the code space (more codes of a length than are
// left).
uint32_t CanonicalCodeLength(const uint8_t counts[16]);

class HuffmanLookup {
 public:
  struct Entry {
    uint32_t length;  // 0: no code covers this bit pattern
    uint32_t symbol;
  };

  HuffmanLookup() = default;
  ~HuffmanLookup() = default;
  HuffmanLookup(const HuffmanLookup&) = delete;
  HuffmanLookup& operator=(const HuffmanLookup&) = delete;

  // Binds the stream, empties the bit window and builds the table.
  bool Init(VStream* input, const uint8_t counts[16], const uint8_t* symbols);
  // Builds the table of 2^L entries, L the longest length with a code. False for no code at
  // all, for counts that over-subscribe the code space (more codes of a length than are left)
  // and when memory is short. `symbols` holds the sum of the counts.
  bool Build(const uint8_t counts[16], const uint8_t* symbols);
  // The next n bits (0 to 16), first bit most significant; zero bits past the data's end.
  uint32_t ReadBits(int n);
  // The symbol of the next code. A pattern no code covers gives 0 and consumes nothing.
  int32_t Decode();

  uint32_t max_length() const { return max_length_; }
  const Entry* table() const { return table_.get(); }

 private:
  void Fill(uint32_t n);

  VStream* input_ = nullptr;
  std::unique_ptr<Entry[]> table_;
  uint32_t count_ = 0;
  uint32_t max_length_ = 0;
  uint32_t mask_ = 0;
  uint32_t window_ = 0;
};

}  // namespace glib
