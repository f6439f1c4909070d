/*
 * Expands a 32-bit key into a 128-word table and XORs the resulting keystream into the data in
 * place, so running it twice from the same starting state restores the data; without a restart the
 * next call continues the stream.
 */
#include "imaging/tiff/camera/SonyKeystream.h"

namespace glib::Libtiff {

void SonyKeystream::Seed(uint32_t key) {
  uint32_t x = key;
  for (int p = 0; p < 4; ++p)
    pad_[p] = x = x * 48828125u + 1;
  pad_[3] = pad_[3] << 1 | (pad_[0] ^ pad_[2]) >> 31;
  for (int p = 4; p < 127; ++p)
    pad_[p] = (pad_[p - 4] ^ pad_[p - 2]) << 1 | (pad_[p - 3] ^ pad_[p - 1]) >> 31;
  // Slot 127 needs no seed value: the first step writes it, as pad_[0] ^ pad_[64].
  position_ = 127;
  seeded_ = true;
}

void SonyKeystream::Apply(uint32_t key, uint8_t* data, size_t words, bool restart) {
  if (restart || !seeded_)
    Seed(key);
  for (size_t i = 0; i < words; ++i, ++position_) {
    uint32_t& w = pad_[position_ & 127];
    w = pad_[(position_ + 1) & 127] ^ pad_[(position_ + 65) & 127];
    // The words are kept as numbers; their bytes meet the data most significant first.
    for (int b = 0; b < 4; ++b)
      data[4 * i + static_cast<size_t>(b)] ^= static_cast<uint8_t>(w >> (24 - 8 * b));
  }
}

}  // namespace glib::Libtiff
