/*
 * Turns stored PNG rows into bitmap rows, and undoes or applies the per-row filters. A row is
 * first unfiltered in place against the row above it, then passed with a PngRowParams to the
 * converter that SelectPngRowConverter picked for the format pair. Converters read big-endian
 * samples in red, green, blue order and write little-endian ones blue first, correcting colour
 * samples through the gamma tables where those are given. The tables come from GammaTables::Build,
 * which has to run before ApplyToPixels or a converter uses them. Converters keep no state between
 * rows, so whatever varies per picture travels in the params.
 */
#include "imaging/formats/png/PngRows.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace glib {

namespace {

// Assembles the value from bytes, so neither host byte order nor alignment matters: 0x12, 0x34
// gives 0x1234.
uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// memcpy permits an unaligned p; the word lands in host byte order, so palette entries must
// already be laid out as output pixels.
void PutWord(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Sample helpers: gamma when a table is given; 16 to 8 bits keeps the high byte.
uint8_t G8(const PngRowParams& p, uint8_t v) {
  return p.gamma8 != nullptr ? p.gamma8[v] : v;
}
uint16_t G16(const PngRowParams& p, uint16_t v) {
  return p.gamma16 != nullptr ? p.gamma16[v] : v;
}
// Gamma is looked up at full 16-bit precision and the low byte dropped afterwards. Without a table
// 0x80FF becomes 0x80, cut rather than rounded.
uint8_t G16To8(const PngRowParams& p, uint16_t v) {
  return static_cast<uint8_t>(G16(p, v) >> 8);
}

// Serves packed grey as well as indexed rows. Neither gamma nor the transparent colour is looked
// at here, so both must already be worked into the palette, which needs an entry for every index
// that kBits can express.
template <int kBits>
void IndicesToRgba(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  constexpr int kPerByte = 8 / kBits;
  constexpr uint32_t kMask = (1u << kBits) - 1;
  for (size_t i = 0; i < p.count; ++i) {
    // The leftmost pixel sits in the highest bits. With kBits 2 and i = 5 the byte is src[1] and
    // the shift 8 - 2 * 2 = 4, which selects bits 5 and 4.
    const int shift = 8 - kBits * static_cast<int>(i % kPerByte + 1);
    const uint32_t index = (src[i / kPerByte] >> shift) & kMask;
    PutWord(dst + 4 * i, p.palette[index]);
  }
}

// Widens four packed indices to a byte each without scaling them: 0x1B gives 0, 1, 2, 3.
void Index2ToIndex8(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    dst[i] = static_cast<uint8_t>((src[i / 4] >> (6 - 2 * (i % 4))) & 3);
  }
}

void Gray16ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint16_t v = Be16(src + 2 * i);
    const uint8_t g = G16To8(p, v);
    // The key is compared with the raw 16-bit sample, before gamma and reduction. With key 0x1234
    // a sample of 0x1235 stays opaque although both reduce to 0x12.
    const uint8_t a = p.hasTransparency && v == p.transparency[0] ? 0 : 255;
    dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = g;
    dst[4 * i + 3] = a;
  }
}

void Gray16ToRgba64(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint16_t v = Be16(src + 2 * i);
    const uint16_t g = G16(p, v);
    PutLe16(dst + 8 * i, g);
    PutLe16(dst + 8 * i + 2, g);
    PutLe16(dst + 8 * i + 4, g);
    PutLe16(dst + 8 * i + 6, p.hasTransparency && v == p.transparency[0] ? 0 : 0xFFFF);
  }
}

void Gray16ToRgb48(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint16_t g = G16(p, Be16(src + 2 * i));
    PutLe16(dst + 6 * i, g);
    PutLe16(dst + 6 * i + 2, g);
    PutLe16(dst + 6 * i + 4, g);
  }
}

void Gray16ToIndex8(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    dst[i] = G16To8(p, Be16(src + 2 * i));
  }
}

