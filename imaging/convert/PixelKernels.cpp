// The pixel-type converter's row kernels: format classification, the kernel table and the
// kernels. Kernels are templates over the source and destination layouts, so every row runs one
// loop without per-pixel dispatch; the swap and gray options are loop-invariant branches.
#include "imaging/convert/PixelKernels.h"

#include <cstring>

#include "imaging/base/RowConvert.h"
#include "imaging/base/system/CpuLevel.h"
#include "imaging/base/system/Memory.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {
namespace {

// Picks and runs the function that turns one source row into one destination row. ChooseKernel
// sorts both formats into Src and Dst layouts, asks SelectKernel for a matching function, falls
// back to a copy when there is none but same_bpp is set, and may wrap the result in an alpha fill.
// The kernels keep no state of their own: they read width, palettes, lookup levels and options
// from the PixelConverter, so those must be filled before the first row. A wrapped kernel calls
// inner_kernel_, so the pointer handed out through inner has to be stored there before a row runs.
enum class Src {
  kNone,
  kPal1,
  kPal4,
  kPal8,
  kGray8,
  kGray16,
  kRgb24,
  kRgba32,
  kRgb48,
  kRgba64,
  kRgbF
};
// Layouts the kernels can write. The 12-bit layouts kGray12, kRgb36 and kRgba48 keep each sample
// in a 16-bit word, so a kRgba48 pixel takes 8 bytes while a kRgb48 pixel, three full 16-bit
// samples, takes 6. kGray4 and kPal4 have the same width but differ in meaning: the first holds
// gray levels taken from lut_, the second palette indices.
enum class Dst {
  kNone,
  kBit1,
  kBit2,
  kGray4,
  kPal4,
  kPal8,
  kGray8,
  kGray12,
  kGray16,
  kGrayF,
  kGa8,
  kGa16,
  kRgb24,
  kRgb36,
  kRgb48,
  kRgbF,
  kRgba32,
  kRgba48,
  kRgba64,
  kCmyk32,
  k565,
  k5551,
  k555,
};

// Maps a format to the layout the loaders understand, or kNone, for which SelectKernel finds no
// kernel.
Src ClassifySource(EFormat f) {
  const uint32_t ct = ColorType(f);
  const uint32_t dt = DataType(f);
  const uint32_t spp = SamplesPerPixel(f);
  const uint32_t bps = BitsPerSample(f);
  if ((ct == kColorGray || ct == kColorIndexed) && spp == 1 && dt == kDataUInt) {
    // One-bit gray and one-bit indexed rows share kPal1, so a 1-bit gray source is also read
    // through palette_ and needs its two entries filled. Gray of 4 bits and any 2-bit source end
    // as kNone.
    if (bps == 1) {
      return Src::kPal1;
    }
    if (ct == kColorIndexed && bps == 4) {
      return Src::kPal4;
    }
    if (ct == kColorIndexed && bps == 8) {
      return Src::kPal8;
    }
    if (ct == kColorGray && bps == 8) {
      return Src::kGray8;
    }
    if (ct == kColorGray && bps == 16) {
      return Src::kGray16;
    }
    return Src::kNone;
  }
  if (ct != kColorRGB) {
    return Src::kNone;
  }
  if (dt == kDataFloat) {
    return spp == 3 && bps == 32 ? Src::kRgbF : Src::kNone;
  }
  if (spp == 3 && bps == 8) {
    return Src::kRgb24;
  }
  if (spp == 4 && bps == 8) {
    return Src::kRgba32;
  }
  if (spp == 3 && bps == 16) {
    return Src::kRgb48;
  }
  if (spp == 4 && bps == 16) {
    return Src::kRgba64;
  }
  return Src::kNone;
}

// Maps a format to the layout to be written. It accepts more than ClassifySource does: 2-, 4- and
// 12-bit samples, gray with alpha, CMYK and packed 16-bit colour can be produced but not read.
Dst ClassifyDest(EFormat f) {
  const uint32_t ct = ColorType(f);
  const uint32_t dt = DataType(f);
  const uint32_t spp = SamplesPerPixel(f);
  const uint32_t bps = BitsPerSample(f);
  if (ct == kColorGray || ct == kColorIndexed) {
    if (spp == 1 && dt == kDataUInt) {
      switch (bps) {
        case 1:
          return Dst::kBit1;
        case 2:
          return Dst::kBit2;
        case 4:
          return ct == kColorGray ? Dst::kGray4 : Dst::kPal4;
        case 8:
          return ct == kColorGray ? Dst::kGray8 : Dst::kPal8;
        case 12:
          return ct == kColorGray ? Dst::kGray12 : Dst::kNone;
        case 16:
          return ct == kColorGray ? Dst::kGray16 : Dst::kNone;
        default:
          return Dst::kNone;
      }
    }
    if (spp == 1 && dt == kDataFloat && bps == 32 && ct == kColorGray) {
      return Dst::kGrayF;
    }
    if (spp == 2 && dt == kDataUInt && ct == kColorGray && HasAlpha(f)) {
      return bps == 8 ? Dst::kGa8 : bps == 16 ? Dst::kGa16 : Dst::kNone;
    }
    return Dst::kNone;
  }
  if (ct == kColorCMYK) {
    return spp == 4 && bps == 8 && dt == kDataUInt ? Dst::kCmyk32 : Dst::kNone;
  }
  if (ct != kColorRGB) {
    return Dst::kNone;
  }
  if (dt == kDataFloat) {
    return spp == 3 && bps == 32 ? Dst::kRgbF : Dst::kNone;
  }
  if (dt != kDataUInt) {
    return Dst::kNone;
  }
  if (spp == 1 && bps == 16) {
    // A packed pixel counts as one 16-bit sample, so the sample sizes cannot tell the three
    // layouts apart. Alpha is tested first, then the extra flag; with neither, the sixteenth bit
    // belongs to the second sample and the layout is 5-6-5.
    return HasAlpha(f) ? Dst::k5551 : HasExtra(f) ? Dst::k555 : Dst::k565;
  }
  if (spp == 3) {
    return bps == 8 ? Dst::kRgb24 : bps == 12 ? Dst::kRgb36 : bps == 16 ? Dst::kRgb48 : Dst::kNone;
  }
  if (spp == 4) {
    return bps == 8    ? Dst::kRgba32
           : bps == 12 ? Dst::kRgba48
           : bps == 16 ? Dst::kRgba64
                       : Dst::kNone;
  }
  return Dst::kNone;
}

// The copy through memcpy allows any address, since a float in a byte row need not be aligned, and
// it avoids reading bytes through a float pointer.
inline float LoadF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF(uint8_t* p, float v) {
  std::memcpy(p, &v, 4);
}

constexpr bool IsPalette(Src s) {
  return s == Src::kPal1 || s == Src::kPal4 || s == Src::kPal8;
}
// Depth at which LoadPixel and GrayOf deliver samples. Palette sources count as 8 because their
// entries hold 8-bit samples, however narrow the index is.
constexpr int SourceDepth(Src s) {
  return (s == Src::kGray16 || s == Src::kRgb48 || s == Src::kRgba64) ? 16 : 8;
}

// Reads the index of pixel x with the leftmost pixel in the highest bits. For kPal1, x = 10 reads
// byte 1 shifted right by 5; for kPal4, x = 3 reads the low half of byte 1.
template <Src S>
inline uint32_t PaletteIndex(const uint8_t* s, uint32_t x) {
  if constexpr (S == Src::kPal1) {
    return (s[x >> 3] >> (7 - (x & 7))) & 1;
  } else if constexpr (S == Src::kPal4) {
    return (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
  } else {
    return s[x];
  }
}

// The four samples of pixel x at the source's depth (alpha = the maximum when absent).
template <Src S>
inline void LoadPixel(const PixelConverter& c, const uint8_t* s, uint32_t x, uint32_t v[4]) {
  // kGray8, kGray16 and kRgbF have no branch here and would leave v unset. GrayOf reads the gray
  // layouts itself, RgbFKernel reads floats itself, and ColorFor returns null for all three.
  if constexpr (IsPalette(S)) {
    const uint32_t e = c.palette_[PaletteIndex<S>(s, x)];
    v[0] = e & 0xFF;
    v[1] = (e >> 8) & 0xFF;
    v[2] = (e >> 16) & 0xFF;
    v[3] = e >> 24;
  } else if constexpr (S == Src::kRgb24) {
    const uint8_t* p = s + 3 * size_t{x};
    v[0] = p[0];
    v[1] = p[1];
    v[2] = p[2];
    v[3] = 255;
  } else if constexpr (S == Src::kRgba32) {
    const uint8_t* p = s + 4 * size_t{x};
    v[0] = p[0];
    v[1] = p[1];
    v[2] = p[2];
    v[3] = p[3];
  } else if constexpr (S == Src::kRgb48) {
    const uint8_t* p = s + 6 * size_t{x};
    v[0] = Load16(p);
    v[1] = Load16(p + 2);
    v[2] = Load16(p + 4);
    v[3] = 65535;
  } else if constexpr (S == Src::kRgba64) {
    const uint8_t* p = s + 8 * size_t{x};
    v[0] = Load16(p);
    v[1] = Load16(p + 2);
    v[2] = Load16(p + 4);
    v[3] = Load16(p + 6);
  }
}

// ---- colour destinations -------------------------------------------------------------------

constexpr int DestDepth(Dst d) {
  // Working depth inside ColorKernel, not the stored size: 12-bit layouts work at 16 bits and are
  // shifted down on storing, and packed 16-bit pixels work at 8 bits because Pack16 expects
  // samples of 0 to 255.
  return (d == Dst::kRgb36 || d == Dst::kRgb48 || d == Dst::kRgba48 || d == Dst::kRgba64) ? 16 : 8;
}
constexpr bool IsPacked16(Dst d) {
  return d == Dst::k565 || d == Dst::k5551 || d == Dst::k555;
}

// Packs 8-bit samples with v[0] in the lowest bits. Nothing is masked, so a sample above 255 would
// spill into its neighbour. For 5-6-5, samples 255, 128 and 64 become 31, 32 and 8, which gives 31
// + 1024 + 16384 = 17439.
inline uint32_t Pack16(Dst d, const uint32_t v[4], bool rgb24_source) {
  if (d == Dst::k565) {
    return (v[0] >> 3) | ((v[1] >> 2) << 5) | ((v[2] >> 3) << 11);
  }
  uint32_t top;
  if (rgb24_source) {
    top = d == Dst::k5551 ? 1 : 0;  // 5-5-5 with alpha bit: opaque; unused bit: clear
  } else {
    // Bit 15 takes the high bit of the fourth sample, for k555 too: 127 gives 0 and 128 gives 1.
    top = v[3] >> 7;
  }
  return (v[0] >> 3) | ((v[1] >> 3) << 5) | ((v[2] >> 3) << 10) | (top << 15);
}

// Works pixel by pixel: load, change depth, gray or exchange, store. A pixel is loaded whole
// before any of it is written, so source and destination may be the same row as long as a
// destination pixel is no wider than a source pixel.
template <Src S, Dst D, bool kSwap>
void ColorKernel(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  constexpr int sd = SourceDepth(S);
  constexpr int dd = DestDepth(D);
  const bool swap = kSwap && c.swap;
  const bool gray = c.gray_;
  const uint32_t width = c.width_;
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t v[4];
    LoadPixel<S>(c, s, x, v);
    if constexpr (sd == 8 && dd == 16) {
      // Multiplying by 257 repeats the byte in both halves, so the ends of the range map exactly:
      // 0 stays 0, 128 becomes 32896 and 255 becomes 65535. A shift by 8 would stop at 65280.
      v[0] *= 257;
      v[1] *= 257;
      v[2] *= 257;
      v[3] *= 257;
    } else if constexpr (sd == 16 && dd == 8) {
      // The low byte is dropped without rounding, so 0x12FF becomes 0x12. This undoes the widening
      // by 257 exactly.
      v[0] >>= 8;
      v[1] >>= 8;
      v[2] >>= 8;
      v[3] >>= 8;
    }
    // The gray pass weighs the samples in storage order, before any exchange: gray is the
    // colour's luma whatever order the saver writes.
    if (gray) {
      // Depth is already the destination's here, so the gray is computed from the widened or
      // narrowed samples. The fourth sample is left as it was.
      v[0] = v[1] = v[2] = Gray(v[0], v[1], v[2]);
    } else if (swap) {
      const uint32_t t = v[0];
      v[0] = v[2];
      v[2] = t;
    }
    if constexpr (IsPacked16(D)) {
      Store16(d + 2 * size_t{x}, Pack16(D, v, S == Src::kRgb24 || S == Src::kRgb48));
      continue;
    } else {
      if constexpr (D == Dst::kRgb24) {
        uint8_t* p = d + 3 * size_t{x};
        p[0] = static_cast<uint8_t>(v[0]);
        p[1] = static_cast<uint8_t>(v[1]);
        p[2] = static_cast<uint8_t>(v[2]);
      } else if constexpr (D == Dst::kRgba32) {
        uint8_t* p = d + 4 * size_t{x};
        p[0] = static_cast<uint8_t>(v[0]);
        p[1] = static_cast<uint8_t>(v[1]);
        p[2] = static_cast<uint8_t>(v[2]);
        p[3] = static_cast<uint8_t>(v[3]);
      } else if constexpr (D == Dst::kRgb36 || D == Dst::kRgb48) {
        // For 12-bit samples the working range is cut to 0 to 4095, as 65535 >> 4 is 4095. The
        // result sits in the low bits of the 16-bit word and the top four bits stay clear.
        constexpr int shift = D == Dst::kRgb36 ? 4 : 0;
        uint8_t* p = d + 6 * size_t{x};
        Store16(p, v[0] >> shift);
        Store16(p + 2, v[1] >> shift);
        Store16(p + 4, v[2] >> shift);
      } else if constexpr (D == Dst::kRgba48 || D == Dst::kRgba64) {
        constexpr int shift = D == Dst::kRgba48 ? 4 : 0;
        uint8_t* p = d + 8 * size_t{x};
        Store16(p, v[0] >> shift);
        Store16(p + 2, v[1] >> shift);
        Store16(p + 4, v[2] >> shift);
        Store16(p + 6, v[3] >> shift);
      }
    }
  }
}

// RGB 24 <- RGB 24 with swap and/or gray: the most common saver path, kept byte-simple.
void Rgb24Swap(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  // Gray samples are the same in either order: the gray pass needs no exchange.
  if (c.gray_) {
    // GrayscaleRgb24 works on d itself, so the row must be copied there first, unless it already
    // is there; memcpy must not be given overlapping ranges.
    if (s != d)
      std::memcpy(d, s, size_t{c.width_} * 3);
    GrayscaleRgb24(d, c.width_);
    return;
  }
  if (c.swap) {
    for (uint32_t x = 0; x < c.width_; ++x) {
      const uint8_t* p = s + 3 * size_t{x};
      uint8_t* q = d + 3 * size_t{x};
      // The first sample is saved before q[0] is written, because with s equal to d that write
      // would destroy it.
      const uint8_t b0 = p[0];
      q[1] = p[1];
      q[0] = p[2];
      q[2] = b0;
    }
  } else if (s != d) {
    std::memcpy(d, s, size_t{c.width_} * 3);
  }
}

void CmykFromRgba32(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  for (uint32_t x = 0; x < c.width_; ++x) {
    const uint8_t* p = s + 4 * size_t{x};
    uint8_t* q = d + 4 * size_t{x};
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[3] = 0;
  }
}

// ---- gray destinations ---------------------------------------------------------------------

template <Src S>
inline uint32_t GrayOf(const PixelConverter& c, const uint8_t* s, uint32_t x, uint32_t* alpha) {
  // The gray of a palette pixel comes from palette_gray_, worked out per entry beforehand, so no
  // weighing is done per pixel. The alpha still comes from the top byte of the entry.
  if constexpr (IsPalette(S)) {
    const uint32_t i = PaletteIndex<S>(s, x);
    *alpha = c.palette_[i] >> 24;
    return c.palette_gray_[i];
  } else if constexpr (S == Src::kGray8) {
    *alpha = 255;
    return s[x];
  } else if constexpr (S == Src::kGray16) {
    *alpha = 65535;
    return Load16(s + 2 * size_t{x});
  } else {
    uint32_t v[4];
    LoadPixel<S>(c, s, x, v);
    *alpha = v[3];
    return Gray(v[0], v[1], v[2]);
  }
}

// Writes one gray value per pixel, plus alpha for kGa8 and kGa16. GrayOf delivers gray and alpha
// at the source's depth, and each branch scales from that depth to the stored one.
template <Src S, Dst D>
void GrayKernel(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  constexpr int sd = SourceDepth(S);
  for (uint32_t x = 0; x < c.width_; ++x) {
    uint32_t alpha;
    const uint32_t g = GrayOf<S>(c, s, x, &alpha);
    if constexpr (D == Dst::kGray8) {
      d[x] = static_cast<uint8_t>(sd == 16 ? g >> 8 : g);
    } else if constexpr (D == Dst::kGray12) {
      // A 16-bit gray of 65535 becomes 4095, and an 8-bit gray of 255 becomes 4080.
      Store16(d + 2 * size_t{x}, sd == 16 ? g / 16 : g * 16);
    } else if constexpr (D == Dst::kGray16) {
      Store16(d + 2 * size_t{x}, sd == 16 ? g : g << 8);
    } else if constexpr (D == Dst::kGrayF) {
      StoreF(d + 4 * size_t{x},
             sd == 16 ? static_cast<float>(g) / 65535.0f : static_cast<float>(g) / 255.0f);
    } else if constexpr (D == Dst::kGa8) {
      uint8_t* p = d + 2 * size_t{x};
      p[0] = static_cast<uint8_t>(sd == 16 ? g >> 8 : g);
      p[1] = static_cast<uint8_t>(sd == 16 ? alpha >> 8 : alpha);
    } else if constexpr (D == Dst::kGa16) {
      uint8_t* p = d + 4 * size_t{x};
      // Gray and alpha are widened differently from 8 bits: a gray of 255 becomes 65280 by the
      // shift, while an alpha of 255 becomes 65535 by the factor 257.
      Store16(p, sd == 16 ? g : g << 8);
      Store16(p + 2, sd == 16 ? alpha : alpha * 257);
    }
  }
}

// ---- float ---------------------------------------------------------------------------------

void GrayFFromRgbF(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  // Values are not clamped, so samples outside 0 to 1 carry over into the result. The weights add
  // up to 1, which keeps a pixel with three equal samples at its level, apart from float rounding.
  for (uint32_t x = 0; x < c.width_; ++x) {
    const uint8_t* p = s + 12 * size_t{x};
    StoreF(d + 4 * size_t{x}, 0.3f * LoadF(p) + 0.59f * LoadF(p + 4) + 0.11f * LoadF(p + 8));
  }
}

// Rounds to the nearest level and clamps to 0 to 255: 0.5 gives 127.5 + 0.5 and so 128. The range
// tests must come before the cast, since converting a float that does not fit an int is undefined.
inline uint8_t FloatToByte(float f) {
  const float v = f * 255.0f + 0.5f;
  if (!(v > 0.0f)) {
    return 0;  // also NaN
  }
  if (v >= 255.0f) {
    return 255;
  }
  return static_cast<uint8_t>(static_cast<int>(v));
}

void Rgb24FromRgbF(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  for (uint32_t x = 0; x < c.width_; ++x) {
    const uint8_t* p = s + 12 * size_t{x};
    uint8_t* q = d + 3 * size_t{x};
    q[0] = FloatToByte(LoadF(p));
    q[1] = FloatToByte(LoadF(p + 4));
    q[2] = FloatToByte(LoadF(p + 8));
  }
}

// Brings integer samples to 0 to 1 by dividing by the maximum of their depth, so 255 or 65535
// becomes 1.0. Float samples are passed on without scaling or clamping.
template <Src S>
void RgbFKernel(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  constexpr float scale = SourceDepth(S) == 16 ? 65535.0f : 255.0f;
  for (uint32_t x = 0; x < c.width_; ++x) {
    float f[3];
    if constexpr (S == Src::kRgbF) {
      const uint8_t* p = s + 12 * size_t{x};
      f[0] = LoadF(p);
      f[1] = LoadF(p + 4);
      f[2] = LoadF(p + 8);
      if (c.swap) {
        const float t = f[0];
        f[0] = f[2];
        f[2] = t;
      }
      if (c.gray_) {
        f[0] = f[1] = f[2] = 0.3f * f[0] + 0.59f * f[1] + 0.11f * f[2];
      }
    } else {
      uint32_t v[4];
      LoadPixel<S>(c, s, x, v);
      f[0] = static_cast<float>(v[0]) / scale;
      f[1] = static_cast<float>(v[1]) / scale;
      f[2] = static_cast<float>(v[2]) / scale;
      if (c.gray_) {
        // For integer sources the gray is the plain mean of the three: 8-bit samples 30, 60 and 90
        // give 60 / 255.
        f[0] = f[1] = f[2] = (f[0] + f[1] + f[2]) / 3.0f;
      }
      if (c.swap) {
        const float t = f[0];
        f[0] = f[2];
        f[2] = t;
      }
    }
    uint8_t* q = d + 12 * size_t{x};
    StoreF(q, f[0]);
    StoreF(q + 4, f[1]);
    StoreF(q + 8, f[2]);
  }
}

// ---- index repacking -----------------------------------------------------------------------

void Bit1FromBit1(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  // Inverted when the wanted polarity differs from the palette's order.
  const bool black_first = c.palette_[0] < c.palette_[1];
  const size_t n = static_cast<size_t>(c.copy_bytes_);
  // The entries are compared as whole 32-bit values, top byte included. Entries 0xFF000000 and
  // 0xFFFFFFFF count as black first, so the row is copied when min_is_black is set and inverted
  // when it is not. Equal entries count as not black first.
  if (c.min_is_black != black_first) {
    for (size_t i = 0; i < n; ++i) {
      // Whole bytes are inverted, so unused bits after the last pixel flip as well.
      d[i] = static_cast<uint8_t>(~s[i]);
    }
  } else if (s != d) {
    std::memcpy(d, s, n);
  }
}

// Packs 8-bit indices into kBits each, leftmost pixel in the highest bits. Only the low kBits of
// an index are kept: with one bit, index 5 becomes 1. The source should therefore already use few
// enough entries.
template <uint32_t kBits>
void PackFromPal8(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  constexpr uint32_t per_byte = 8 / kBits;
  constexpr uint32_t mask = (1u << kBits) - 1;
  const uint32_t width = c.width_;
  uint32_t x = 0;
  size_t o = 0;
  for (; x + per_byte <= width; x += per_byte) {
    uint32_t b = 0;
    for (uint32_t k = 0; k < per_byte; ++k) {
      b = (b << kBits) | (s[x + k] & mask);
    }
    d[o++] = static_cast<uint8_t>(b);
  }
  // The last, partly filled byte is moved up so that its pixels start at the high end and the rest
  // is zero. With one bit and width 10, two pixels remain and are shifted left by 6.
  if (x < width) {
    uint32_t b = 0;
    uint32_t k = 0;
    for (; x < width; ++x, ++k) {
      b = (b << kBits) | (s[x] & mask);
    }
    d[o] = static_cast<uint8_t>(b << (kBits * (per_byte - k)));
  }
}

// Each bit of a 1-bit row as a value of kBits bits (0 or 1, or the lookup level).
template <uint32_t kBits, bool kLut>
void WidenBit1(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  const uint32_t width = c.width_;
  // With kLut the two values come from lut_ and must fit in kBits, since the OR below does not
  // mask them: a level above 15 in the right half of a 4-bit pair would change the left pixel.
  const uint32_t v0 = kLut ? c.lut_[0] : 0;
  const uint32_t v1 = kLut ? c.lut_[1] : 1;
  if constexpr (kBits == 8) {
    for (uint32_t x = 0; x < width; ++x) {
      d[x] = static_cast<uint8_t>(((s[x >> 3] >> (7 - (x & 7))) & 1) ? v1 : v0);
    }
  } else {
    constexpr uint32_t per_byte = 8 / kBits;
    const size_t out = (size_t{width} * kBits + 7) / 8;
    // Pixels are merged in with OR, so old bits in the row must be cleared first. This happens
    // before s is read, so s and d must not overlap.
    std::memset(d, 0, out);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? v1 : v0;
      // With 2 bits per pixel, x = 5 lands in byte 1 at shift 2 x (4 - 1 - 1) = 4, its second
      // place from the left.
      const uint32_t shift = kBits * (per_byte - 1 - x % per_byte);
      d[x / per_byte] = static_cast<uint8_t>(d[x / per_byte] | (v << shift));
    }
  }
}

