// Helpers of the fax tests: bit strings, bitmaps and in-memory coding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::testing {

// Packs a string of '0' and '1' (other characters ignored) into bytes, zero-padded.
std::vector<uint8_t> Bits(const std::string& bits);

// The bits of the bytes as a string of '0' and '1'.
std::string BitString(const std::vector<uint8_t>& bytes);

// The bitmap of rows of (columns + 7) / 8 bytes with the padding bits after `columns` in every
// row cleared, for comparing pages whose padding no one defined.
std::vector<uint8_t> Masked(std::vector<uint8_t> bitmap, int32_t columns);

// A bilevel page of `rows` rows, (columns + 7) / 8 bytes each: kind 0 random pixels, 1
// text-like strokes and blocks, 2 a halftone-like dither, 3 all white, 4 all black.
std::vector<uint8_t> MakeBitmap(int32_t columns, int32_t rows, int kind, uint32_t seed);

// Encodes the bitmap with FAXEncoder (mode, alignment, resolution); empty on failure.
std::vector<uint8_t> FaxEncode(const std::vector<uint8_t>& bitmap,
                               int32_t columns,
                               int32_t rows,
                               int mode,
                               bool align_eol = false,
                               double resolution = 200,
                               bool reverse = false);

// Decodes rows with FAXDecoder; rows that fail stay zero. `decoded` receives the number of
// rows for which DecodeRow returned true.
std::vector<uint8_t> FaxDecode(const std::vector<uint8_t>& data,
                               uint32_t options,
                               int32_t columns,
                               int32_t rows,
                               int32_t* decoded = nullptr);

// The decoder options that read what an encoder mode writes.
uint32_t DecoderOptionsForMode(int mode);

}  // namespace tsl::testing