// Alpha is copied unchanged, since gamma applies to the grey sample alone.
void GrayAlpha8ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t g = G8(p, src[2 * i]);
    dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = g;
    dst[4 * i + 3] = src[2 * i + 1];
  }
}

void GrayAlpha16ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t g = G16To8(p, Be16(src + 4 * i));
    dst[4 * i] = dst[4 * i + 1] = dst[4 * i + 2] = g;
    // The high byte of the big-endian alpha sample, which equals the sample shifted right by 8.
    dst[4 * i + 3] = src[4 * i + 2];
  }
}

void GrayAlpha16ToRgba64(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint16_t g = G16(p, Be16(src + 4 * i));
    PutLe16(dst + 8 * i, g);
    PutLe16(dst + 8 * i + 2, g);
    PutLe16(dst + 8 * i + 4, g);
    PutLe16(dst + 8 * i + 6, Be16(src + 4 * i + 2));
  }
}

// Swaps red and blue while copying. src and dst must not overlap: dst[3 * i] is written before
// src[3 * i] is read, so an in-place call would lose red.
void Rgb8ToRgb24(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    dst[3 * i] = G8(p, src[3 * i + 2]);
    dst[3 * i + 1] = G8(p, src[3 * i + 1]);
    dst[3 * i + 2] = G8(p, src[3 * i]);
  }
}

// Takes the raw source pixel, before gamma and in red, green, blue order. The key is held in
// 16-bit fields, of which the low byte counts for 8-bit samples: 0x0012 matches 0x12.
bool Rgb8Transparent(const PngRowParams& p, const uint8_t* s) {
  return p.hasTransparency && s[0] == (p.transparency[0] & 0xFF) &&
         s[1] == (p.transparency[1] & 0xFF) && s[2] == (p.transparency[2] & 0xFF);
}

// All three raw 16-bit samples must match the key, low bytes included, even when the output keeps
// just the high bytes.
bool Rgb16Transparent(const PngRowParams& p, const uint8_t* s) {
  return p.hasTransparency && Be16(s) == p.transparency[0] && Be16(s + 2) == p.transparency[1] &&
         Be16(s + 4) == p.transparency[2];
}

void Rgb8ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 3 * i;
    dst[4 * i] = G8(p, s[2]);
    dst[4 * i + 1] = G8(p, s[1]);
    dst[4 * i + 2] = G8(p, s[0]);
    dst[4 * i + 3] = Rgb8Transparent(p, s) ? 0 : 255;
  }
}

void Rgb16ToRgb24(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 6 * i;
    dst[3 * i] = G16To8(p, Be16(s + 4));
    dst[3 * i + 1] = G16To8(p, Be16(s + 2));
    dst[3 * i + 2] = G16To8(p, Be16(s));
  }
}

void Rgb16ToRgb48(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 6 * i;
    PutLe16(dst + 6 * i, G16(p, Be16(s + 4)));
    PutLe16(dst + 6 * i + 2, G16(p, Be16(s + 2)));
    PutLe16(dst + 6 * i + 4, G16(p, Be16(s)));
  }
}

void Rgb16ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 6 * i;
    dst[4 * i] = G16To8(p, Be16(s + 4));
    dst[4 * i + 1] = G16To8(p, Be16(s + 2));
    dst[4 * i + 2] = G16To8(p, Be16(s));
    dst[4 * i + 3] = Rgb16Transparent(p, s) ? 0 : 255;
  }
}

void Rgb16ToRgba64(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 6 * i;
    PutLe16(dst + 8 * i, G16(p, Be16(s + 4)));
    PutLe16(dst + 8 * i + 2, G16(p, Be16(s + 2)));
    PutLe16(dst + 8 * i + 4, G16(p, Be16(s)));
    PutLe16(dst + 8 * i + 6, Rgb16Transparent(p, s) ? 0 : 0xFFFF);
  }
}

void Rgba8ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 4 * i;
    dst[4 * i] = G8(p, s[2]);
    dst[4 * i + 1] = G8(p, s[1]);
    dst[4 * i + 2] = G8(p, s[0]);
    dst[4 * i + 3] = s[3];
  }
}

