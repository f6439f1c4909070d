/*
 * Decodes Kodak camera strips into 16-bit values, one row at a time and in groups of up to 256
 * pixels. Each group is first read as a table of 4-bit code lengths; an impossible length means
 * that the group holds packed 12-bit words instead, and it is read again from its start. The strip
 * is copied to memory first, and reads past its end give zeros, so the group code needs no end
 * checks. The row loop uses the read position to notice input that ran out.
 */
#include "imaging/tiff/decode/KodakCCDCodec.h"

#include <algorithm>
#include <vector>

#include "imaging/codec/Parser.h"
#include "imaging/tiff/camera/CameraSetup.h"

namespace glib::Libtiff {
namespace {

// The strip's bytes with zero bytes past its end.
struct Bytes {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos = 0;
  // The position keeps counting past the end, which lets Decode measure the overrun: 12 calls on
  // 10 bytes leave it at 12.
  uint8_t Next() { return pos < size ? data[pos++] : (++pos, 0); }
  uint16_t Big16() {
    // Read in its own statement, because the operands of | have no fixed order of evaluation.
    const uint16_t high = Next();
    return static_cast<uint16_t>(high << 8 | Next());
  }
};

}  // namespace

ERetcode KodakCCDCodec::Inspect() {
  int32_t maker = -1;
  int32_t model = -1;
  // The compression number alone is not enough: the file must also be identified as coming from a
  // known Kodak model.
  if (!IdentifyCamera(owner_.parser(), &maker, &model) || maker != kMakerKodak || model <= 0) {
    Message("Unsupported compression type #%d", 65000);
    return kUNSF;
  }
  return kRCOK;
}

ERetcode KodakCCDCodec::Decode(VStream* input, StripOutput& out) {
  StripBytes strip;
  TSL_RETURN_IF_ERROR(strip.Read(input, owner_.CurrentStripByteCount()));
  const int32_t width = owner_.image().image_width;
  if (width <= 0)
    return kBADI;
  const bool big = owner_.parser().big_endian();
  Bytes in{strip.data.get(), strip.size};
  std::vector<uint8_t> row(static_cast<size_t>(width) * 2);
  uint32_t row_index = 0;
  while (!out.full()) {
    if (!ReportRow(row_index++))
      return kUSRA;
    for (int32_t col = 0; col < width; col += 256) {
      const int32_t length = std::min<int32_t>(256, width - col);
      const uint64_t group_start = in.pos;
      uint8_t bits[256];
      bool raw = false;
      // The low four bits belong to the first pixel: 0x53 gives lengths 3 and 5. For an odd group
      // length the last high half is not stored.
      for (int32_t i = 0; i < length; i += 2) {
        const uint8_t byte = in.Next();
        bits[i] = byte & 15;
        if (i + 1 < length)
          bits[i + 1] = byte >> 4;
        if ((byte & 15) > 12 || byte >= 0xD0)
          raw = true;
      }
      int32_t values[256];
      if (raw) {
        in.pos = group_start;
        for (int32_t i = 0; i < length; i += 8) {
          // Six words hold eight 12-bit pixels. The first two are spread over the words' top four
          // bits: 0xA111, 0xB222 and 0xC333 in w[0], w[2] and w[4] give 0xABC. The low 12 bits are
          // the other six pixels.
          uint32_t w[6];
          for (uint32_t& word : w) {
            const uint8_t a = in.Next();
            const uint8_t b = in.Next();
            word = big ? (a << 8 | b) : (b << 8 | a);
          }
          int32_t eight[8];
          eight[0] = static_cast<int32_t>((((w[0] >> 12) << 8 | w[2] >> 8) & ~0xFu) | w[4] >> 12);
          eight[1] = static_cast<int32_t>((((w[1] >> 12) << 8 | w[3] >> 8) & ~0xFu) | w[5] >> 12);
          for (int k = 0; k < 6; ++k)
            eight[2 + k] = static_cast<int32_t>(w[k] & 0xFFF);
          for (int k = 0; k < 8 && i + k < length; ++k)
            values[i + k] = eight[k];
        }
      } else {
        uint64_t buffer = 0;
        int held = 0;
        // Brings lengths plus this word to a multiple of four bytes: 252 pixels have 126 length
        // bytes, and 2 more make 128.
        if ((length & 7) == 4) {
          buffer = in.Big16();
          held = 16;
        }
        int32_t predictor[2] = {0, 0};
        for (int32_t i = 0; i < length; ++i) {
          const int n = bits[i];
          if (held < n) {
            const uint64_t low = in.Big16();
            const uint64_t high = in.Big16();
            // The first word lands in the lower half: bytes 11 22 33 44 add 0x33441122. At most 11
            // bits are held before, so 43 bits fit easily.
            buffer |= (low | high << 16) << held;
            held += 32;
          }
          int32_t diff = static_cast<int32_t>(buffer & ((uint64_t{1} << n) - 1));
          buffer >>= n;
          held -= n;
          // A clear top bit marks a negative difference: with n = 3, 5 stays 5 but 2 becomes 2 - 7
          // = -5. Length 0 means no change.
          if (n != 0 && (diff >> (n - 1)) == 0)
            diff -= (1 << n) - 1;
          predictor[i & 1] += diff;
          values[i] = predictor[i & 1];
        }
      }
      for (int32_t i = 0; i < length; ++i) {
        const uint16_t v = static_cast<uint16_t>(values[i]);
        uint8_t* p = row.data() + 2 * static_cast<size_t>(col + i);
        p[big ? 0 : 1] = static_cast<uint8_t>(v >> 8);
        p[big ? 1 : 0] = static_cast<uint8_t>(v);
      }
    }
    // Written before the overrun test, so a row that used up the input is still output.
    if (!out.Write(row.data(), row.size()))
      return kWERR;
    // Input exhausted well past its end: the rest cannot be real data.
    if (in.pos > strip.size + uint64_t(width) * 2 + 8)
      return ShortData();
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