void Gray4FromPal8(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  const uint32_t width = c.width_;
  uint32_t x = 0;
  for (; x + 2 <= width; x += 2) {
    // The full 8-bit index selects the level from lut_. The left level loses any excess bits in
    // the cast to a byte, and the right one is masked so that it cannot reach the left half.
    d[x >> 1] = static_cast<uint8_t>((c.lut_[s[x]] << 4) | (c.lut_[s[x + 1]] & 15));
  }
  if (x < width) {
    // With an odd width the last pixel fills the high half of its byte and the low half becomes
    // zero.
    d[x >> 1] = static_cast<uint8_t>(c.lut_[s[x]] << 4);
  }
}

void Pal8FromPal4(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  for (uint32_t x = 0; x < c.width_; ++x) {
    d[x] = static_cast<uint8_t>((s[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
  }
}

// Copies copy_bytes_ bytes rather than a size worked out from the width, so it fits any layout,
// including pixels smaller than a byte. With s equal to d the row is already in place.
void PlainCopy(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  if (s != d) {
    std::memcpy(d, s, static_cast<size_t>(c.copy_bytes_));
  }
}

void DwordCopy(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  if (s != d) {
    CopyDwords(d, s, c.width_);
  }
}

// ---- alpha fill wrappers -------------------------------------------------------------------

void AlphaFill32(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  // The inner kernel writes all four samples, so the fill has to come second or it would be
  // overwritten.
  c.inner_kernel_(c, s, d);
  // An 8-bit alpha takes the high byte: 0xFF00 and 0xFFFF both give 255.
  const auto a = static_cast<uint8_t>(c.alpha_value >> 8);
  for (uint32_t x = 0; x < c.width_; ++x) {
    d[4 * size_t{x} + 3] = a;
  }
}

// kShift brings the 16-bit alpha_value to the stored range: 4 for 12-bit samples, where 0xFFFF
// becomes 4095, and 0 for 16-bit ones.
template <int kShift>
void AlphaFill64(const PixelConverter& c, const uint8_t* s, uint8_t* d) {
  c.inner_kernel_(c, s, d);
  SetAlpha64(d, c.width_, static_cast<uint16_t>(c.alpha_value >> kShift));
}

// ---- the table -----------------------------------------------------------------------------

// Palette entries are stored blue first like true-colour pixels, so a palette expanded to
// true colour takes the swap as they do: a saver writing red first gets red first either way.
template <Dst D>
PixelConverter::Kernel ColorFor(Src s, bool same_layout_needs_flags) {
  (void)same_layout_needs_flags;
  // Gray and float sources have no colour kernel here. SelectKernel deals with kRgbF before
  // calling this where such a conversion exists.
  switch (s) {
    case Src::kPal1:
      return ColorKernel<Src::kPal1, D, true>;
    case Src::kPal4:
      return ColorKernel<Src::kPal4, D, true>;
    case Src::kPal8:
      return ColorKernel<Src::kPal8, D, true>;
    case Src::kRgb24:
      return ColorKernel<Src::kRgb24, D, true>;
    case Src::kRgba32:
      return ColorKernel<Src::kRgba32, D, true>;
    case Src::kRgb48:
      return ColorKernel<Src::kRgb48, D, true>;
    case Src::kRgba64:
      return ColorKernel<Src::kRgba64, D, true>;
    default:
      return nullptr;
  }
}

template <Dst D>
PixelConverter::Kernel GrayFor(Src s) {
  switch (s) {
    case Src::kPal1:
      return GrayKernel<Src::kPal1, D>;
    case Src::kPal4:
      return GrayKernel<Src::kPal4, D>;
    case Src::kPal8:
      return GrayKernel<Src::kPal8, D>;
    case Src::kRgb24:
      return GrayKernel<Src::kRgb24, D>;
    case Src::kRgba32:
      return GrayKernel<Src::kRgba32, D>;
    case Src::kRgb48:
      return GrayKernel<Src::kRgb48, D>;
    case Src::kRgba64:
      return GrayKernel<Src::kRgba64, D>;
    case Src::kGray8:
      // A gray source is handled here just for a change to another integer depth. The compile-time
      // test also keeps GrayKernel from being built for the other destinations.
      if constexpr (D == Dst::kGray12 || D == Dst::kGray16) {
        return GrayKernel<Src::kGray8, D>;
      }
      return nullptr;
    case Src::kGray16:
      if constexpr (D == Dst::kGray8 || D == Dst::kGray12) {
        return GrayKernel<Src::kGray16, D>;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// Returns null both for pairs that cannot be converted and for pairs whose layouts already match;
// ChooseKernel separates the two by same_bpp. Setting flags asks for a real kernel where a plain
// copy would skip the swap or gray pass, as for kRgb24 to kRgb24.
PixelConverter::Kernel SelectKernel(Src s, Dst d, bool flags) {
  switch (d) {
    case Dst::kBit1:
      if (s == Src::kPal1) {
        return Bit1FromBit1;
      }
      return s == Src::kPal8 ? PackFromPal8<1> : nullptr;
    case Dst::kBit2:
      if (s == Src::kPal1) {
        return WidenBit1<2, false>;
      }
      return s == Src::kPal8 ? PackFromPal8<2> : nullptr;
    case Dst::kGray4:
      if (s == Src::kPal1) {
        return WidenBit1<4, true>;
      }
      return s == Src::kPal8 ? Gray4FromPal8 : nullptr;
    case Dst::kPal4:
      if (s == Src::kPal1) {
        return WidenBit1<4, false>;
      }
      return s == Src::kPal8 ? PackFromPal8<4> : nullptr;
    case Dst::kPal8:
      if (s == Src::kPal1) {
        return WidenBit1<8, false>;
      }
      return s == Src::kPal4 ? Pal8FromPal4 : nullptr;
    case Dst::kGray8:
      return s == Src::kGray8 ? nullptr : GrayFor<Dst::kGray8>(s);
    case Dst::kGray12:
      return GrayFor<Dst::kGray12>(s);
    case Dst::kGray16:
      return GrayFor<Dst::kGray16>(s);
    case Dst::kGrayF:
      if (s == Src::kRgbF) {
        return GrayFFromRgbF;
      }
      return (s == Src::kGray8 || s == Src::kGray16) ? nullptr : GrayFor<Dst::kGrayF>(s);
    case Dst::kGa8:
      return (s == Src::kGray8 || s == Src::kGray16) ? nullptr : GrayFor<Dst::kGa8>(s);
    case Dst::kGa16:
      return (s == Src::kGray8 || s == Src::kGray16) ? nullptr : GrayFor<Dst::kGa16>(s);
    case Dst::kRgb24:
      if (s == Src::kRgbF) {
        return Rgb24FromRgbF;
      }
      if (s == Src::kRgb24) {
        return flags ? Rgb24Swap : nullptr;
      }
      return ColorFor<Dst::kRgb24>(s, flags);
    case Dst::kRgb36:
      return ColorFor<Dst::kRgb36>(s, flags);
    case Dst::kRgb48:
      if (s == Src::kRgb48 && !flags) {
        return nullptr;
      }
      return ColorFor<Dst::kRgb48>(s, flags);
    case Dst::kRgbF:
      switch (s) {
        case Src::kPal1:
          return RgbFKernel<Src::kPal1>;
        case Src::kPal4:
          return RgbFKernel<Src::kPal4>;
        case Src::kPal8:
          return RgbFKernel<Src::kPal8>;
        case Src::kRgb24:
          return RgbFKernel<Src::kRgb24>;
        case Src::kRgba32:
          return RgbFKernel<Src::kRgba32>;
        case Src::kRgb48:
          return RgbFKernel<Src::kRgb48>;
        case Src::kRgba64:
          return RgbFKernel<Src::kRgba64>;
        case Src::kRgbF:
          // Without flags the float row needs no change, so null leaves it to the copy in
          // ChooseKernel.
          return flags ? RgbFKernel<Src::kRgbF> : nullptr;
        default:
          return nullptr;
      }
    case Dst::kRgba32:
      if (s == Src::kRgba32 && !flags) {
        return nullptr;
      }
      return ColorFor<Dst::kRgba32>(s, flags);
    case Dst::kRgba48:
      if (s == Src::kRgba32 && !flags) {
        return nullptr;
      }
      return ColorFor<Dst::kRgba48>(s, flags);
    case Dst::kRgba64:
      if (s == Src::kRgba64 && !flags) {
        return nullptr;
      }
      return ColorFor<Dst::kRgba64>(s, flags);
    case Dst::kCmyk32:
      return s == Src::kRgba32 ? CmykFromRgba32 : nullptr;
    case Dst::k565:
      if (s == Src::kRgb48) {
        return nullptr;
      }
      return ColorFor<Dst::k565>(s, flags);
    case Dst::k5551:
      if (s == Src::kRgb48) {
        return nullptr;
      }
      return ColorFor<Dst::k5551>(s, flags);
    case Dst::k555:
      if (s == Src::kRgb48) {
        return nullptr;
      }
      return ColorFor<Dst::k555>(s, flags);
    default:
      return nullptr;
  }
}

}  // namespace

// Gives the size a sample takes in a stored row. Gray and indexed samples of 1, 2 or 4 bits stay
// packed, while others round up to 8, 16 or 32, so 12 bits count as 16, in line with the 16-bit
// words the kernels write.
uint32_t EffectiveBits(EFormat f) {
  const uint32_t bps = BitsPerSample(f);
  const uint32_t ct = ColorType(f);
  if ((ct == kColorGray || ct == kColorIndexed) && (bps == 1 || bps == 2 || bps == 4)) {
    return bps;
  }
  if (bps <= 8) {
    return 8;
  }
  if (bps <= 16) {
    return 16;
  }
  return 32;
}

// Bit1FromBit1 is in the unnamed namespace and cannot be named by callers elsewhere, so this
// comparison tells them whether it was chosen. One-bit destinations have one sample and are never
// wrapped by the alpha fill, so the test on the returned kernel holds.
bool CopiesBits1(PixelConverter::Kernel kernel) {
  return kernel == Bit1FromBit1;
}

PixelConverter::Kernel ChooseKernel(EFormat source,
                                    EFormat dest,
                                    bool flags,
                                    bool same_bpp,
                                    bool alpha_fill,
                                    PixelConverter::Kernel* inner) {
  const Src s = ClassifySource(source);
  const Dst d = ClassifyDest(dest);
  PixelConverter::Kernel kernel = SelectKernel(s, d, flags);
  // Reached for matching layouts and for pairs SelectKernel does not know. With same_bpp set, the
  // bytes are taken over unchanged; otherwise the null stays and reports that there is no
  // conversion. Gray 8 to gray 8 is copied here whatever flags says.
  if (kernel == nullptr && same_bpp) {
    kernel = (s == Src::kRgba32 && d == Dst::kRgba32) ? DwordCopy : PlainCopy;
  }
  // The wrap comes after the copy fallback, so copied rows get their alpha filled too. The format
  // must really have alpha, as a four-sample format may carry something else in its fourth place.
  // inner is written just in this case and otherwise keeps the caller's value.
  if (kernel != nullptr && alpha_fill && HasAlpha(dest) && SamplesPerPixel(dest) == 4) {
    *inner = kernel;
    switch (BitsPerSample(dest)) {
      case 8:
        kernel = AlphaFill32;
        break;
      case 12:
        kernel = AlphaFill64<4>;
        break;
      case 16:
        kernel = AlphaFill64<0>;
        break;
      default:
        break;
    }
  }
  return kernel;
}

}  // namespace glib
