// Helpers of the fax tests.
#include "tests/imaging/codec/FaxTestSupport.h"

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXDecoder.h"
#include "imaging/codec/FAXEncoder.h"

namespace tsl::testing {

// Supplies the fax tests with input and with one-call coding in memory. A test typically draws a
// page with MakeBitmap, passes it through FaxEncode and FaxDecode with the options matching the
// mode, and compares both pages after Masked. The masking is needed because generated pages carry
// random padding bits, while the decoder fills padding in its own way. Pixels and code bits are
// both packed from the most significant bit down.
std::vector<uint8_t> Bits(const std::string& bits) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1')
      continue;
    // Here n counts accepted digits only, so spaces between codes do not shift the packing: "00111
    // 010" gives the single byte 0x3A.
    if (n % 8 == 0)
      out.push_back(0);
    if (c == '1')
      out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

std::string BitString(const std::vector<uint8_t>& bytes) {
  std::string s;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i)
      s += ((b >> i) & 1) ? '1' : '0';
  return s;
}

std::vector<uint8_t> Masked(std::vector<uint8_t> bitmap, int32_t columns) {
  const size_t row_bytes = (static_cast<size_t>(columns) + 7) / 8;
  // Without this test a width such as 64 would get the mask 0x00 and lose eight real pixels per
  // row.
  if (columns % 8 != 0) {
    for (size_t i = row_bytes - 1; i < bitmap.size(); i += row_bytes)
      bitmap[i] &= static_cast<uint8_t>(0xFF00 >> (columns % 8));
  }
  return bitmap;
}

std::vector<uint8_t> MakeBitmap(int32_t columns, int32_t rows, int kind, uint32_t seed) {
  const size_t row_bytes = (static_cast<size_t>(columns) + 7) / 8;
  std::vector<uint8_t> bitmap(row_bytes * rows);
  // Adding 1 makes seed 0 start from state 1. The xorshift steps below can never leave a state of
  // 0, which would make every "random" pixel white.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  auto set = [&](int32_t x, int32_t y) {
    bitmap[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  };
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < columns; ++x) {
      bool black = false;
      switch (kind) {
        case 0:
          black = (next() & 1) != 0;
          break;
        // Row 0 and every 40th row after it are black over the full width, so a page of 6000
        // columns holds a run of 6000 pixels.
        case 1:
          // Glyph-like blocks on a white page, with a few long rules.
          black = ((x / 7 + y / 11) % 5 == 0 && (x * 3 + y) % 13 < 6) || (y % 40 == 0);
          break;
        // The threshold grows from 0 at the left edge to at most 16, so the page darkens to the
        // right. With 64 columns, x = 63 gives 63 * 17 / 65 = 16, and 16 of the 17 possible
        // remainders are black.
        case 2:
          black = ((x * 7 + y * 13) % 17) < (x * 17 / (columns + 1));
          break;
        case 4:
          black = true;
          break;
        // Kind 3 ends here and stays white, apart from the padding bits set below.
        default:
          break;
      }
      if (black)
        set(x, y);
    }
    // Random junk in the padding bits must not matter to the encoder.
    if (columns % 8 != 0)
      bitmap[y * row_bytes + row_bytes - 1] |=
          static_cast<uint8_t>(0xFF >> (columns % 8)) & static_cast<uint8_t>(next());
  }
  return bitmap;
}

std::vector<uint8_t> FaxEncode(const std::vector<uint8_t>& bitmap,
                               int32_t columns,
                               int32_t rows,
                               int mode,
                               bool align_eol,
                               double resolution,
                               bool reverse) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  glib::FAXEncoder encoder(&out);
  // Begin takes reverse before align_eol, the opposite of this function's own order. Both are
  // bool, so swapping them would compile without complaint.
  if (!encoder.Begin(mode, columns, rows, reverse, align_eol, resolution))
    return {};
  const size_t row_bytes = (static_cast<size_t>(columns) + 7) / 8;
  for (int32_t y = 0; y < rows; ++y) {
    if (!encoder.EncodeRow(bitmap.data() + y * row_bytes))
      return {};
  }
  if (!encoder.Finish())
    return {};
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

// Decoding stops at the first bad row, since a two-dimensional row is coded against the one above
// it. Rows never reached look like white ones, so a caller should check the count as well as the
// pixels. A refused Init reports 0 rows.
std::vector<uint8_t> FaxDecode(const std::vector<uint8_t>& data,
                               uint32_t options,
                               int32_t columns,
                               int32_t rows,
                               int32_t* decoded) {
  const size_t row_bytes = (static_cast<size_t>(columns) + 7) / 8;
  std::vector<uint8_t> out(row_bytes * rows);
  std::vector<uint8_t> copy = data;
  VMemStream in(copy.data(), copy.size());
  glib::FAXDecoder decoder;
  int32_t good = 0;
  if (decoder.Init(options, columns)) {
    decoder.Begin(&in);
    for (int32_t y = 0; y < rows; ++y) {
      if (!decoder.DecodeRow(out.data() + y * row_bytes))
        break;
      ++good;
    }
  }
  if (decoded != nullptr)
    *decoded = good;
  return out;
}

uint32_t DecoderOptionsForMode(int mode) {
  using glib::FAXDecoder;
  switch (mode) {
    case 0:
      return FAXDecoder::kByteAlign;
    case 1:
      return FAXDecoder::kWordAlign;
    case 2:
      return FAXDecoder::kEol;
    case 3:
      return FAXDecoder::kEol | FAXDecoder::kTwoDimensional;
    // Mode 4 has no EOLs and no row alignment, so two-dimensional coding is its only option.
    default:
      return FAXDecoder::kTwoDimensional;
  }
}

}  // namespace tsl::testing
