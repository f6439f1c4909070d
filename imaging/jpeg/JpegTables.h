// The fixed data of the JPEG encoders: the zig-zag order, the example quantisation and
// Huffman tables of ITU-T T.81 Annex K, and the fixed tables of the 12-bit and progressive
// encoders.
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

// A Huffman table as DHT carries it: code counts of lengths 1 to 16 and the symbols in code
// order.
struct HuffmanSpec {
  const uint8_t* bits;  // 16 counts
  const uint8_t* values;
  int value_count;
};

// kZigZag[k] is the natural (row-major) index of the k-th coefficient in zig-zag order.
extern const uint8_t kZigZag[64];

// The zig-zag form of a mask of block positions: bit kZigZag^-1(i) for each bit i (natural
// index) of `natural`. Eight table look-ups, one per block row.
uint64_t ZigZagMaskOf(uint64_t natural);

// T.81 Tables K.1 (luminance) and K.2 (chrominance), natural order.
extern const uint16_t kLuminanceQuant[64];
extern const uint16_t kChrominanceQuant[64];

// T.81 Annex K.3: DC and AC tables for luminance and chrominance, 8-bit samples.
extern const HuffmanSpec kDcLuminance;
extern const HuffmanSpec kDcChrominance;
extern const HuffmanSpec kAcLuminance;
extern const HuffmanSpec kAcChrominance;

// 12-bit samples: a DC table of categories 0 to 16 and an AC table that adds sizes 11 to 14
// to the luminance AC symbols.
extern const HuffmanSpec kDc12;
extern const HuffmanSpec kAc12;

// AC tables of the progressive encoder, which also hold the end-of-band-run symbols.
extern const HuffmanSpec kProgressiveAcLuminance;
extern const HuffmanSpec kProgressiveAcChrominance;
extern const HuffmanSpec kProgressiveAc12;

}  // namespace glib::Libjpeg
