/*
 * Turns L*a*b* samples into pixels stored blue first, passing each colour through a converter that
 * the caller owns. Convert leaves its result in the converter's blue, green and red fields, so
 * they must be read before the next call and one converter cannot serve two threads at once.
 * Contiguous rows are converted pixel by pixel, while planar rows collect in the output until the
 * third plane completes them. For ITU index images, InitITULab has to set up the converter before
 * BuildITULabPalette uses it. The bit reversal works on plain bytes and needs no converter.
 */
#include "imaging/tiff/photometric/Lab.h"

#include <cstring>

namespace glib::Libtiff {

void LabRowToBGR8(LabToRGBConverter& converter,
                  const uint8_t* source,
                  size_t count,
                  uint32_t sample_bytes,
                  uint8_t* out) {
  const bool wide_output = converter.bits() == 16;
  for (size_t i = 0; i < count; ++i, out += 3) {
    if (sample_bytes == 2) {
      const uint8_t* p = source + i * 6;
      const uint16_t sample[3] = {static_cast<uint16_t>((p[0] << 8) | p[1]),
                                  static_cast<uint16_t>((p[2] << 8) | p[3]),
                                  static_cast<uint16_t>((p[4] << 8) | p[5])};
      converter.Convert(sample);
    } else {
      converter.Convert(source + i * 3);
    }
    // A 16-bit converter's results keep their high byte, so 0xABCD is stored as 0xAB.
    const int shift = wide_output ? 8 : 0;
    out[0] = static_cast<uint8_t>(converter.blue >> shift);
    out[1] = static_cast<uint8_t>(converter.green >> shift);
    out[2] = static_cast<uint8_t>(converter.red >> shift);
  }
}

void LabRowToBGR16(LabToRGBConverter& converter,
                   const uint8_t* source,
                   size_t count,
                   uint16_t* out) {
  for (size_t i = 0; i < count; ++i, out += 3) {
    const uint8_t* p = source + i * 6;
    const uint16_t sample[3] = {static_cast<uint16_t>((p[0] << 8) | p[1]),
                                static_cast<uint16_t>((p[2] << 8) | p[3]),
                                static_cast<uint16_t>((p[4] << 8) | p[5])};
    converter.Convert(sample);
    out[0] = converter.blue;
    out[1] = converter.green;
    out[2] = converter.red;
  }
}

void LabPlaneRow(LabToRGBConverter& converter,
                 const uint8_t* source,
                 size_t count,
                 uint32_t sample_bytes,
                 uint32_t plane,
                 bool wide,
                 uint8_t* out) {
  // A further plane has no slot in the pixel: its sample would land in the next pixel, or past the
  // row's end.
  if (plane > 2) {
    return;
  }
  const bool converter16 = converter.bits() == 16;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t sample = sample_bytes == 2
                                ? static_cast<uint16_t>((source[i * 2] << 8) | source[i * 2 + 1])
                                : source[i];
    if (wide) {
      uint8_t* px = out + i * 6;
      // The sample is stored in machine order, and memcpy is used because the output row need not
      // be aligned for 16-bit access.
      std::memcpy(px + size_t{plane} * 2, &sample, 2);
      // Planes 0 and 1 must already have been stored in this same output row by earlier calls.
      // Converting sooner, or running plane 2 twice, would take colour bytes for L*a*b* values.
      if (plane == 2) {
        uint16_t lab[3];
        std::memcpy(lab, px, 6);
        converter.Convert(lab);
        const uint16_t bgr[3] = {converter.blue, converter.green, converter.red};
        std::memcpy(px, bgr, 6);
      }
      continue;
    }
    uint8_t* px = out + i * 3;
    px[plane] = static_cast<uint8_t>(sample_bytes == 2 ? sample >> 8 : sample);
    if (plane != 2) {
      continue;
    }
    if (converter16) {
      // The stored bytes are scaled up to the converter's 16-bit input, so a sample of 0x8040 was
      // kept as 0x80 and enters as 0x8000.
      const uint16_t lab[3] = {static_cast<uint16_t>(px[0] << 8), static_cast<uint16_t>(px[1] << 8),
                               static_cast<uint16_t>(px[2] << 8)};
      converter.Convert(lab);
    } else {
      const uint8_t lab[3] = {px[0], px[1], px[2]};
      converter.Convert(lab);
    }
    const int shift = converter16 ? 8 : 0;
    px[0] = static_cast<uint8_t>(converter.blue >> shift);
    px[1] = static_cast<uint8_t>(converter.green >> shift);
    px[2] = static_cast<uint8_t>(converter.red >> shift);
  }
}

ERetcode InitITULab(LabToRGBConverter& converter,
                    const T43Preamble& preamble,
                    const float* white_point) {
  static constexpr float kItuRanges[6] = {0.0f, 100.0f, -85.0f, 85.0f, -75.0f, 125.0f};
  if (preamble.seen[2]) {
    // The comparison starts at the second byte of the illuminant field. Any text there other than
    // D65 selects the D50 white below.
    if (std::memcmp(preamble.illuminant + 1, "D65", 3) == 0) {
      return converter.Init(95.047f, 100.0f, 108.8827f, 8, LabToRGBConverter::kITU, kItuRanges);
    }
    return converter.Init(96.422f, 100.0f, 82.521f, 8, LabToRGBConverter::kITU, kItuRanges);
  }
  return converter.InitFromWhitePoint(white_point, 8, LabToRGBConverter::kITU, kItuRanges);
}

ERetcode BuildITULabPalette(LabToRGBConverter& converter,
                            const T43Preamble& preamble,
                            uint8_t palette[256][4]) {
  if (!preamble.seen[3]) {
    return kUNSF;
  }
  // The count is capped at the array's size, so a preamble that claims more entries cannot lead to
  // a read past the palette.
  const uint32_t held = preamble.palette_count < T43Preamble::kMaxPaletteEntries
                            ? preamble.palette_count
                            : T43Preamble::kMaxPaletteEntries;
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t* entry = palette[i];
    entry[3] = 255;
    if (i >= held) {
      entry[0] = entry[1] = entry[2] = 0;
      continue;
    }
    uint8_t lab[3];
    for (int k = 0; k < 3; ++k) {
      const uint16_t value = preamble.palette[i][k];
      // A nonzero entry size keeps the high byte, so 0x7F80 becomes 0x7F.
      lab[k] = static_cast<uint8_t>(preamble.palette_entry_size == 0 ? value : value >> 8);
    }
    converter.Convert(lab);
    // There is no shift here as there is in the row functions, so the converter must be an 8-bit
    // one, as InitITULab sets it up.
    entry[0] = static_cast<uint8_t>(converter.blue);
    entry[1] = static_cast<uint8_t>(converter.green);
    entry[2] = static_cast<uint8_t>(converter.red);
  }
  return kRCOK;
}

void ReverseBitsInPlace(uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    // Swapping the nibbles, then the bit pairs, then single bits reverses the byte: 0x12 becomes
    // 0x21, 0x84 and at last 0x48. A second call on the same data restores it.
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    data[i] = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  }
}

}  // namespace glib::Libtiff
