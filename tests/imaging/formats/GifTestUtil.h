// Builds GIF files block by block for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/GifLzw.h"

namespace giftest {

using Bytes = std::vector<uint8_t>;

// Low byte first, as GIF stores its numbers. Bits above the sixteenth are dropped, so 65536 is
// written as 0.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

struct Frame {
  uint32_t left = 0, top = 0, width = 0, height = 0;
  Bytes pixels;       // width x height indices
  Bytes local_table;  // triplets; empty: none
  bool interlaced = false;
  int transparent = -1;  // index or -1
  int disposal = -1;     // -1: no graphic control
  uint32_t delay = 0;
  // A negative value makes File store 8, whatever the size of the colour table.
  int code_size = -1;  // stored byte; -1: computed
};

inline Frame MakeFrame(uint32_t left, uint32_t top, uint32_t width, uint32_t height, Bytes pixels) {
  Frame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.pixels = std::move(pixels);
  return f;
}

// File puts the next block straight after this result, so the sub-block lengths and the closing
// zero must come from the encoder.
inline Bytes Encode(const Frame& f, uint32_t code_size) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  if (f.interlaced) {
    glib::LZWStreamInterlace e(&out, f.pixels.data(), f.width, f.height);
    e.Run(code_size);
  } else {
    glib::LZWStream e(&out, f.pixels.data(), f.width, f.height);
    e.Run(code_size);
  }
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

// Finds the smallest power of two that holds the entries, with one bit as the minimum: 5 entries
// pass 2 and 4 and stop at 8, giving 3. Keep tables to 256 entries, since the size field in the
// flags has only three bits.
inline uint32_t TableBits(size_t entries) {
  uint32_t bits = 1;
  while ((2u << (bits - 1)) < entries)
    ++bits;
  return bits;
}

inline Bytes File(uint32_t w,
                  uint32_t h,
                  const Bytes& global,
                  const std::vector<Frame>& frames,
                  const std::string& comment = {}) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, w);
  Put16(b, h);
  const uint32_t gbits = global.empty() ? 0 : TableBits(global.size() / 3);
  // Bit 7 announces the table and the low three bits hold its bit count less one, so 5 colours
  // give 0x82.
  b.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | (gbits - 1)));
  b.push_back(0);
  b.push_back(0);
  b.insert(b.end(), global.begin(), global.end());
  // A reader takes the table's length from the flags, so it is padded to the full power of two: 5
  // colours are 15 bytes and get 9 zeros to reach 24.
  for (size_t i = 0; i < (global.empty() ? 0 : (3u << gbits) - global.size()); ++i)
    b.push_back(0);
  if (!comment.empty()) {
    // The comment goes out as one sub-block with a one-byte length, so it must not exceed 255
    // bytes.
    b.insert(b.end(), {0x21, 0xFE, static_cast<uint8_t>(comment.size())});
    b.insert(b.end(), comment.begin(), comment.end());
    b.push_back(0);
  }
  for (const Frame& f : frames) {
    // A delay alone does not bring out this block; it is written only with a disposal or a
    // transparent index.
    if (f.disposal >= 0 || f.transparent >= 0) {
      b.insert(b.end(), {0x21, 0xF9, 4});
      b.push_back(static_cast<uint8_t>(((f.disposal < 0 ? 0 : f.disposal) << 2) |
                                       (f.transparent >= 0 ? 1 : 0)));
      Put16(b, f.delay);
      b.push_back(static_cast<uint8_t>(f.transparent < 0 ? 0 : f.transparent));
      b.push_back(0);
    }
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    const uint32_t lbits = f.local_table.empty() ? 0 : TableBits(f.local_table.size() / 3);
    b.push_back(static_cast<uint8_t>((f.local_table.empty() ? 0 : 0x80 | (lbits - 1)) |
                                     (f.interlaced ? 0x40 : 0)));
    b.insert(b.end(), f.local_table.begin(), f.local_table.end());
    for (size_t i = 0; i < (f.local_table.empty() ? 0 : (3u << lbits) - f.local_table.size()); ++i)
      b.push_back(0);
    const uint32_t code = f.code_size >= 0 ? static_cast<uint32_t>(f.code_size) : 8;
    b.push_back(static_cast<uint8_t>(code));
    // A stored size of 0 still gets data coded at 8, so only the size byte is out of range in such
    // a file.
    const Bytes data = Encode(f, code == 0 ? 8 : code);
    b.insert(b.end(), data.begin(), data.end());
  }
  b.push_back(0x3B);
  return b;
}

}  // namespace giftest
