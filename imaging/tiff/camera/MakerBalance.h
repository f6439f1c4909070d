// The black levels, CFA patterns and white-balance multipliers that camera makers keep in
// their own records: Leaf packets, the Nikon colour balance, the Minolta block list, the
// Olympus maker note and the Panasonic items. Each works on bytes or items already read and
// checks every position against them.
#pragma once

#include <cstddef>
#include <cstdint>

class VStream;

namespace glib::Libtiff {

struct IFDItem;

// What the Leaf packets give. `filters` is 0 when no planes or usable rotation packet was
// found (the decoder then uses its default) and all ones for a multi-plane back.
struct LeafPackets {
  uint32_t filters = 0;
  float multipliers[4] = {1, 1, 1, 1};
  bool neutrals = false;
};
// Nested packets deeper than this are not walked: real backs nest two levels.
inline constexpr int kLeafMaxDepth = 8;
// Walks the packets from `start` to `end` (file positions); each packet's data is walked again
// as nested packets inside that data only. Never fails: a missing "PKTS" mark ends the walk.
void ParseLeafPackets(VStream* stream,
                      uint64_t start,
                      uint64_t end,
                      bool big_endian,
                      LeafPackets* out);

// Nikon colour balance (as shot). `multipliers` arrive holding the daylight multipliers.
// Items are those of the maker note (null when absent): 5 (white-balance mode text),
// 12 (RATIONAL multipliers), 151 (colour-balance block, file byte order `big_endian`).
void NikonColorBalance(int32_t model,
                       const IFDItem* mode,
                       const IFDItem* rational,
                       const IFDItem* block,
                       bool big_endian,
                       float multipliers[4]);
// Coolpix E8700 and E8800: item 20 of the maker note, 2560 bytes; false when it does not fit.
bool NikonCoolpixBalance(const IFDItem* item, float multipliers[4]);

// Minolta: the white-balance block "WBG" of the block list (the bytes from file position 8 up
// to the raw data). False when the list holds no such block.
bool MinoltaWhiteBalance(const uint8_t* blocks, size_t size, int32_t model, float multipliers[4]);

// Olympus black and white balance. `black` arrives holding the model's value; items of the
// maker note (1012, 1017, 1018) and of its image-processing directory (600, 100) are null when
// absent. `compressed_model` is set for the E-3, E-410 and E-510. True when R and B were set
// (then the four are used as they are, without normalising).
bool OlympusBlackBalance(const IFDItem* black_levels,
                         const IFDItem* red,
                         const IFDItem* blue,
                         const IFDItem* processing_black,
                         const IFDItem* processing_balance,
                         bool compressed_model,
                         int* black,
                         float multipliers[4]);

// Panasonic as-shot balance from items 36, 37, 38 (R, G, B) else item 39; normalised. False
// when neither is usable (the multipliers stay as they are).
bool PanasonicWhiteBalance(const IFDItem* red,
                           const IFDItem* green,
                           const IFDItem* blue,
                           const IFDItem* block,
                           float multipliers[4]);

}  // namespace glib::Libtiff
