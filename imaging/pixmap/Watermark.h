// glib::Pixmap::Watermark: places a layer image (a rendered text or a picture) on an image and
// combines the two row by row in one of five modes. The layer is rotated and optionally
// stretched, positioned by alignment and margins and clipped; image and layer rows are
// converted to working formats and handed to the mode's row kernel.
//
// Modes: 0 alpha blend (a layer without alpha falls back to 1), 1 replace, 2 invert where the
// gray layer value is below 128, 3 key-colour invert, 4 key-colour replace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Color.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/pixmap/Transaction.h"

namespace glib {

// The number of distinct (byte 0, byte 1, byte 2) triples among count 32-bit entries.
uint32_t CountDistinctColors(const uint32_t* palette, uint32_t count);

// The RGBA 8-bit blend of a layer row over an image row, in place: c = la x ia / 255,
// d = ia - c, e = 255 - d, s = (s x d + l x e) / 255, alpha = min(ia + la, 255).
void BlendRgba32Row(uint8_t* image, const uint8_t* layer, size_t count);
// The same values computed four samples at a time with SSE2 (the integer form where SSE2 is
// not compiled in).
void BlendRgba32RowSse2(uint8_t* image, const uint8_t* layer, size_t count);

}  // namespace glib

namespace glib::Pixmap {

class Watermark : public Transaction {
 public:
  // key01: the key colour's samples 0 (low half) and 1; key2: sample 2. Samples are in the
  // order of the pixel's bytes; their high bytes are the 8-bit key, the whole value is the
  // rotation's fill colour.
  Watermark(Pixdata* layer,
            int32_t horizontal_align,
            int32_t vertical_align,
            int32_t horizontal_margin,
            int32_t vertical_margin,
            float angle,
            bool stretch,
            bool clip_allowed,
            int32_t mode,
            uint32_t key01,
            uint32_t key2);

  // RCOK; IDMI for an empty image or layer; UNSF for float samples; BADA for margins that
  // leave no room, a layer outside the margins or not fitting without clipping, or formats
  // the converters do not take; the rotate or scale operation's code; OMEM; USRA; the spool
  // file's codes. The copy form leaves the image unchanged on failure.
  ERetcode Run(Pixdata* image, Pixdata* previous) override;

  // Row kernels: image row (from the layer's first pixel) in image_format, layer row in
  // layer_format, count pixels.
  void BlendRow(EFormat image_format, uint8_t* image, const uint8_t* layer, uint32_t count) const;
  void CopyRow(EFormat image_format, uint8_t* image, const uint8_t* layer, uint32_t count) const;
  void InvertRow(EFormat image_format, uint8_t* image, const uint8_t* layer, uint32_t count) const;
  void KeyInvertRow(EFormat image_format,
                    uint8_t* image,
                    const uint8_t* layer,
                    uint32_t count) const;
  void KeyReplaceRow(EFormat image_format,
                     uint8_t* image,
                     const uint8_t* layer,
                     uint32_t count) const;
  // Dispatches on mode.
  void ApplyRow(uint8_t* image, const uint8_t* layer, uint32_t count) const;
  uint32_t NearestIndex(uint8_t c0, uint8_t c1, uint8_t c2) const;
  // Sets the palette, its size (2 to the bits of image_format) and, per mode, the remap table
  // or the key index.
  void PreparePalette(const uint32_t* image_palette);

  Pixdata* layer;
  EFormat image_format = EFormat::kUnknown;
  EFormat layer_format = EFormat::kUnknown;
  float angle;
  uint8_t stretch;
  uint8_t clip_allowed;
  int32_t x = -1;
  int32_t y = 0;
  int32_t horizontal_margin;
  int32_t vertical_margin;
  int32_t left_cut = 0;
  int32_t top_cut = 0;
  int32_t horizontal_align;
  int32_t vertical_align;
  uint8_t keep_format = 0;
  int32_t mode;
  Color48 key;
  const uint32_t* palette = nullptr;
  uint32_t palette_size = 0;
  uint32_t key_index = 0;
  uint8_t remap[256] = {};
  // A gray ramp standing in for the palette of gray images without one.
  uint32_t gray_palette[256] = {};

 private:
  // 8-bit key samples.
  uint8_t K(int k) const { return static_cast<uint8_t>(key.c[k] >> 8); }
};

}  // namespace glib::Pixmap
