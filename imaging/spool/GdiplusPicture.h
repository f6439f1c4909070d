// glib::GdiplusPicture: a GDI+ image held by an in-memory image in place of pixels (its
// `picture`), drawn through GDI+ by MemoryBitmap::Draw.
#pragma once

#include <cstdint>

#include "imaging/spool/CoreBitmap.h"

class GpImage;

namespace glib {

class GdiplusPicture : public MemoryBitmap::Extra {
 public:
  // Takes over the image.
  explicit GdiplusPicture(GpImage* image) : image(image) {}
  ~GdiplusPicture() override;
  GdiplusPicture(const GdiplusPicture&) = delete;
  GdiplusPicture& operator=(const GdiplusPicture&) = delete;

  GpImage* image;
  // The status of the last failed GDI+ query.
  int32_t status = 0;
};

}  // namespace glib
