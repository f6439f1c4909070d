#include "imaging/jpeg/HuffmanDecode.h"

#include <cstring>

#include "imaging/codec/HuffmanLookup.h"

namespace glib::Libjpeg {

bool HuffmanDecodeTable::Build(const uint8_t counts[16], const uint8_t* symbols) {
  max_length_ = 0;
  std::memset(values_, 0, sizeof(values_));
  if (counts == nullptr || symbols == nullptr)
    return false;
  int total = 0;
  for (int l = 1; l <= 16; ++l)
    total += counts[l - 1];
  const int longest = static_cast<int>(CanonicalCodeLength(counts));
  if (longest == 0 || total > 256)
    return false;
  std::memcpy(symbols_, symbols, static_cast<size_t>(total));
  std::memset(fast_, 0, sizeof(fast_));
  uint32_t code = 0;
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    const int n = l <= longest ? counts[l - 1] : 0;
    max_code_[l] = n == 0 ? -1 : static_cast<int32_t>(code + n - 1);
    offset_[l] = k - static_cast<int32_t>(code);
    for (int i = 0; i < n; ++i, ++code, ++k) {
      if (l > kFastBits)
        continue;
      const uint32_t shift = kFastBits - l;
      const uint16_t entry = static_cast<uint16_t>((l << 8) | symbols[k]);
      for (uint32_t j = 0; j < (1u << shift); ++j)
        fast_[(code << shift) + j] = entry;
    }
    code <<= 1;
  }
  max_length_ = longest;
  // Codes of up to kFastBits bits followed by their value bits; kValueBits > kFastBits, so
  // every code the value table can hold is in fast_.
  static_assert(kValueBits > kFastBits && kValueBits <= 16);
  for (uint32_t i = 0; i < (1u << kValueBits); ++i) {
    ValueEntry entry{0, 0, 0};
    const uint16_t f = fast_[i >> (kValueBits - kFastBits)];
    const int length = f >> 8;
    const int size = f & 15;
    if (f != 0 && size != 0 && length + size <= kValueBits) {
      const int bits = static_cast<int>(i >> (kValueBits - length - size)) & ((1 << size) - 1);
      entry.value = static_cast<int16_t>(bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits);
      entry.run = static_cast<uint8_t>((f & 0xFF) >> 4);
      entry.total = static_cast<uint8_t>(length + size);
    }
    values_[i] = entry;
  }
  return true;
}

int HuffmanDecodeTable::LookupLong(uint32_t peek, int* symbol) const {
  for (int l = kFastBits + 1; l <= max_length_; ++l) {
    const int32_t code = static_cast<int32_t>(peek >> (16 - l));
    if (code <= max_code_[l]) {
      *symbol = symbols_[offset_[l] + code];
      return l;
    }
  }
  *symbol = 0;
  return 0;
}

}  // namespace glib::Libjpeg
