#include "imaging/pixmap/Watermark.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/base/HashTable.h"
#include "imaging/base/Progress.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/system/CpuLevel.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/pixmap/FillBitmap.h"
#include "imaging/pixmap/Rotate.h"
#include "imaging/pixmap/Scale.h"
#include "imaging/spool/Pixdata.h"

namespace glib {

namespace {

uint32_t ColorKey(uintptr_t key) {
  return static_cast<uint32_t>(key);
}
int ColorCompare(uintptr_t a, uintptr_t b) {
  return static_cast<int>(static_cast<int64_t>(a) - static_cast<int64_t>(b));
}

}  // namespace

uint32_t CountDistinctColors(const uint32_t* palette, uint32_t count) {
  HashTable table(512, 512, ColorKey, ColorCompare);
  for (uint32_t i = 0; i < count; ++i) {
    table.Insert(palette[i] & 0xFFFFFFu, 0);
  }
  return table.Count();
}

void BlendRgba32Row(uint8_t* s, const uint8_t* l, size_t count) {
  for (size_t i = 0; i < count; ++i, s += 4, l += 4) {
    const int ia = s[3];
    const int la = l[3];
    const int c = la * ia / 255;
    const int d = ia - c;
    const int e = 255 - d;
    for (int k = 0; k < 3; ++k) {
      s[k] = static_cast<uint8_t>((s[k] * d + l[k] * e) / 255);
    }
    s[3] = static_cast<uint8_t>(std::min(ia + la, 255));
  }
}

void BlendRgba32RowSse2(uint8_t* s, const uint8_t* l, size_t count) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128 k255 = _mm_set1_ps(255.0f);
  for (size_t i = 0; i < count; ++i, s += 4, l += 4) {
    const int ia = s[3];
    const int la = l[3];
    const int d = ia - la * ia / 255;
    const int e = 255 - d;
    int32_t sp;
    int32_t lp;
    std::memcpy(&sp, s, 4);
    std::memcpy(&lp, l, 4);
    // Widen the four samples of each pixel to 32-bit lanes and compute in single precision:
    // every product sum is below 2^24, and the division is exact to the truncated integer.
    const __m128 sv =
        _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(sp), zero), zero));
    const __m128 lv =
        _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(lp), zero), zero));
    const __m128 sum = _mm_add_ps(_mm_mul_ps(sv, _mm_set1_ps(static_cast<float>(d))),
                                  _mm_mul_ps(lv, _mm_set1_ps(static_cast<float>(e))));
    const __m128i q = _mm_cvttps_epi32(_mm_div_ps(sum, k255));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(q, zero), zero);
    int32_t out = _mm_cvtsi128_si32(packed);
    std::memcpy(s, &out, 3);
    s[3] = static_cast<uint8_t>(std::min(ia + la, 255));
  }
#else
  BlendRgba32Row(s, l, count);
#endif
}

}  // namespace glib

