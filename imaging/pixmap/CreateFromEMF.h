// glib::Pixmap::CreateFromEMF renders a GDI+ metafile into the image as 32-bit RGBA rows over
// a background colour, and GdiPlusInit starts and stops GDI+ for the program.
#pragma once

#include <cstdint>

#include "imaging/base/Color.h"
#include "imaging/pixmap/Transaction.h"

class GpMetafile;

namespace glib {

// Starts GDI+ on Startup and shuts it down on destruction; the program keeps one for its
// lifetime and calls Startup explicitly at start-up.
class GdiPlusInit {
 public:
  GdiPlusInit() = default;
  GdiPlusInit(const GdiPlusInit&) = delete;
  GdiPlusInit& operator=(const GdiPlusInit&) = delete;
  virtual ~GdiPlusInit();
  // True when GDI+ runs (started now or before).
  bool Startup();
  bool started() const { return started_ != 0; }

 private:
  uint8_t started_ = 0;
  uintptr_t token_ = 0;
};

}  // namespace glib

namespace glib::Pixmap {

class CreateFromEMF : public Transaction {
 public:
  // A negative width or height is taken from the metafile's frame at the resolution (96 for 0).
  // background: channels in the order of the pixel's bytes (blue, green, red).
  CreateFromEMF(GpMetafile* metafile,
                int32_t width,
                int32_t height,
                float x_resolution,
                float y_resolution,
                Color48 background);
  // RCOK; BADA for a size of 0 or too large; IERR when GDI+ fails (its status in status);
  // OMEM; USRA; the spool file's codes. Metafiles of more than 1024 rows are drawn row by row
  // with progress "create...".
  ERetcode Run(Pixdata* image, Pixdata* previous) override;

  GpMetafile* metafile;
  int32_t status = 0;
  int32_t width;
  int32_t height;
  Color48 background;
  float x_resolution;
  float y_resolution;
};

}  // namespace glib::Pixmap
