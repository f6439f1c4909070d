// Canonical Huffman tables (ITU-T T.81 Annex C) and the bit reader that decodes with them.
#include "imaging/codec/HuffmanLookup.h"

#include <new>

#include "imaging/base/VStream.h"

namespace glib {

bool HuffmanLookup::Init(VStream* input, const uint8_t counts[16], const uint8_t* symbols) {
  input_ = input;
  count_ = 0;
  window_ = 0;
  return Build(counts, symbols);
}

uint32_t CanonicalCodeLength(const uint8_t counts[16]) {
  uint32_t longest = 0;
  for (uint32_t l = 1; l <= 16; ++l) {
    if (counts[l - 1] != 0)
      longest = l;
  }
  // Canonical codes must fit their lengths: at each length the codes used so far, doubled at
  // every step, may not pass 2^length. Over-subscribed lists are refused rather than let
  // them index past a table.
  uint32_t code = 0;
  for (uint32_t l = 1; l <= longest; ++l) {
    code += counts[l - 1];
    if (code > (1u << l))
      return 0;
    code <<= 1;
  }
  return longest;
}

bool HuffmanLookup::Build(const uint8_t counts[16], const uint8_t* symbols) {
  if (counts == nullptr || symbols == nullptr)
    return false;
  const uint32_t longest = CanonicalCodeLength(counts);
  if (longest == 0)
    return false;
  table_.reset();
  table_.reset(new (std::nothrow) Entry[size_t{1} << longest]());
  if (!table_)
    return false;
  max_length_ = longest;
  mask_ = (1u << longest) - 1;
  uint32_t code = 0;
  uint32_t k = 0;
  for (uint32_t l = 1; l <= longest; ++l) {
    const uint32_t shift = longest - l;
    for (uint32_t i = 0; i < counts[l - 1]; ++i, ++code, ++k) {
      const uint32_t start = code << shift;
      for (uint32_t j = 0; j < (1u << shift); ++j)
        table_[start + j] = Entry{l, symbols[k]};
    }
    code <<= 1;
  }
  return true;
}

void HuffmanLookup::Fill(uint32_t n) {
  // The data is padded with zero bytes after its end.
  while (count_ < n) {
    window_ <<= 8;
    if (input_ != nullptr) {
      const int byte = input_->GetByte();
      if (!input_->IsEof())
        window_ |= static_cast<uint8_t>(byte);
    }
    count_ += 8;
  }
}

uint32_t HuffmanLookup::ReadBits(int n) {
  if (n <= 0)
    return 0;
  if (n > 16)
    n = 16;
  Fill(static_cast<uint32_t>(n));
  const uint32_t v = (window_ >> (count_ - n)) & ((1u << n) - 1);
  count_ -= static_cast<uint32_t>(n);
  return v;
}

int32_t HuffmanLookup::Decode() {
  if (!table_)
    return 0;
  Fill(max_length_);
  const Entry& e = table_[(window_ >> (count_ - max_length_)) & mask_];
  count_ -= e.length;
  return static_cast<int32_t>(e.symbol);
}

}  // namespace glib
