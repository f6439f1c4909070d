// The block writers of the GIF writer and the pixmap saver of the format registry.
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace glib {

struct PixmapSaveContext;

inline constexpr const char kGifProducerText[] = "Created by Norvane Lumicraft";

// "GIF89a", the logical size, flags, background 0 and aspect 0.
bool WriteGifHeader(VStream* out, uint32_t width, uint32_t height, uint8_t flags);
// The producer comment extension.
bool WriteGifComment(VStream* out);
// The looping application extension (loop count 0: for ever).
bool WriteGifLoop(VStream* out);
// A graphic control extension.
bool WriteGifControl(VStream* out, uint8_t flags, uint32_t delay_hundredths, uint8_t index);
// An image descriptor.
bool WriteGifDescriptor(VStream* out,
                        uint32_t left,
                        uint32_t top,
                        uint32_t width,
                        uint32_t height,
                        uint8_t flags);
// 2^exponent entries of a 0xAARRGGBB table as red, green, blue triplets.
bool WriteGifColorTable(VStream* out, const uint32_t* table, uint32_t exponent);
// The minimum code size byte for a table exponent (2 when the exponent is 1).
inline uint32_t GifMinCodeSize(uint32_t exponent) {
  return exponent < 2 ? 2 : exponent;
}

// Prepares an append at `start`: checks the header ("BADI"), widens the logical screen to
// width x height where it is smaller, and leaves the stream on the trailer (or at the end).
ERetcode PrepareGifAppend(VStream* out, uint64_t start, uint32_t width, uint32_t height);

ERetcode SaveGIFPixmapData(PixmapSaveContext* ctx);

}  // namespace glib