namespace glib::Pixmap {

namespace {

inline int Blend8(int s, int l, int a) {
  return s + (l - s) * a / 255;
}

void CopyTriples(uint8_t* d, const uint8_t* s, size_t count) {
  const size_t n = count * 3;
  if (UsesSse2Copy(d, s, n)) {
    CopyMemorySSE2(d, s, n);
  } else {
    std::memmove(d, s, n);
  }
}

bool IsSmallIndexed(EFormat f) {
  const uint32_t bits = BitsPerPixel(f);
  return bits <= 8 && (f == EFormat::kGray1 || ColorType(f) == kColorIndexed);
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

Watermark::Watermark(Pixdata* layer_image,
                     int32_t horizontal_align_value,
                     int32_t vertical_align_value,
                     int32_t horizontal_margin_value,
                     int32_t vertical_margin_value,
                     float angle_degrees,
                     bool stretch_flag,
                     bool clip_flag,
                     int32_t mode_value,
                     uint32_t key01,
                     uint32_t key2)
    : Transaction(kKindInPlace),
      layer(layer_image),
      angle(angle_degrees),
      stretch(stretch_flag ? 1 : 0),
      clip_allowed(clip_flag ? 1 : 0),
      horizontal_margin(horizontal_margin_value),
      vertical_margin(vertical_margin_value),
      horizontal_align(horizontal_align_value),
      vertical_align(vertical_align_value),
      mode(mode_value) {
  key.Set(key01, key2);
}

uint32_t Watermark::NearestIndex(uint8_t c0, uint8_t c1, uint8_t c2) const {
  if (palette_size < 2 || palette == nullptr) {
    return 0;
  }
  const uint8_t color[3] = {c0, c1, c2};
  return NearestPaletteIndex(color, palette, palette_size);
}

void Watermark::PreparePalette(const uint32_t* image_palette) {
  const uint32_t bits = BitsPerPixel(image_format);
  palette = image_palette;
  palette_size = bits <= 8 ? 1u << bits : 0;
  if (palette_size != 0 && ColorType(image_format) == kColorGray &&
      (image_palette == nullptr || image_palette[0] == image_palette[palette_size - 1])) {
    // A gray image without a meaningful palette reads as a ramp from black.
    MakeGrayPalette(gray_palette, palette_size, true);
    palette = gray_palette;
  }
  if (palette == nullptr) {
    palette_size = 0;
    return;
  }
  if (mode == 2 && (bits == 4 || bits == 8)) {
    for (uint32_t i = 0; i < palette_size; ++i) {
      const uint32_t e = palette[i];
      remap[i] = static_cast<uint8_t>(NearestIndex(static_cast<uint8_t>(255 - (e & 0xFF)),
                                                   static_cast<uint8_t>(255 - ((e >> 8) & 0xFF)),
                                                   static_cast<uint8_t>(255 - ((e >> 16) & 0xFF))));
    }
    if (CountDistinctColors(palette, palette_size) == 2) {
      // Two colours: every index goes to the last index of the other colour.
      int32_t last_first = -1;
      int32_t last_other = -1;
      for (uint32_t i = 0; i < palette_size; ++i) {
        (palette[i] == palette[0] ? last_first : last_other) = static_cast<int32_t>(i);
      }
      for (uint32_t i = 0; i < palette_size; ++i) {
        const int32_t target = palette[i] == palette[0] ? last_other : last_first;
        if (target >= 0) {
          remap[i] = static_cast<uint8_t>(target);
        }
      }
    }
  }
  if (mode == 4 && bits <= 8) {
    key_index = NearestIndex(K(0), K(1), K(2));
  }
}

void Watermark::BlendRow(EFormat f, uint8_t* s, const uint8_t* l, uint32_t count) const {
  const uint32_t bits = BitsPerPixel(f);
  if (IsSmallIndexed(f)) {
    for (uint32_t i = 0; i < count; ++i, l += 4) {
      const int a = l[3];
      if (a == 255) {
        SetRowPixel(s, bits, i, NearestIndex(l[0], l[1], l[2]));
      } else if (a > 0 && palette_size != 0) {
        const uint32_t p = palette[GetRowIndex(s, bits, i) % palette_size];
        const int p0 = p & 0xFF, p1 = (p >> 8) & 0xFF, p2 = (p >> 16) & 0xFF;
        SetRowPixel(s, bits, i,
                    NearestIndex(static_cast<uint8_t>(Blend8(p0, l[0], a)),
                                 static_cast<uint8_t>(Blend8(p1, l[1], a)),
                                 static_cast<uint8_t>(Blend8(p2, l[2], a))));
      }
    }
    return;
  }
  switch (f) {
    case EFormat::kRgb24:
      for (uint32_t i = 0; i < count; ++i, s += 3, l += 4) {
        const int a = l[3];
        if (a == 255) {
          s[0] = l[0], s[1] = l[1], s[2] = l[2];
        } else if (a > 0) {
          for (int k = 0; k < 3; ++k) {
            s[k] = static_cast<uint8_t>(Blend8(s[k], l[k], a));
          }
        }
      }
      break;
    case EFormat::kRgb48:
      for (uint32_t i = 0; i < count; ++i, s += 6, l += 4) {
        const int64_t a = l[3];
        for (size_t k = 0; k < 3 && a > 0; ++k) {
          const int64_t v = Get16(s + 2 * k);
          const int64_t t = 257 * int64_t{l[k]};
          Put16(s + 2 * k, static_cast<uint32_t>(a == 255 ? t : v + (t - v) * 257 * a / 65535));
        }
      }
      break;
    case EFormat::kCmyk32:
      for (uint32_t i = 0; i < count; ++i, s += 4, l += 4) {
        const int a = l[3];
        if (a == 255) {
          s[0] = l[2], s[1] = l[1], s[2] = l[0], s[3] = 0;
        } else if (a > 0) {
          for (int j = 0; j < 3; ++j) {
            s[j] = static_cast<uint8_t>(Blend8(s[j], l[2 - j], a));
          }
          s[3] = static_cast<uint8_t>(s[3] * a / 255);
        }
      }
      break;
    case EFormat::kRgba32:
      if (SimdLevel() >= kSimdSse2) {
        BlendRgba32RowSse2(s, l, count);
      } else {
        BlendRgba32Row(s, l, count);
      }
      break;
    case EFormat::kRgba64:
      for (uint32_t i = 0; i < count; ++i, s += 8, l += 4) {
        const int64_t la = l[3];
        const int64_t a = Get16(s + 6);
        if (la == 255 || a == 0) {
          for (size_t k = 0; k < 3; ++k) {
            Put16(s + 2 * k, 257u * l[k]);
          }
          Put16(s + 6, static_cast<uint32_t>(257 * la));
        } else {
          const int64_t c = a - a * la / 255;
          const int64_t d = 65535 - c;
          for (size_t k = 0; k < 3; ++k) {
            Put16(s + 2 * k,
                  static_cast<uint32_t>((c * Get16(s + 2 * k) + 257 * int64_t{l[k]} * d) / 65535));
          }
          Put16(s + 6, static_cast<uint32_t>(std::min<int64_t>(a + 257 * la, 65535)));
        }
      }
      break;
    default:
      break;
  }
}

void Watermark::CopyRow(EFormat f, uint8_t* s, const uint8_t* l, uint32_t count) const {
  const uint32_t ls = BitsPerPixel(layer_format) / 8;
  const uint32_t bits = BitsPerPixel(f);
  if (IsSmallIndexed(f)) {
    for (uint32_t i = 0; i < count; ++i, l += ls) {
      SetRowPixel(s, bits, i, NearestIndex(l[0], l[1], l[2]));
    }
    return;
  }
  if (f == EFormat::kRgb24 && ls == 3) {
    CopyTriples(s, l, count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i, l += ls) {
    switch (f) {
      case EFormat::kRgb24:
        s[0] = l[0], s[1] = l[1], s[2] = l[2];
        s += 3;
        break;
      case EFormat::kRgb48:
        for (size_t k = 0; k < 3; ++k) {
          Put16(s + 2 * k, 257u * l[k]);
        }
        s += 6;
        break;
      case EFormat::kCmyk32:
        s[0] = l[2], s[1] = l[1], s[2] = l[0], s[3] = 0;
        s += 4;
        break;
      case EFormat::kRgba32:
        s[0] = l[0], s[1] = l[1], s[2] = l[2], s[3] = 0;
        s += 4;
        break;
      case EFormat::kRgba64:
        for (size_t k = 0; k < 3; ++k) {
          Put16(s + 2 * k, 257u * l[k]);
        }
        Put16(s + 6, 0);
        s += 8;
        break;
      default:
        return;
    }
  }
}

void Watermark::InvertRow(EFormat f, uint8_t* s, const uint8_t* l, uint32_t count) const {
  const uint32_t bits = BitsPerPixel(f);
  for (uint32_t i = 0; i < count; ++i) {
    if (l[i] >= 128) {
      continue;
    }
    if (bits == 1 && (ColorType(f) == kColorGray || ColorType(f) == kColorIndexed)) {
      s[i >> 3] ^= static_cast<uint8_t>(0x80u >> (i & 7));
    } else if (f == EFormat::kGray8) {
      s[i] = static_cast<uint8_t>(~s[i]);
    } else if (f == EFormat::kIndexed8) {
      s[i] = remap[s[i]];
    } else if (f == EFormat::kIndexed4) {
      SetRowPixel(s, 4, i, remap[GetRowIndex(s, 4, i)]);
    } else if (f == EFormat::kRgb24 || f == EFormat::kCmyk32) {
      uint8_t* p = s + size_t{i} * (bits / 8);
      p[0] = static_cast<uint8_t>(~p[0]);
      p[1] = static_cast<uint8_t>(~p[1]);
      p[2] = static_cast<uint8_t>(~p[2]);
    } else {
      return;
    }
  }
}

void Watermark::KeyInvertRow(EFormat f, uint8_t* s, const uint8_t* l, uint32_t count) const {
  if (f != EFormat::kRgb24) {
    return;
  }
  const uint8_t k0 = K(0), k1 = K(1), k2 = K(2);
  const bool alpha = HasAlpha(layer_format);
  const uint32_t ls = alpha ? 4 : 3;
  for (uint32_t i = 0; i < count; ++i, s += 3, l += ls) {
    const bool image_is_key = s[0] == k0 && s[1] == k1 && s[2] == k2;
    if (!alpha) {
      if (image_is_key) {
        s[0] = l[0], s[1] = l[1], s[2] = l[2];
      } else if (!(l[0] == k0 && l[1] == k1 && l[2] == k2)) {
        s[0] = static_cast<uint8_t>(~l[0]);
        s[1] = static_cast<uint8_t>(~l[1]);
        s[2] = static_cast<uint8_t>(~l[2]);
      }
      continue;
    }
    const int a = l[3];
    if (image_is_key) {
      for (int k = 0; k < 3 && a > 0; ++k) {
        s[k] = a == 255 ? l[k] : static_cast<uint8_t>(Blend8(s[k], l[k], a));
      }
    } else if (a > 0) {
      const uint8_t keys[3] = {k0, k1, k2};
      for (int k = 0; k < 3; ++k) {
        s[k] = static_cast<uint8_t>(255 - Blend8(keys[k], l[k], a));
      }
    }
  }
}

void Watermark::KeyReplaceRow(EFormat f, uint8_t* s, const uint8_t* l, uint32_t count) const {
  const uint8_t k0 = K(0), k1 = K(1), k2 = K(2);
  const bool alpha = HasAlpha(layer_format);
  const uint32_t ls = alpha ? 4 : 3;
  const uint32_t bits = BitsPerPixel(f);
  for (uint32_t i = 0; i < count; ++i, l += ls) {
    const int a = alpha ? l[3] : 255;
    if (IsSmallIndexed(f)) {
      const uint32_t index = GetRowIndex(s, bits, i);
      if (index != key_index) {
        continue;
      }
      if (a == 255) {
        SetRowPixel(s, bits, i, NearestIndex(l[0], l[1], l[2]));
      } else if (a > 0 && palette_size != 0) {
        const uint32_t p = palette[index % palette_size];
        SetRowPixel(s, bits, i,
                    NearestIndex(static_cast<uint8_t>(Blend8(p & 0xFF, l[0], a)),
                                 static_cast<uint8_t>(Blend8((p >> 8) & 0xFF, l[1], a)),
                                 static_cast<uint8_t>(Blend8((p >> 16) & 0xFF, l[2], a))));
      }
    } else if (f == EFormat::kRgb24) {
      uint8_t* p = s + 3 * size_t{i};
      if (p[0] == k0 && p[1] == k1 && p[2] == k2) {
        for (int k = 0; k < 3; ++k) {
          p[k] = a == 255 ? l[k] : static_cast<uint8_t>(Blend8(p[k], l[k], a));
        }
      }
    } else if (f == EFormat::kCmyk32) {
      uint8_t* p = s + 4 * size_t{i};
      if (p[0] == k2 && p[1] == k1 && p[2] == k0 && p[3] == 0) {
        const uint8_t px[4] = {l[0], l[1], l[2], static_cast<uint8_t>(a)};
        BlendRow(f, p, px, 1);
      }
    } else {
      return;
    }
  }
}

void Watermark::ApplyRow(uint8_t* s, const uint8_t* l, uint32_t count) const {
  switch (mode) {
    case 0:
      BlendRow(image_format, s, l, count);
      break;
    case 1:
      CopyRow(image_format, s, l, count);
      break;
    case 2:
      InvertRow(image_format, s, l, count);
      break;
    case 3:
      KeyInvertRow(image_format, s, l, count);
      break;
    case 4:
      KeyReplaceRow(image_format, s, l, count);
      break;
    default:
      break;
  }
}

ERetcode Watermark::Run(Pixdata* image, Pixdata* previous) {
  if (image == nullptr || image->IsEmpty() || layer == nullptr || layer->IsEmpty()) {
    return kIDMI;
  }
  if (DataType(image->format) == kDataFloat) {
    return kUNSF;
  }
  const int64_t W = image->width;
  const int64_t H = image->height;
  const int64_t hm = horizontal_margin;
  const int64_t vm = vertical_margin;
  if (hm < 0 || vm < 0 || 2 * hm >= W || 2 * vm >= H) {
    return kBADA;
  }

  // Placement, once.
  if (x == -1) {
    if (angle != 0.0f) {
      // Rotate takes red, green, blue; the key is in the pixel's byte order.
      Rotate rotate(angle, true, Color48{{key.c[2], key.c[1], key.c[0]}});
      rotate.SetProgress(progress, progress_user);
      TSL_RETURN_IF_ERROR(rotate.Run(layer, nullptr));
    }
    if (stretch != 0) {
      Scale scale(static_cast<int32_t>(W - 2 * hm), static_cast<int32_t>(H - 2 * vm), 1, true);
      scale.SetProgress(progress, progress_user);
      TSL_RETURN_IF_ERROR(scale.Run(layer, nullptr));
      x = static_cast<int32_t>(hm);
      y = static_cast<int32_t>(vm);
    } else {
      const auto place = [this](int64_t size, int64_t layer_size, int64_t margin, int32_t align,
                                int32_t* pos, int32_t* cut) -> bool {
        int64_t p = align == -1  ? margin
                    : align == 1 ? size - layer_size - margin
                                 : (size - layer_size) / 2;
        if (p < margin) {
          if (clip_allowed == 0) {
            return false;
          }
          *cut = static_cast<int32_t>(margin - p);
          p = margin;
        }
        *pos = static_cast<int32_t>(p);
        return true;
      };
      int32_t px = 0;
      if (!place(W, layer->width, hm, horizontal_align, &px, &left_cut) ||
          !place(H, layer->height, vm, vertical_align, &y, &top_cut)) {
        return kBADA;
      }
      x = px;
    }
  }
  if (x >= W - hm || y >= H - vm) {
    return kBADA;
  }

  // Working formats.
  if (mode == 0 && !HasAlpha(layer->format)) {
    mode = 1;
  }
  switch (mode) {
    case 0:
      layer_format = EFormat::kRgba32;
      break;
    case 2:
      layer_format = EFormat::kGray8;
      break;
    case 3:
    case 4:
      layer_format = HasAlpha(layer->format) ? EFormat::kRgba32 : EFormat::kRgb24;
      break;
    default:
      layer_format = EFormat::kRgb24;
      break;
  }
  if (keep_format != 0) {
    image_format = image->format;
  } else {
    image_format =
        BitsPerPixel(image->format) > BitsPerPixel(layer_format) ? image->format : layer_format;
    if (mode == 0 && HasAlpha(image->format)) {
      image_format = image->format == EFormat::kRgba64 ? EFormat::kRgba64 : EFormat::kRgba32;
    }
  }

  // The visible part.
  const int64_t lw = layer->width;
  const int64_t lh = layer->height;
  if ((x + lw - 1 >= W - hm || y + lh - 1 >= H - vm) && clip_allowed == 0) {
    return kBADA;
  }
  const uint32_t wbits = BitsPerPixel(image_format);
  const uint64_t x_offset = (static_cast<uint64_t>(x) * wbits + 7) / 8;
  const int64_t first_pixel = static_cast<int64_t>(x_offset * 8 / std::max(wbits, 1u));
  const int64_t visible_width = std::min({lw - left_cut, W - hm - x, W - first_pixel});
  const int64_t last_row = std::min(y + lh - top_cut - 1, H - vm - 1);
  if (visible_width <= 0 || last_row < y) {
    return kRCOK;
  }

  PreparePalette(image->palette);

  // Layer rows: converted whole, then taken from the left cut on.
  const uint64_t layer_row_bytes = layer->PackedRowBytes();
  const uint32_t lbytes = BitsPerPixel(layer_format) / 8;
  PixelConverter layer_converter;
  if (layer->format != layer_format &&
      !layer_converter
           .Setup(nullptr, static_cast<uint32_t>(lw), 1, 0, layer->format, layer->palette,
                  layer_format, 0, layer_format == EFormat::kGray8)
           .ok()) {
    return kBADA;
  }
  const uint64_t work_row_bytes = RowBytes64(static_cast<uint64_t>(W), wbits, false);
  const uint64_t image_row_bytes = image->PackedRowBytes();
  const uint64_t layer_work_bytes = static_cast<uint64_t>(lw) * lbytes;
  const bool copy_form = output != nullptr || previous != nullptr || image_format != image->format;

  const uint64_t total = image_row_bytes + layer_row_bytes + work_row_bytes + layer_work_bytes;
  if (total > (uint64_t{1} << 32)) {
    return kOMEM;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[total + 16]);
  if (buffer == nullptr) {
    return kOMEM;
  }
  uint8_t* image_row = buffer.get();
  uint8_t* layer_row = image_row + image_row_bytes;
  uint8_t* work_row = layer_row + layer_row_bytes;
  uint8_t* work_layer = work_row + work_row_bytes;
  const uint8_t* layer_pixels = work_layer + static_cast<uint64_t>(left_cut) * lbytes;
  VStream& layer_in = layer->spool.stream();

  const auto next_layer_row = [&]() -> bool {
    if (layer_in.Read(layer_row, 1, layer_row_bytes) != layer_row_bytes) {
      return false;
    }
    if (layer->format == layer_format) {
      std::memcpy(work_layer, layer_row, layer_work_bytes);
    } else {
      layer_converter.Convert(layer_row, work_layer);
    }
    return true;
  };

  if (!layer_in.SetPos(static_cast<uint64_t>(top_cut) * layer_row_bytes)) {
    return kRERR;
  }
  VStream& in = image->spool.stream();

  if (!copy_form) {
    const uint64_t span = (static_cast<uint64_t>(visible_width) * wbits + 7) / 8;
    const uint64_t rows = static_cast<uint64_t>(last_row - y + 1);
    ProgressCounter counter(static_cast<uint32_t>(W), static_cast<uint32_t>(rows), progress,
                            progress_user, "watermark...");
    for (uint64_t i = 0; i < rows; ++i) {
      if (!counter.Step(static_cast<uint32_t>(i + 1))) {
        return kUSRA;
      }
      const uint64_t at = (static_cast<uint64_t>(y) + i) * image_row_bytes + x_offset;
      if (!next_layer_row()) {
        return kRERR;
      }
      if (!in.SetPos(at) || in.Read(work_row, 1, span) != span) {
        return kRERR;
      }
      ApplyRow(work_row, layer_pixels, static_cast<uint32_t>(visible_width));
      if (!in.SetPos(at) || in.Write(work_row, 1, span) != span) {
        return kWERR;
      }
    }
    return in.Flush() == 0 ? kRCOK : kWERR;
  }

  PixelConverter image_converter;
  if (image_format != image->format) {
    if (BitsPerPixel(image->format) == 1 && keep_format != 0) {
      image_converter.min_is_black = image->palette[0] < image->palette[1];
    }
    if (!image_converter
             .Setup(nullptr, static_cast<uint32_t>(W), 1, 0, image->format, image->palette,
                    image_format, 0, false)
             .ok()) {
      return kBADA;
    }
  }
  Pixdata result;
  result.CoreBitmap::Assign(*image);
  result.format = image_format;
  result.bytes_per_line = 0;
  result.spool.SetFolder(image->spool.folder().c_str());
  result.spool.SetProgress(progress, progress_user);
  TSL_RETURN_IF_ERROR(result.spool.Create(work_row_bytes * static_cast<uint64_t>(H)));
  VStream& out = result.spool.stream();
  if (!in.SetPos(0) || !out.SetPos(0)) {
    return kRERR;
  }
  ProgressCounter counter(static_cast<uint32_t>(W), static_cast<uint32_t>(H), progress,
                          progress_user, "watermark...");
  for (int64_t r = 0; r < H; ++r) {
    if (!counter.Step(static_cast<uint32_t>(r + 1))) {
      return kUSRA;
    }
    if (in.Read(image_row, 1, image_row_bytes) != image_row_bytes) {
      return kRERR;
    }
    if (image_format == image->format) {
      std::memcpy(work_row, image_row, work_row_bytes);
    } else {
      image_converter.Convert(image_row, work_row);
    }
    if (r >= y && r <= last_row) {
      if (!next_layer_row()) {
        return kRERR;
      }
      ApplyRow(work_row + x_offset, layer_pixels, static_cast<uint32_t>(visible_width));
    }
    if (out.Write(work_row, 1, work_row_bytes) != work_row_bytes) {
      return kWERR;
    }
  }
  if (out.Flush() != 0) {
    return kWERR;
  }
  DeliverResult(*this, image, previous, result);
  return kRCOK;
}

}  // namespace glib::Pixmap
