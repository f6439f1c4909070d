// Builds small PNG files chunk by chunk for the decoder tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

using Bytes = std::vector<uint8_t>;

// Stores the most significant byte first, the order PNG uses for its integers: 128 becomes 00 00
// 00 80.
inline void Put32(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 24));
  b.push_back(static_cast<uint8_t>(v >> 16));
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

inline void Chunk(Bytes& file, const char* type, const Bytes& data) {
  // The length counts the data alone, while the CRC below covers the four type bytes and the data
  // but not the length.
  Put32(file, static_cast<uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  file.insert(file.end(), typed.begin(), typed.end());
  Put32(file, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

inline Bytes Zlib(const Bytes& raw) {
  // compressBound gives the worst-case size; compress2 then overwrites it with the real length, to
  // which the buffer is trimmed.
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), raw.size(), 6);
  out.resize(size);
  return out;
}

inline Bytes Header(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
  Bytes d;
  Put32(d, w);
  Put32(d, h);
  // The two zeros are the compression and filter methods, the only values PNG defines; interlace 1
  // means Adam7.
  d.insert(d.end(), {depth, type, 0, 0, interlace});
  return d;
}

inline Bytes Signature() {
  return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
}

// A whole file: IHDR, the extra chunks, one IDAT of the given inflated rows, IEND.
inline Bytes File(const Bytes& ihdr,
                  const Bytes& inflated,
                  const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
  Bytes f = Signature();
  Chunk(f, "IHDR", ihdr);
  for (const auto& [type, data] : extra)
    Chunk(f, type.c_str(), data);
  // The rows must already carry their filter bytes, as none are added here.
  Chunk(f, "IDAT", Zlib(inflated));
  Chunk(f, "IEND", {});
  return f;
}

// Rows of 8-bit-or-more pixels (pixel_bytes each) split into the seven Adam7 passes, filter 0.
inline Bytes Adam7(const Bytes& pixels, uint32_t w, uint32_t h, uint32_t pixel_bytes) {
  // First row and row step of each pass, then the same for columns: in a 5x5 picture, p = 2 takes
  // row 4, columns 0 and 4.
  static const uint32_t r0[7] = {0, 0, 4, 0, 2, 0, 1}, rs[7] = {8, 8, 8, 4, 4, 2, 2};
  static const uint32_t c0[7] = {0, 4, 0, 2, 0, 1, 0}, cs[7] = {8, 8, 4, 4, 2, 2, 1};
  Bytes out;
  for (int p = 0; p < 7; ++p) {
    for (uint32_t y = r0[p]; y < h; y += rs[p]) {
      // A pass without columns must not emit even a filter byte: at w = 4, p = 1 starts at column
      // 4 and is skipped.
      if (c0[p] >= w)
        break;
      out.push_back(0);
      for (uint32_t x = c0[p]; x < w; x += cs[p])
        for (uint32_t k = 0; k < pixel_bytes; ++k)
          out.push_back(pixels[(size_t{y} * w + x) * pixel_bytes + k]);
    }
  }
  return out;
}

}  // namespace pngtest
