// Small helpers shared by the format modules: little-endian access to byte buffers, the
// option lookups and the damage report of a tolerated bad file.
#pragma once

#include <cstdint>

#include "imaging/formats/ImageData.h"

namespace glib::formats {

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The format's own load options: the argument when it has that type, else the record's
// default options when they have it, else null.
template <typename T>
const T* OwnLoad(const ImageLoad* load, const ImageDataExchange* data) {
  if (const auto* own = dynamic_cast<const T*>(load))
    return own;
  return data != nullptr ? dynamic_cast<const T*>(data->defaultLoad) : nullptr;
}

// Marks damage as tolerated; true when the caller must fail instead (strict load).
inline bool ReportDamage(ImageLoad* load) {
  if (load == nullptr)
    return false;
  load->damaged = 1;
  return load->strict != 0;
}

}  // namespace glib::formats
