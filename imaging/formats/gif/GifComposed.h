// The GIF frame composer the GDI+ codecs use (see SetGifFrameComposer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/base/Retcode.h"
#include "imaging/pixmap/GdiplusCodecs.h"

namespace glib {

// Every frame of the GIF file `bytes`, composed as LoadGIFImageData composes them, as 32-bit
// 0xAARRGGBB words; OMEM when the frames together exceed `max_pixels`.
ERetcode ComposeGifFrames(const uint8_t* bytes,
                          size_t size,
                          uint64_t max_pixels,
                          std::vector<ComposedFrame>* frames);

}  // namespace glib
