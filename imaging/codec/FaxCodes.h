// The code tables of ITU-T T.4 (one-dimensional run codes, end-of-line) and of the
// two-dimensional coding of T.4 and T.6 (mode codes, uncompressed-mode code words), shared by
// the fax decoder and encoder.
#pragma once

#include <cstdint>

namespace glib::fax {

// One code word: its bits right-aligned in `bits`, `length` bits long.
struct Code {
  uint16_t bits;
  uint8_t length;
};

// Terminating codes for runs 0 to 63 (T.4 Table 2).
extern const Code kWhiteTerminating[64];
extern const Code kBlackTerminating[64];
// Make-up codes for runs 64 x (1..27), that is 64 to 1728 (T.4 Table 3).
extern const Code kWhiteMakeUp[27];
extern const Code kBlackMakeUp[27];
// Extended make-up codes for runs 1792 to 2560 in steps of 64, shared by both colours (T.4
// Table 3, continued).
extern const Code kExtendedMakeUp[13];

// End of line: 000000000001.
inline constexpr Code kEol{0x001, 12};

// Two-dimensional mode codes (T.4 Table 4, T.6 Table 1).
inline constexpr Code kPass{0x1, 4};        // 0001
inline constexpr Code kHorizontal{0x1, 3};  // 001
// Vertical codes for a1 - b1 = -3 .. +3.
extern const Code kVertical[7];

// The run value that marks the end-of-line code in the run tables.
inline constexpr uint16_t kEolValue = 9999;

}  // namespace glib::fax