void Rgba16ToRgba32(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 8 * i;
    dst[4 * i] = G16To8(p, Be16(s + 4));
    dst[4 * i + 1] = G16To8(p, Be16(s + 2));
    dst[4 * i + 2] = G16To8(p, Be16(s));
    // Byte 6 is the high byte of the alpha sample at bytes 6 and 7; alpha gets no gamma.
    dst[4 * i + 3] = s[6];
  }
}

void Rgba16ToRgba64(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  for (size_t i = 0; i < p.count; ++i) {
    const uint8_t* s = src + 8 * i;
    PutLe16(dst + 8 * i, G16(p, Be16(s + 4)));
    PutLe16(dst + 8 * i + 2, G16(p, Be16(s + 2)));
    PutLe16(dst + 8 * i + 4, G16(p, Be16(s)));
    PutLe16(dst + 8 * i + 6, Be16(s + 6));
  }
}

// The length is p.bytes rather than p.count because packed pixels share bytes.
void CopyRow(const PngRowParams& p, const uint8_t* src, uint8_t* dst) {
  // Equal layouts of at most 8 bits per pixel: the stored bytes are the output bytes.
  std::memcpy(dst, src, p.bytes);
}

}  // namespace

namespace {

// The Paeth predictor without branches, so that the compiler can use conditional moves.
inline int PaethPredict(int a, int b, int c) {
  // These are the distances of a + b - c from a, b and c, simplified. For a = 10, b = 20, c = 15
  // they are 5, 5 and 0, so c is returned.
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  // Ties must resolve in the order a, b, c, as the PNG format prescribes; another order would
  // decode different pixels.
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// Unfilters one row of `row_bytes` for a fixed pixel width of BPP bytes (0: any, given as bpp).
// The first pixel has no left neighbour: its left and upper-left bytes count as 0.
template <size_t BPP>
void Unfilter(uint8_t* row, const uint8_t* prev, size_t n, size_t bpp_any, uint8_t filter) {
  const size_t bpp = BPP != 0 ? BPP : bpp_any;
  // Clamped so that a row shorter than one pixel is not overrun by the first-pixel loops.
  const size_t head = bpp < n ? bpp : n;
  switch (filter) {
    case 1:
      // Runs upwards because each byte needs its left neighbour already restored. The first pixel
      // stays as it is, its left neighbour counting as 0.
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < head; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
      // The sum is formed in int, so it keeps its ninth bit: 200 and 100 average to 150, where a
      // byte sum would wrap to 44 and give 22.
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      break;
    case 4:
      // With left and upper-left both 0 the Paeth predictor always yields the byte above, so plain
      // addition is enough.
      for (size_t i = 0; i < head; ++i)
        row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      if constexpr (BPP == 1) {
        // Each byte depends on the one before: keep it in a register rather than reload it.
        int a = n > 0 ? row[0] : 0;
        for (size_t i = 1; i < n; ++i) {
          a = static_cast<uint8_t>(row[i] + PaethPredict(a, prev[i], prev[i - 1]));
          row[i] = static_cast<uint8_t>(a);
        }
        break;
      }
      for (size_t i = bpp; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + PaethPredict(row[i - bpp], prev[i], prev[i - bpp]));
      break;
    // Type 0 and unknown types leave the row untouched; no error is reported from here.
    default:
      break;
  }
}

// Filters in place from the end of the row, so that the left neighbours read are still the
// raw bytes.
template <size_t BPP>
void Filter(uint8_t* row, const uint8_t* prev, size_t n, size_t bpp_any, uint8_t filter) {
  const size_t bpp = BPP != 0 ? BPP : bpp_any;
  const size_t head = bpp < n ? bpp : n;
  switch (filter) {
    case 1:
      // The test comes before the decrement takes effect in the body, so i runs from n - 1 down to
      // head and the unsigned index cannot wrap below zero.
      for (size_t i = n; i-- > head;)
        row[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] - prev[i]);
      break;
    case 3:
      for (size_t i = n; i-- > head;)
        row[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
      // The first pixel must come last: the loop above still reads its raw bytes as left
      // neighbours.
      for (size_t i = 0; i < head; ++i)
        row[i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
      break;
    case 4:
      for (size_t i = n; i-- > head;)
        row[i] = static_cast<uint8_t>(row[i] - PaethPredict(row[i - bpp], prev[i], prev[i - bpp]));
      for (size_t i = 0; i < head; ++i)
        row[i] = static_cast<uint8_t>(row[i] - prev[i]);
      break;
    default:
      break;
  }
}

using RowFilter = void (*)(uint8_t*, const uint8_t*, size_t, size_t, uint8_t);

// The common pixel widths get loops with a constant stride.
template <template <size_t> class Op>
RowFilter ForWidth(size_t bpp) {
  // Other widths, such as 2, 6 and 8 bytes, take the Op<0> loops, which use the stride passed at
  // run time.
  switch (bpp) {
    case 1:
      return Op<1>::Run;
    case 3:
      return Op<3>::Run;
    case 4:
      return Op<4>::Run;
    default:
      return Op<0>::Run;
  }
}

// A class wrapper is needed because a template template parameter accepts class templates, not
// function templates.
template <size_t BPP>
struct UnfilterOp {
  static void Run(uint8_t* r, const uint8_t* p, size_t n, size_t b, uint8_t f) {
    Unfilter<BPP>(r, p, n, b, f);
  }
};

template <size_t BPP>
struct FilterOp {
  static void Run(uint8_t* r, const uint8_t* p, size_t n, size_t b, uint8_t f) {
    Filter<BPP>(r, p, n, b, f);
  }
};

}  // namespace

// `previous` must be the row above after its own unfiltering, so rows go top to bottom; the first
// row needs a row of zeros there. It must hold at least row_bytes bytes.
void PngUnfilterRow(uint8_t* row,
                    const uint8_t* previous,
                    size_t row_bytes,
                    uint32_t bits_per_pixel,
                    uint8_t filter) {
  // Rounded up to whole bytes, so 1, 2 and 4 bits per pixel use a distance of 1, while 24 bits
  // give 3 and 48 give 6.
  const size_t bpp = (bits_per_pixel + 7) / 8;
  ForWidth<UnfilterOp>(bpp)(row, previous, row_bytes, bpp, filter);
}

// `previous` must still hold the raw row above. When filtering a whole picture in place, work from
// the bottom row up, or keep a copy of each raw row.
void PngFilterRow(uint8_t* row,
                  const uint8_t* previous,
                  size_t row_bytes,
                  uint32_t bits_per_pixel,
                  uint8_t filter) {
  const size_t bpp = (bits_per_pixel + 7) / 8;
  ForWidth<FilterOp>(bpp)(row, previous, row_bytes, bpp, filter);
}

namespace {

// table[i] = max x (i / max)^(1 / exponent), rounded, for every sample value i; the table is
// left as it is for an exponent that is not positive.
template <typename Sample>
void BuildGammaTable(Sample* table, double exponent) {
  // Written as a negation so that NaN is turned away too.
  if (!(exponent > 0)) {
    return;
  }
  constexpr int kMax = std::numeric_limits<Sample>::max();
  constexpr double kScale = kMax;
  // Set directly, which keeps the logarithm of 0 out of the loop.
  table[0] = 0;
  // The counter is an int because a Sample counter would wrap at kMax and the loop would not end.
  for (int i = 1; i <= kMax; ++i) {
    // The power is computed as exp(log(x) / exponent), and adding 0.5 before trunc rounds it. For
    // 8 bits, exponent 2 and i = 64: 255 * sqrt(64 / 255) is about 127.75, stored as 128.
    const double v = std::trunc(kScale * std::exp(std::log(i / kScale) / exponent) + 0.5);
    table[i] = static_cast<Sample>(v < 0 ? 0 : (v > kScale ? kScale : v));
  }
}

}  // namespace

// `table` must have room for 256 entries; the 16-bit variant needs 65536.
void BuildGammaTable8(uint8_t* table, double exponent) {
  BuildGammaTable(table, exponent);
}

void BuildGammaTable16(uint16_t* table, double exponent) {
  BuildGammaTable(table, exponent);
}

// Prepares just the table for the requested depth. A false return means the 16-bit table could not
// be allocated; the 8-bit path allocates nothing.
bool GammaTables::Build(double gamma_exponent, bool sixteen_bit) {
  exponent = gamma_exponent;
  if (sixteen_bit) {
    table16.reset(new (std::nothrow) uint16_t[65536]);
    if (!table16) {
      return false;
    }
    BuildGammaTable16(table16.get(), exponent);
  } else {
    BuildGammaTable8(table8, exponent);
  }
  return true;
}

// Maps the three lower bytes and keeps the top one, alpha. It reads table8, so Build must have run
// with sixteen_bit false. One table serves all colours, so red and blue may be in either order.
void GammaTables::ApplyToPixels(uint32_t* pixels, size_t count) const {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t v = pixels[i];
    pixels[i] = (v & 0xFF000000u) | (uint32_t{table8[(v >> 16) & 0xFF]} << 16) |
                (uint32_t{table8[(v >> 8) & 0xFF]} << 8) | table8[v & 0xFF];
  }
}

// Always returns a converter. An output that a case does not name falls to that case's last choice
// instead of being refused, so the caller must pass a matching pair and size the destination for
// it.
PngRowConverter SelectPngRowConverter(EFormat input, EFormat output) {
  using F = EFormat;
  const bool rgba32 = output == F::kRgba32;
  switch (input) {
    case F::kGray1:
    case F::kIndexed1:
      // Without expansion to 32 bits the pixels stay packed, eight to a byte.
      return rgba32 ? IndicesToRgba<1> : CopyRow;
    case F::kGray2:
    case F::kIndexed2:
      // Two-bit rows are the one packed depth that is widened to a byte per pixel when not
      // expanded to 32 bits.
      return rgba32 ? IndicesToRgba<2> : Index2ToIndex8;
    case F::kGray4:
    case F::kIndexed4:
      return rgba32 ? IndicesToRgba<4> : CopyRow;
    case F::kGray8:
    case F::kIndexed8:
      return rgba32 ? IndicesToRgba<8> : CopyRow;
    case F::kGray16:
      switch (output) {
        case F::kRgba32:
          return Gray16ToRgba32;
        case F::kRgba64:
          return Gray16ToRgba64;
        case F::kRgb48:
          return Gray16ToRgb48;
        default:
          return Gray16ToIndex8;
      }
    // The number in the format counts bits per pixel, so this is 8-bit grey plus 8-bit alpha, and
    // kGrayAlpha32 has 16 bits for each.
    case F::kGrayAlpha16:
      return GrayAlpha8ToRgba32;
    case F::kGrayAlpha32:
      return rgba32 ? GrayAlpha16ToRgba32 : GrayAlpha16ToRgba64;
    case F::kRgb24:
      return rgba32 ? Rgb8ToRgba32 : Rgb8ToRgb24;
    case F::kRgb48:
      switch (output) {
        case F::kRgb24:
          return Rgb16ToRgb24;
        case F::kRgba32:
          return Rgb16ToRgba32;
        case F::kRgba64:
          return Rgb16ToRgba64;
        default:
          return Rgb16ToRgb48;
      }
    case F::kRgba32:
      return Rgba8ToRgba32;
    case F::kRgba64:
      return rgba32 ? Rgba16ToRgba32 : Rgba16ToRgba64;
    default:
      return CopyRow;
  }
}

// CopyRow is local to this source file, so callers elsewhere need this test to learn that
// conversion would leave the bytes unchanged.
bool PngRowConverterCopies(PngRowConverter converter) {
  return converter == CopyRow;
}

}  // namespace glib
