// The image back-end of the processor.
#pragma once

#include "platform/vcl/SysUtils.h"

class GpImage;

namespace sg {

using vcl::String;
class TProcessor;
class TEngineLink;

struct FrameSize {
  double width_mm = 0, height_mm = 0;
};

// The selected frame's size from its pixels and resolution (96 dpi when it has none, the
// horizontal one when only that is known); 210 x 297 when the size cannot be read.
FrameSize ImageFrameSizeMM(GpImage* image);

// Prints every frame of the image as one page of one job on the engine printer, on paper of
// the largest frame's size; false with the reason in the processor's failure text.
bool PrintImageWithGdiPlus(TProcessor& processor, TEngineLink& engine, const String& path);

}  // namespace sg
