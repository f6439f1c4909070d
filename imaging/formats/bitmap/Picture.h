// A picture that a glib::MemoryBitmap holds in place of pixels (its `picture` member): a GDI+
// image, vector or raster, drawn at the size and resolution asked for when pixels are needed.
#pragma once

#include <cstdint>

#include "imaging/spool/CoreBitmap.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace glib {

class Picture : public MemoryBitmap::Extra {
 public:
  // Takes the image; it is disposed with the picture.
  explicit Picture(GpImage* image) : image(image) {}
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() override;

  GpImage* image = nullptr;
  // The last GDI+ failure met while drawing or measuring the picture.
  GpStatus status = Ok;
};

// Draws the picture into new page memory of width x height RGBA_32 pixels over background
// (0x00RRGGBB in the pixels' byte order; alpha 0). A negative width or height is taken from
// the metafile header at second_dpi (width) and first_dpi (height), 96 when 0, and written
// back; a size from the header that is negative, not a number or beyond int32 fails with
// InvalidParameter or ValueOverflow. Null on failure (the GDI+ status is kept in the picture)
// or above 32-bit sizes.
uint8_t* RenderPicture(Picture* picture,
                       float first_dpi,
                       float second_dpi,
                       int32_t* width,
                       int32_t* height,
                       uint32_t background);

}  // namespace glib
