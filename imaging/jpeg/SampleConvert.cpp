// Sample conversion of the JPEG decoders: YCbCr to RGB by the JFIF equations in 16-bit fixed
// point, Adobe YCCK and inverted CMYK, Lab through the Lab converter, gray and RGB with depth
// scaling. RGB output is blue, green, red in memory; the keep-model routines keep component
// order.
#include "imaging/jpeg/SampleConvert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/jpeg/DecodeKernels.h"
#include "imaging/jpeg/Reader.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {

namespace {

// Turns decoded component samples into output pixels. SelectLossy or SelectLossless first maps a
// request to one routine, and kNone marks a pair without one. RunPlanar then takes a row as
// separate component lines: common 8-bit cases go straight to the output, the others are
// interleaved by Gather into four 16-bit slots per pixel and passed to Run, which also serves
// callers that already hold slots. The scratch row carries either those slots or the chroma terms
// kept for the next row, so the order of rows matters.
struct Rgb {
  int r, g, b;
};

inline Rgb Ycc(int y, int cb, int cr, int center, int max) {
  cb -= center;
  cr -= center;
  // Adding 32768, half of 65536, makes the later shift round to nearest. For y = 100, cb = 128, cr
  // = 200 the centred cr is 72, giving red 201, green 49 and blue 100. The sums are 64-bit because
  // 65536 * y alone passes 32 bits for large 16-bit samples.
  const int64_t base = int64_t{65536} * y + 32768;
  const int r = static_cast<int>((base + int64_t{91881} * cr) >> 16);
  const int g = static_cast<int>((base - int64_t{22553} * cb - int64_t{46802} * cr) >> 16);
  const int b = static_cast<int>((base + int64_t{116130} * cb) >> 16);
  return {std::clamp(r, 0, max), std::clamp(g, 0, max), std::clamp(b, 0, max)};
}

// The 8-bit YCbCr equations of Ycc split into per-sample terms. 65536 y is a multiple of
// 65536, so y + (term >> 16) equals Ycc's single shift exactly; only the green term needs
// both chroma samples before its shift.
struct Ycc8Tables {
  int32_t r_cr[256];
  int32_t b_cb[256];
  int32_t g_cb[256];
  int32_t g_cr[256];
  uint8_t clamp[1024];  // clamp[v + 384] = v limited to 0..255, for v in -384..639
  Ycc8Tables() {
    for (int v = 0; v < 256; ++v) {
      const int64_t c = v - 128;
      r_cr[v] = static_cast<int32_t>((int64_t{91881} * c + 32768) >> 16);
      b_cb[v] = static_cast<int32_t>((int64_t{116130} * c + 32768) >> 16);
      g_cb[v] = static_cast<int32_t>(-int64_t{22553} * c);
      // The rounding half is put into the cr part only; Ycc8Row adds g_cb and g_cr before its
      // shift, so a half in each would round twice.
      g_cr[v] = static_cast<int32_t>(-int64_t{46802} * c + 32768);
    }
    for (int i = 0; i < 1024; ++i)
      clamp[i] = static_cast<uint8_t>(std::clamp(i - 384, 0, 255));
  }
};

const Ycc8Tables& Ycc8() {
  // Built on the first call and shared afterwards; the language guarantees that concurrent first
  // calls initialise it once.
  static const Ycc8Tables tables;
  return tables;
}

// 8-bit YCbCr rows to blue, green, red (or red, green, blue) with an optional opaque alpha.
// Decoded 8-bit samples never exceed 255 (the inverse DCT's range table), and every sum
// stays inside the clamp table.
template <bool kRgbOrder, bool kAlpha>
void Ycc8Row(const uint16_t* s, uint8_t* o, int32_t width) {
  const Ycc8Tables& t = Ycc8();
  // The pointer is moved to the entry for 0 so that negative sums can index it directly. The
  // extremes are 0 - 227 = -227 and 255 + 225 = 480, both from blue, well within -384..639.
  const uint8_t* clamp = t.clamp + 384;
  for (int32_t x = 0; x < width; ++x, s += 4) {
    // The mask bounds the table indexes to 256 entries whatever the slot holds.
    const int32_t y = s[0] & 0xFF;
    const unsigned cb = s[1] & 0xFF;
    const unsigned cr = s[2] & 0xFF;
    const uint8_t r = clamp[y + t.r_cr[cr]];
    const uint8_t g = clamp[y + ((t.g_cb[cb] + t.g_cr[cr]) >> 16)];
    const uint8_t b = clamp[y + t.b_cb[cb]];
    o[0] = kRgbOrder ? r : b;
    o[1] = g;
    o[2] = kRgbOrder ? b : r;
    o += 3;
    if (kAlpha)
      *o++ = 255;
  }
}

TSL_JPEG_INLINE_BODY uint16_t Limit255(int16_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The same conversion as Ycc8Row from separate lines, each chroma sample covering kRx
// pixels, computed rather than looked up and over a fixed count so that the compiler
// vectorises it: pixels become 32-bit words, the first colour in the low byte, then alpha
// or zero.
constexpr int32_t kChunk = 256;

// `terms` keeps the row's chroma terms (3 x width values) for the next row; `reuse` takes
// them from there when that row had the same chroma lines.
// This is the portable form; DecodeKernelsAvx2.cpp holds the AVX2 one.
template <bool kRgbOrder, bool kAlpha, int kRx>
TSL_JPEG_INLINE_BODY void Ycc8PlanarBody(const uint8_t* y,
                                         const uint8_t* cb,
                                         const uint8_t* cr,
                                         uint8_t* o,
                                         int32_t width,
                                         int16_t* terms,
                                         bool reuse) {
  // The conversion loops below run over all kChunk entries even in a short last chunk, while only
  // the row's own samples are copied in, so the sample arrays start at zero. The surplus results
  // are computed but not written out.
  uint8_t luma[kChunk] = {};
  uint8_t blue[kChunk / kRx] = {};
  uint8_t red[kChunk / kRx] = {};
  int16_t rx[kChunk];
  int16_t gx[kChunk];
  int16_t bx[kChunk];
  uint32_t words[kChunk];
  constexpr int kStep = kAlpha ? 4 : 3;
  const auto line = static_cast<size_t>(width);
  // kChunk is a multiple of kRx, so x / kRx is exact and a chroma sample's pixels do not straddle
  // two chunks.
  for (int32_t x = 0; x < width; x += kChunk) {
    const int32_t n = width - x < kChunk ? width - x : kChunk;
    const size_t bytes = static_cast<size_t>(n) * sizeof(int16_t);
    // The terms lie as three runs of `width` values: red at 0, green at width, blue at 2 * width.
    // Reuse therefore needs the same width and an untouched buffer since the row that stored them.
    if (reuse) {
      std::memcpy(rx, terms + x, bytes);
      std::memcpy(gx, terms + line + x, bytes);
      std::memcpy(bx, terms + 2 * line + x, bytes);
    } else {
      // Rounded up so that an odd row end still gets its chroma sample: 5 pixels at kRx 2 need 3
      // samples.
      const auto samples = static_cast<size_t>((n + kRx - 1) / kRx);
      std::memcpy(blue, cb + x / kRx, samples);
      std::memcpy(red, cr + x / kRx, samples);
      // The chroma terms of Ycc8Tables, 16 bits each. The factors above 2^15 are split into
      // multiples of 65536, which pass the shift whole, and 16-bit rests: 91881 = 65536 +
      // 26345, 116130 = 131072 - 14942, -46802 = -65536 + 18734. The products of 16-bit
      // values are what vector multipliers do best.
      int16_t rt[kChunk / kRx];
      int16_t gt[kChunk / kRx];
      int16_t bt[kChunk / kRx];
      for (int32_t c = 0; c < kChunk / kRx; ++c) {
        const auto vb = static_cast<int16_t>(blue[c] - 128);
        const auto vr = static_cast<int16_t>(red[c] - 128);
        // For vr = 72 the rest gives (26345 * 72 + 32768) >> 16 = 29, and 72 + 29 = 101 is the
        // value in r_cr. Each product of two 16-bit values fits in 32 bits.
        rt[c] = static_cast<int16_t>(vr + ((int32_t{vr} * int16_t{26345} + 32768) >> 16));
        // Both chroma products are summed before the one shift, as in Ycc, so the rounding agrees.
        // With vb = 0 and vr = 72 this is -72 + 21 = -51.
        gt[c] = static_cast<int16_t>(
            -vr + ((int32_t{vb} * int16_t{-22553} + int32_t{vr} * int16_t{18734} + 32768) >> 16));
        // The factor lies just below 2, hence twice the sample less a small rest: vb = 72 gives
        // 144 - 16 = 128.
        bt[c] = static_cast<int16_t>(2 * vb + ((int32_t{vb} * int16_t{-14942} + 32768) >> 16));
      }
      // Spread over the pixels each sample covers.
      for (int32_t c = 0; c < kChunk / kRx; ++c) {
        for (int i = 0; i < kRx; ++i) {
          rx[c * kRx + i] = rt[c];
          gx[c * kRx + i] = gt[c];
          bx[c * kRx + i] = bt[c];
        }
      }
      // Stored on every fresh computation, since this row cannot know whether the next one will
      // ask for reuse.
      std::memcpy(terms + x, rx, bytes);
      std::memcpy(terms + line + x, gx, bytes);
      std::memcpy(terms + 2 * line + x, bx, bytes);
    }
    std::memcpy(luma, y + x, static_cast<size_t>(n));
    // Over the whole chunk, a count the compiler can vectorise for; all arrays are local.
    constexpr uint32_t kTop = kAlpha ? 0xFF000000u : 0;
    for (int32_t i = 0; i < kChunk; ++i) {
      const int16_t l = luma[i];
      // The sums stay between -227 and 480, so the cast to 16 bits loses nothing before the limit
      // is applied.
      const auto r = Limit255(static_cast<int16_t>(l + rx[i]));
      const auto g = Limit255(static_cast<int16_t>(l + gx[i]));
      const auto b = Limit255(static_cast<int16_t>(l + bx[i]));
      // The first two colours share the low 16 bits and the third goes above them, so on a
      // little-endian machine the word's bytes already stand in output order.
      const auto low = static_cast<uint16_t>((kRgbOrder ? r : b) | (g << 8));
      const uint16_t high = kRgbOrder ? b : r;
      words[i] = (low | (static_cast<uint32_t>(high) << 16)) | kTop;
    }
    uint8_t* out = o + static_cast<size_t>(x) * kStep;
    if constexpr (std::endian::native == std::endian::little && kAlpha) {
      std::memcpy(out, words, static_cast<size_t>(n) * 4);
    } else if constexpr (std::endian::native == std::endian::little) {
      // Four pixels of 24 bits in three 32-bit words.
      uint32_t packed[kChunk / 4 * 3];
      for (size_t g = 0; g < kChunk / 4; ++g) {
        const uint32_t* w = words + 4 * g;
        // This relies on the top byte of each word being zero, which kTop ensures without alpha.
        // The first packed word holds pixel 0 and the first byte of pixel 1; the second takes over
        // from that pixel's second byte.
        packed[3 * g] = w[0] | (w[1] << 24);
        packed[3 * g + 1] = (w[1] >> 8) | (w[2] << 16);
        packed[3 * g + 2] = (w[2] >> 16) | (w[3] << 8);
      }
      // Only whole groups of four are copied and the rest is written bytewise, so nothing lands
      // past the row: for n = 6, 12 bytes are copied and two pixels follow singly.
      int32_t i = n & ~3;
      std::memcpy(out, packed, static_cast<size_t>(i) * 3);
      for (; i < n; ++i) {
        uint8_t* o = out + 3 * static_cast<size_t>(i);
        o[0] = static_cast<uint8_t>(words[i]);
        o[1] = static_cast<uint8_t>(words[i] >> 8);
        o[2] = static_cast<uint8_t>(words[i] >> 16);
      }
    } else {
      // On other byte orders the shifts pick the bytes out by value, which gives the same output
      // order as the copies above.
      for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < kStep; ++k)
          out[kStep * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
      }
    }
  }
}

template <bool kRgbOrder, bool kAlpha, int kRx>
void Ycc8Planar(const uint8_t* y,
                const uint8_t* cb,
                const uint8_t* cr,
                uint8_t* o,
                int32_t width,
                int16_t* terms,
                bool reuse) {
  Ycc8PlanarBody<kRgbOrder, kAlpha, kRx>(y, cb, cr, o, width, terms, reuse);
}

template <bool kRgbOrder, bool kAlpha, int kRx>
void Ycc8PlanarChosen(const uint8_t* const* p,
                      uint8_t* out,
                      int32_t width,
                      int16_t* terms,
                      bool reuse) {
  // Both forms keep the chroma terms in `terms`, in one layout, for the next row.
  if (JpegUsesAvx2() &&
      Ycc8LinesAvx2(p[0], p[1], p[2], out, width, kRx, kRgbOrder, kAlpha, terms, reuse))
    return;
  // Reached when AVX2 is not in use or its kernel returns false; the whole row is then converted
  // here.
  Ycc8Planar<kRgbOrder, kAlpha, kRx>(p[0], p[1], p[2], out, width, terms, reuse);
}

template <bool kRgbOrder, bool kAlpha>
bool Ycc8PlanarFor(const PlanarRow& row, uint16_t* scratch, uint8_t* out, int32_t width) {
  // The kernels need full-resolution luma and both chroma lines at one spacing of 1 or 2 pixels
  // per sample. For anything else the result is false with `out` untouched, and RunPlanar goes
  // through Gather instead.
  if (row.rx[0] != 1 || row.rx[1] != row.rx[2])
    return false;
  // The scratch row holds 4 values per pixel, room for the 3 terms.
  auto* terms = reinterpret_cast<int16_t*>(scratch);
  if (row.rx[1] == 1)
    Ycc8PlanarChosen<kRgbOrder, kAlpha, 1>(row.narrow, out, width, terms, row.chroma_repeats);
  else if (row.rx[1] == 2)
    Ycc8PlanarChosen<kRgbOrder, kAlpha, 2>(row.narrow, out, width, terms, row.chroma_repeats);
  else
    return false;
  return true;
}

// Sample x of every component's line into its slot of `slots`.
template <typename T>
void Gather(const T* const* lines, const int32_t* rx, int32_t n, uint16_t* slots, int32_t width) {
  // rx[i] is the number of pixels one sample covers and must not be zero: with 2, pixels 6 and 7
  // both read line[3]. Slots are four apart, so n is at most 4, and the slots of absent components
  // keep whatever the scratch row held.
  for (int32_t i = 0; i < n; ++i) {
    const T* line = lines[i];
    uint16_t* s = slots + i;
    if (rx[i] == 1) {
      for (int32_t x = 0; x < width; ++x)
        s[4 * static_cast<size_t>(x)] = line[x];
    } else if (rx[i] == 2) {
      for (int32_t x = 0; x < width; ++x)
        s[4 * static_cast<size_t>(x)] = line[x >> 1];
    } else {
      for (int32_t x = 0; x < width; ++x)
        s[4 * static_cast<size_t>(x)] = line[x / rx[i]];
    }
  }
}

inline uint8_t Lo(uint16_t v) {
  return static_cast<uint8_t>(v);
}
inline void Put16(uint8_t* p, uint32_t v) {
  // Keeps the low 16 bits and writes them in native byte order; memcpy allows an output position
  // that is not aligned for 16-bit access.
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

// A pixel of 12-bit blue, green and red values: three 16-bit samples when `wide`, else three
// bytes with an opaque alpha byte after them when `alpha`. Returns the next output position.
inline uint8_t* PutBgr12(uint8_t* o, int b, int g, int r, bool wide, bool alpha) {
  // Wide samples are moved to the top of the word, so 4095 becomes 65520; byte samples drop four
  // bits, so 4095 becomes 255. The wide form ignores `alpha`.
  if (wide) {
    Put16(o, static_cast<uint32_t>(b) << 4);
    Put16(o + 2, static_cast<uint32_t>(g) << 4);
    Put16(o + 4, static_cast<uint32_t>(r) << 4);
    return o + 6;
  }
  o[0] = static_cast<uint8_t>(b >> 4);
  o[1] = static_cast<uint8_t>(g >> 4);
  o[2] = static_cast<uint8_t>(r >> 4);
  o += 3;
  if (alpha)
    *o++ = 255;
  return o;
}

}  // namespace

uint32_t CnvBytesPerPixel(Cnv routine, int32_t components) {
  // Finish compares these sizes with the output format, so each must equal what Run writes for a
  // pixel. A new routine needs its entry here as well, else it counts as 0 bytes and passes that
  // check.
  switch (routine) {
    case Cnv::kNone:
      return 0;
    case Cnv::kRaw16:
      return 2 * static_cast<uint32_t>(components);
    case Cnv::kRaw8:
      return static_cast<uint32_t>(components);
    case Cnv::kGray16ToIndexed8:
    case Cnv::kGray8ToIndexed8:
      return 1;
    case Cnv::kGray16ToRgb24:
    case Cnv::kGray8ToRgb24:
    case Cnv::kRgb16ToRgb24:
    case Cnv::kRgb8ToRgb24:
    case Cnv::kYcc8ToRgb24:
    case Cnv::kYcc8ToRgb:
    case Cnv::kYcc12ToRgb24:
    case Cnv::kYcck8ToRgb24:
    case Cnv::kYcck12ToRgb24:
    case Cnv::kCmyk8ToRgb24:
    case Cnv::kCmyk12ToRgb24:
    case Cnv::kLab8ToRgb24:
    case Cnv::kLab12ToRgb24:
      return 3;
    case Cnv::kGray16ToRgba32:
    case Cnv::kGray8ToRgba32:
    case Cnv::kRgb16ToRgba32:
    case Cnv::kRgb8ToRgba32:
    case Cnv::kRgba16ToRgba32:
    case Cnv::kRgba8ToRgba32:
    case Cnv::kYcc8ToRgba32:
    case Cnv::kYcc12ToRgba32:
    case Cnv::kYcck8ToRgba32:
    case Cnv::kYcck8ToCmyk:
    case Cnv::kYcck12ToRgba32:
    case Cnv::kCmyk8ToRgba32:
    case Cnv::kCmyk12ToRgba32:
    case Cnv::kLab8ToRgba32:
    case Cnv::kLab12ToRgba32:
      return 4;
    case Cnv::kGray16ToRgb48:
    case Cnv::kGray8ToRgb48:
    case Cnv::kRgb16ToRgb48:
    case Cnv::kRgb12ToRgb48:
    case Cnv::kRgb8ToRgb48:
    case Cnv::kYcc12ToRgb48:
    case Cnv::kYcc12ToRgb:
    case Cnv::kYcck12ToRgb48:
    case Cnv::kCmyk12ToRgb48:
    case Cnv::kLab12ToRgb48:
      return 6;
    case Cnv::kGray16ToRgba64:
    case Cnv::kGray8ToRgba64:
    case Cnv::kRgb8ToRgba64:
    case Cnv::kRgba16ToRgba64:
    case Cnv::kRgba8ToRgba64:
    case Cnv::kYcck12ToCmyk:
      return 8;
  }
  return 0;
}

void SampleConverter::Run(const uint16_t* s, uint8_t* o, int32_t width) const {
  // Every routine advances four slots per pixel, whatever the component count. kNone returns
  // without writing, so the output row keeps its old content.
  const int sh = shift;
  const int n = components;
  switch (routine) {
    case Cnv::kNone:
      return;
    case Cnv::kRaw16:
      for (int x = 0; x < width; ++x, s += 4)
        for (int i = 0; i < n; ++i, o += 2)
          Put16(o, s[i]);
      return;
    case Cnv::kRaw8:
      for (int x = 0; x < width; ++x, s += 4)
        for (int i = 0; i < n; ++i)
          *o++ = Lo(s[i]);
      return;
    case Cnv::kGray16ToIndexed8:
      for (int x = 0; x < width; ++x, s += 4)
        *o++ = static_cast<uint8_t>(s[0] >> sh);
      return;
    case Cnv::kGray8ToIndexed8:
      for (int x = 0; x < width; ++x, s += 4)
        *o++ = Lo(s[0]);
      return;
    case Cnv::kGray16ToRgb24:
    case Cnv::kGray8ToRgb24:
    case Cnv::kGray16ToRgba32:
    case Cnv::kGray8ToRgba32: {
      const bool alpha = routine == Cnv::kGray16ToRgba32 || routine == Cnv::kGray8ToRgba32;
      const bool wide = routine == Cnv::kGray16ToRgb24 || routine == Cnv::kGray16ToRgba32;
      for (int x = 0; x < width; ++x, s += 4) {
        const uint8_t v = wide ? static_cast<uint8_t>(s[0] >> sh) : Lo(s[0]);
        o[0] = o[1] = o[2] = v;
        o += 3;
        if (alpha)
          *o++ = 255;
      }
      return;
    }
    case Cnv::kGray16ToRgb48:
    case Cnv::kGray8ToRgb48:
    case Cnv::kGray16ToRgba64:
    case Cnv::kGray8ToRgba64: {
      const bool alpha = routine == Cnv::kGray16ToRgba64 || routine == Cnv::kGray8ToRgba64;
      // Samples are raised to the top of the 16-bit word: a 12-bit sample with shift 4 turns 4095
      // into 65520, and 8-bit ones use a fixed 8, turning 255 into 65280.
      const int up = (routine == Cnv::kGray16ToRgb48 || routine == Cnv::kGray16ToRgba64) ? sh : 8;
      for (int x = 0; x < width; ++x, s += 4) {
        const uint32_t v = uint32_t{s[0]} << up;
        Put16(o, v);
        Put16(o + 2, v);
        Put16(o + 4, v);
        o += 6;
        if (alpha) {
          Put16(o, 0xFFFF);
          o += 2;
        }
      }
      return;
    }
    case Cnv::kRgb16ToRgb24:
    case Cnv::kRgb8ToRgb24:
    case Cnv::kRgb16ToRgba32:
    case Cnv::kRgb8ToRgba32:
    case Cnv::kRgba16ToRgba32:
    case Cnv::kRgba8ToRgba32: {
      const bool wide = routine == Cnv::kRgb16ToRgb24 || routine == Cnv::kRgb16ToRgba32 ||
                        routine == Cnv::kRgba16ToRgba32;
      // The 8-bit routines ignore `shift`, whatever the selector stored there.
      const int down = wide ? sh : 0;
      const bool alpha = routine != Cnv::kRgb16ToRgb24 && routine != Cnv::kRgb8ToRgb24;
      // A fourth slot is read only by the RGBA routines; the RGB ones write an opaque 255 because
      // that slot may hold no data.
      const bool own_alpha = routine == Cnv::kRgba16ToRgba32 || routine == Cnv::kRgba8ToRgba32;
      for (int x = 0; x < width; ++x, s += 4) {
        o[0] = static_cast<uint8_t>(s[2] >> down);
        o[1] = static_cast<uint8_t>(s[1] >> down);
        o[2] = static_cast<uint8_t>(s[0] >> down);
        o += 3;
        if (alpha)
          *o++ = own_alpha ? static_cast<uint8_t>(s[3] >> down) : 255;
      }
      return;
    }
    case Cnv::kRgb16ToRgb48:
    case Cnv::kRgb12ToRgb48:
    case Cnv::kRgb8ToRgb48:
    case Cnv::kRgb8ToRgba64:
    case Cnv::kRgba16ToRgba64:
    case Cnv::kRgba8ToRgba64: {
      // The default of 8 suits the 8-bit routines. The 16-bit RGB one follows the precision
      // through `shift`, the 12-bit one uses a fixed 4, and 16-bit RGBA samples go through
      // unchanged.
      int up = 8;
      if (routine == Cnv::kRgb16ToRgb48)
        up = sh;
      else if (routine == Cnv::kRgb12ToRgb48)
        up = 4;
      else if (routine == Cnv::kRgba16ToRgba64)
        up = 0;
      const bool alpha = routine == Cnv::kRgb8ToRgba64 || routine == Cnv::kRgba16ToRgba64 ||
                         routine == Cnv::kRgba8ToRgba64;
      const bool own_alpha = routine != Cnv::kRgb8ToRgba64;
      for (int x = 0; x < width; ++x, s += 4) {
        Put16(o, uint32_t{s[2]} << up);
        Put16(o + 2, uint32_t{s[1]} << up);
        Put16(o + 4, uint32_t{s[0]} << up);
        o += 6;
        if (alpha) {
          Put16(o, own_alpha ? uint32_t{s[3]} << up : 0xFFFF);
          o += 2;
        }
      }
      return;
    }
    case Cnv::kYcc8ToRgb24:
      Ycc8Row<false, false>(s, o, width);
      return;
    case Cnv::kYcc8ToRgba32:
      Ycc8Row<false, true>(s, o, width);
      return;
    case Cnv::kYcc8ToRgb:
      Ycc8Row<true, false>(s, o, width);
      return;
    case Cnv::kYcc12ToRgb24:
    case Cnv::kYcc12ToRgba32:
      for (int x = 0; x < width; ++x, s += 4) {
        // 2048 is the neutral chroma value of 12-bit samples and 4095 their maximum, the
        // counterparts of 128 and 255.
        const Rgb c = Ycc(s[0], s[1], s[2], 2048, 4095);
        o = PutBgr12(o, c.b, c.g, c.r, false, routine == Cnv::kYcc12ToRgba32);
      }
      return;
    case Cnv::kYcc12ToRgb48:
    case Cnv::kYcc12ToRgb:
      for (int x = 0; x < width; ++x, s += 4, o += 6) {
        const Rgb c = Ycc(s[0], s[1], s[2], 2048, 4095);
        // The two routines differ only in order: kYcc12ToRgb48 puts blue first, while kYcc12ToRgb
        // keeps red first for callers that convert colours later.
        const bool bgr = routine == Cnv::kYcc12ToRgb48;
        Put16(o, static_cast<uint32_t>(bgr ? c.b : c.r) << 4);
        Put16(o + 2, static_cast<uint32_t>(c.g) << 4);
        Put16(o + 4, static_cast<uint32_t>(bgr ? c.r : c.b) << 4);
      }
      return;
    case Cnv::kYcck8ToRgb24:
    case Cnv::kYcck8ToRgba32:
    case Cnv::kYcck8ToCmyk:
      for (int x = 0; x < width; ++x, s += 4) {
        const Rgb c = Ycc(s[0], s[1], s[2], 128, 255);
        const int k = s[3] & 0xFF;
        if (routine == Cnv::kYcck8ToCmyk) {
          // The three YCC results are stored directly as the ink samples, while the black sample
          // is inverted: k = 255 is written as 0.
          o[0] = static_cast<uint8_t>(c.r);
          o[1] = static_cast<uint8_t>(c.g);
          o[2] = static_cast<uint8_t>(c.b);
          o[3] = static_cast<uint8_t>(255 - k);
          o += 4;
          continue;
        }
        // k works as a brightness: 0 gives black and 255 leaves the colour unscaled. For c.b = 55
        // and k = 128 the result is 200 * 128 / 255 = 100.
        o[0] = static_cast<uint8_t>((255 - c.b) * k / 255);
        o[1] = static_cast<uint8_t>((255 - c.g) * k / 255);
        o[2] = static_cast<uint8_t>((255 - c.r) * k / 255);
        o += 3;
        if (routine == Cnv::kYcck8ToRgba32)
          *o++ = 255;
      }
      return;
    case Cnv::kYcck12ToRgb24:
    case Cnv::kYcck12ToRgba32:
    case Cnv::kYcck12ToRgb48:
    case Cnv::kYcck12ToCmyk:
      for (int x = 0; x < width; ++x, s += 4) {
        const Rgb c = Ycc(s[0], s[1], s[2], 2048, 4095);
        // Limiting k to 4095 keeps the scaled colours within 12 bits, which PutBgr12 expects.
        const int k = std::min<int>(s[3], 4095);
        if (routine == Cnv::kYcck12ToCmyk) {
          Put16(o, static_cast<uint32_t>(c.r) << 4);
          Put16(o + 2, static_cast<uint32_t>(c.g) << 4);
          Put16(o + 4, static_cast<uint32_t>(c.b) << 4);
          Put16(o + 6, static_cast<uint32_t>(k) << 4);
          o += 8;
          continue;
        }
        o = PutBgr12(o, (4095 - c.b) * k / 4095, (4095 - c.g) * k / 4095, (4095 - c.r) * k / 4095,
                     routine == Cnv::kYcck12ToRgb48, routine == Cnv::kYcck12ToRgba32);
      }
      return;
    case Cnv::kCmyk8ToRgb24:
    case Cnv::kCmyk8ToRgba32:
      for (int x = 0; x < width; ++x, s += 4) {
        const int k = s[3] & 0xFF;
        // The samples are taken as inverted, 255 meaning no ink, so colour times black gives light
        // directly: 200 * 128 / 255 = 100. Slot 2 goes first because the output starts with blue.
        o[0] = static_cast<uint8_t>((s[2] & 0xFF) * k / 255);
        o[1] = static_cast<uint8_t>((s[1] & 0xFF) * k / 255);
        o[2] = static_cast<uint8_t>((s[0] & 0xFF) * k / 255);
        o += 3;
        if (routine == Cnv::kCmyk8ToRgba32)
          *o++ = 255;
      }
      return;
    case Cnv::kCmyk12ToRgb24:
    case Cnv::kCmyk12ToRgba32:
    case Cnv::kCmyk12ToRgb48:
      for (int x = 0; x < width; ++x, s += 4) {
        // A sample above 4095 is held at the maximum; masking it would wrap it round to a dark
        // value.
        const int k = std::min<int>(s[3], 4095);
        o = PutBgr12(o, std::min<int>(s[2], 4095) * k / 4095, std::min<int>(s[1], 4095) * k / 4095,
                     std::min<int>(s[0], 4095) * k / 4095, routine == Cnv::kCmyk12ToRgb48,
                     routine == Cnv::kCmyk12ToRgba32);
      }
      return;
    case Cnv::kLab8ToRgb24:
    case Cnv::kLab8ToRgba32:
    case Cnv::kLab12ToRgb24:
    case Cnv::kLab12ToRgba32:
    case Cnv::kLab12ToRgb48: {
      // Neither selector sets `lab`, so it must point to a converter, initialised for 8 or 16 bits
      // to match the routine, before a Lab row is run.
      const bool wide_in = routine != Cnv::kLab8ToRgb24 && routine != Cnv::kLab8ToRgba32;
      for (int x = 0; x < width; ++x, s += 4) {
        uint16_t rgb[3] = {};
        if (wide_in) {
          // Twelve-bit samples are moved to the top of the 16-bit words that the converter takes
          // in its 16-bit mode.
          const uint16_t in[3] = {static_cast<uint16_t>(s[0] << 4),
                                  static_cast<uint16_t>(s[1] << 4),
                                  static_cast<uint16_t>(s[2] << 4)};
          lab->Convert(in, rgb);
        } else {
          const uint8_t in[3] = {Lo(s[0]), Lo(s[1]), Lo(s[2])};
          lab->Convert(in, rgb);
        }
        if (routine == Cnv::kLab12ToRgb48) {
          Put16(o, rgb[2]);
          Put16(o + 2, rgb[1]);
          Put16(o + 4, rgb[0]);
          o += 6;
          continue;
        }
        // In 16-bit mode the converter returns 0..65535, so byte output keeps the high byte; in
        // 8-bit mode the values already fit.
        const int down = wide_in ? 8 : 0;
        o[0] = static_cast<uint8_t>(rgb[2] >> down);
        o[1] = static_cast<uint8_t>(rgb[1] >> down);
        o[2] = static_cast<uint8_t>(rgb[0] >> down);
        o += 3;
        if (routine == Cnv::kLab8ToRgba32 || routine == Cnv::kLab12ToRgba32)
          *o++ = 255;
      }
      return;
    }
  }
}

void SampleConverter::RunPlanar(const PlanarRow& row,
                                uint16_t* scratch,
                                uint8_t* out,
                                int32_t width) const {
  // A null first narrow line means that the samples are in the 16-bit lines. A direct path returns
  // only when it has written the row; a case that does not fit breaks out to Gather and Run.
  if (row.narrow[0] != nullptr) {
    switch (routine) {
      case Cnv::kYcc8ToRgb24:
        // Here the scratch row receives chroma terms, not slots. row.chroma_repeats may therefore
        // be set only if the preceding row took this same path with this scratch row; a Gather in
        // between would overwrite the terms.
        if (row.components >= 3 && Ycc8PlanarFor<false, false>(row, scratch, out, width))
          return;
        break;
      case Cnv::kYcc8ToRgba32:
        if (row.components >= 3 && Ycc8PlanarFor<false, true>(row, scratch, out, width))
          return;
        break;
      case Cnv::kYcc8ToRgb:
        if (row.components >= 3 && Ycc8PlanarFor<true, false>(row, scratch, out, width))
          return;
        break;
      case Cnv::kGray8ToIndexed8:
        // The line can be used as it is only with one sample per pixel; a subsampled one needs the
        // repetition that Gather does.
        if (row.rx[0] == 1) {
          std::memcpy(out, row.narrow[0], static_cast<size_t>(width));
          return;
        }
        break;
      case Cnv::kGray8ToRgb24:
        if (row.rx[0] == 1) {
          for (int32_t x = 0; x < width; ++x, out += 3)
            out[0] = out[1] = out[2] = row.narrow[0][x];
          return;
        }
        break;
      default:
        break;
    }
    Gather(row.narrow, row.rx, row.components, scratch, width);
  } else {
    Gather(row.wide, row.rx, row.components, scratch, width);
  }
  Run(scratch, out, width);
}

namespace {

int32_t Shift(const CnvRequest& r) {
  // Mode 0 measures the distance to 16 bits, the other modes that to 8: precision 10 gives 6 or 2,
  // precision 16 gives 0 or 8. Run decides whether it is a left or a right shift.
  return r.output_mode == 0 ? std::abs(16 - r.precision) : std::abs(r.precision - 8);
}

SampleConverter Finish(SampleConverter c, const CnvRequest& r) {
  // Keeps Run from writing past a row sized for the output format. Four raw 12-bit components take
  // 8 bytes, or 64 bits, so a 24-bit output turns the routine into kNone. A routine that writes
  // fewer bits than the format passes.
  if (c.routine != Cnv::kNone &&
      CnvBytesPerPixel(c.routine, r.components) * 8 > BitsPerPixel(r.output)) {
    c.routine = Cnv::kNone;
  }
  return c;
}

}  // namespace

SampleConverter SelectLossy(const CnvRequest& r) {
  SampleConverter c;
  c.components = r.components;
  const bool w = r.precision > 8;
  // Raw output is decided before the colour model is looked at, and it leaves `shift` alone
  // because the raw routines do not use it.
  if (r.raw) {
    c.routine = w ? Cnv::kRaw16 : Cnv::kRaw8;
    return Finish(c, r);
  }
  int o = r.color_model;
  // The relabelling comes ahead of the keep_model test, so YCbCr data taken as RGB is then passed
  // through raw instead of being converted.
  if (r.ycbcr_as_rgb) {
    if (o == kModelYCbCr)
      o = kModelRgb;
    else if (o == kModelYCbCrK)
      o = kModelRgb | kModelAlpha;
  }
  // Gray matches none of these tests and keeps kNone, which lets the output format choose below.
  if (r.keep_model) {
    if (o == kModelRgb || o == kModelCmyk || o == kModelLab)
      c.routine = w ? Cnv::kRaw16 : Cnv::kRaw8;
    else if (o == kModelYCbCr)
      c.routine = w ? Cnv::kYcc12ToRgb : Cnv::kYcc8ToRgb;
    else if (o == kModelYCbCrK)
      c.routine = w ? Cnv::kYcck12ToCmyk : Cnv::kYcck8ToCmyk;
  }
  const int n = r.components;
  if (c.routine == Cnv::kNone) {
    switch (r.output) {
      case EFormat::kRgba32:
        // A second component, if there is one, is ignored and the first is shown as gray.
        if (n <= 2)
          c.routine = w ? Cnv::kGray16ToRgba32 : Cnv::kGray8ToRgba32;
        else if (n == 3 && o == kModelYCbCr)
          c.routine = w ? Cnv::kYcc12ToRgba32 : Cnv::kYcc8ToRgba32;
        else if (n == 3 && o == kModelLab)
          c.routine = w ? Cnv::kLab12ToRgba32 : Cnv::kLab8ToRgba32;
        else if (n == 3)
          c.routine = w ? Cnv::kRgb16ToRgba32 : Cnv::kRgb8ToRgba32;
        else if (o == kModelCmyk)
          c.routine = w ? Cnv::kCmyk12ToRgba32 : Cnv::kCmyk8ToRgba32;
        else
          c.routine = w ? Cnv::kYcck12ToRgba32 : Cnv::kYcck8ToRgba32;
        break;
      case EFormat::kIndexed8:
        c.routine = w ? Cnv::kGray16ToIndexed8 : Cnv::kGray8ToIndexed8;
        break;
      case EFormat::kRgb48:
        if (o == kModelGray)
          c.routine = Cnv::kGray16ToRgb48;
        else if (o == kModelYCbCr)
          c.routine = Cnv::kYcc12ToRgb48;
        else if (o == kModelYCbCrK)
          c.routine = Cnv::kYcck12ToRgb48;
        else if (o == kModelLab)
          c.routine = Cnv::kLab12ToRgb48;
        else if (o == kModelCmyk)
          c.routine = w ? Cnv::kCmyk12ToRgb48 : Cnv::kNone;
        else
          c.routine = Cnv::kRgb12ToRgb48;
        break;
      default:
        // Formats without a case of their own get a 24-bit routine too; Finish turns it into kNone
        // when the format has fewer than 24 bits per pixel.
        if (o == kModelGray)
          c.routine = w ? Cnv::kGray16ToRgb24 : Cnv::kGray8ToRgb24;
        else if (o == kModelCmyk)
          c.routine = w ? Cnv::kCmyk12ToRgb24 : Cnv::kCmyk8ToRgb24;
        else if (o == kModelYCbCr)
          c.routine = w ? Cnv::kYcc12ToRgb24 : Cnv::kYcc8ToRgb24;
        else if (o == kModelYCbCrK)
          c.routine = w ? Cnv::kYcck12ToRgb24 : Cnv::kYcck8ToRgb24;
        else if (o == kModelLab)
          c.routine = w ? Cnv::kLab12ToRgb24 : Cnv::kLab8ToRgb24;
        else
          c.routine = w ? Cnv::kRgb16ToRgb24 : Cnv::kRgb8ToRgb24;
        break;
    }
  }
  // Routines reading more components than the frame has would read slots without data.
  const int needs =
      (c.routine == Cnv::kGray16ToRgba32 || c.routine == Cnv::kGray8ToRgba32 ||
       c.routine == Cnv::kGray16ToIndexed8 || c.routine == Cnv::kGray8ToIndexed8 ||
       c.routine == Cnv::kGray16ToRgb24 || c.routine == Cnv::kGray8ToRgb24 ||
       c.routine == Cnv::kGray16ToRgb48 || c.routine == Cnv::kRaw16 || c.routine == Cnv::kRaw8)
          ? 1
          : 3;
  // A one-component frame labelled YCbCr would get kYcc8ToRgb24 for a 24-bit output and read two
  // unfilled slots; 1 < 3 makes it kNone instead.
  if (n < needs)
    c.routine = Cnv::kNone;
  c.shift = Shift(r);
  return Finish(c, r);
}

SampleConverter SelectLossless(const CnvRequest& r) {
  SampleConverter c;
  c.components = r.components;
  const bool w = r.precision > 8;
  const int n = r.components;
  if (r.raw) {
    c.routine = w ? Cnv::kRaw16 : Cnv::kRaw8;
    return Finish(c, r);
  }
  // Apart from raw output, the component count alone decides here: one or two mean gray, three
  // RGB, four RGB with alpha. The colour model and the model flags are not consulted.
  switch (r.output) {
    case EFormat::kIndexed8:
      c.routine = w ? Cnv::kGray16ToIndexed8 : Cnv::kGray8ToIndexed8;
      break;
    case EFormat::kRgb48:
      // Four components have no routine to 48 bits and stay at kNone; the 24-bit default case does
      // the same.
      if (n <= 2)
        c.routine = w ? Cnv::kGray16ToRgb48 : Cnv::kGray8ToRgb48;
      else if (n == 3)
        c.routine = w ? Cnv::kRgb16ToRgb48 : Cnv::kRgb8ToRgb48;
      break;
    case EFormat::kRgba32:
      if (n <= 2)
        c.routine = w ? Cnv::kGray16ToRgba32 : Cnv::kGray8ToRgba32;
      else if (n == 3)
        c.routine = w ? Cnv::kRgb16ToRgba32 : Cnv::kRgb8ToRgba32;
      else
        c.routine = w ? Cnv::kRgba16ToRgba32 : Cnv::kRgba8ToRgba32;
      break;
    case EFormat::kRgba64:
      if (n <= 2)
        c.routine = w ? Cnv::kGray16ToRgba64 : Cnv::kGray8ToRgba64;
      else if (n == 3)
        c.routine = Cnv::kRgb8ToRgba64;
      else
        c.routine = w ? Cnv::kRgba16ToRgba64 : Cnv::kRgba8ToRgba64;
      break;
    default:
      if (n <= 2)
        c.routine = w ? Cnv::kGray16ToRgb24 : Cnv::kGray8ToRgb24;
      else if (n == 3)
        c.routine = w ? Cnv::kRgb16ToRgb24 : Cnv::kRgb8ToRgb24;
      break;
  }
  c.shift = Shift(r);
  return Finish(c, r);
}

void FormatMissingCnv(gen::basic_string<char>* text, bool lossless, const CnvRequest& r) {
  // A null `text` means that no message is wanted.
  if (text == nullptr)
    return;
  char from[160];
  char to[160];
  // The request's model, component count and precision are packed into a format value so that both
  // sides of the message are named by the same formatter. The mask keeps the model to one byte.
  const EFormat source =
      MakeFormat(static_cast<uint32_t>(r.color_model) & 0xFF, 1,
                 static_cast<uint32_t>(r.components), static_cast<uint32_t>(r.precision));
  FormatToText(source, from, sizeof from, false);
  FormatToText(r.output, to, sizeof to, false);
  gen::Format(*text, "%s Cnv function for\n\"%s\" ->\n\"%s\"\nmissing!",
              lossless ? "Lossless" : "Lossy", from, to);
}

}  // namespace glib::Libjpeg
