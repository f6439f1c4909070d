// The GDI+ codec provider of the imaging library: GDI+ images are decoded and encoded through
// the format registry, so the formats bound at start-up serve them. GdiPlusInit installs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/base/Retcode.h"

namespace glib {

// Installs the provider (idempotent).
void InstallGdiplusCodecs();

// One frame of a file whose frames are composed onto a canvas, as 32-bit words 0xAARRGGBB.
struct ComposedFrame {
  int32_t width = 0;
  int32_t height = 0;
  float x_dpi = 96.0f;
  float y_dpi = 96.0f;
  std::vector<uint32_t> argb;
};
// Every frame of the file `bytes` composed as the image tools compose them, all frames
// together within `max_pixels`.
using FrameComposer = ERetcode (*)(const uint8_t* bytes,
                                   size_t size,
                                   uint64_t max_pixels,
                                   std::vector<ComposedFrame>* frames);
// The composer of GIF frames, which the formats library installs when it binds its formats;
// without one a GIF file's frames are given as they are stored.
void SetGifFrameComposer(FrameComposer composer);

}  // namespace glib
