// The Sony keystream that enciphers the raw rows of the DSC-F828 and DSC-V3 and the SR2
// white-balance block. The table and its position belong to one decode (one object each), so
// decodes on different threads never disturb each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glib::Libtiff {

class SonyKeystream {
 public:
  // XORs `words` 32-bit words of `data` (bytes in file order) with the next keystream words;
  // `restart` seeds the generator from `key` first.
  void Apply(uint32_t key, uint8_t* data, size_t words, bool restart);

 private:
  void Seed(uint32_t key);

  uint32_t pad_[128] = {};
  uint32_t position_ = 127;
  bool seeded_ = false;
};

}  // namespace glib::Libtiff
