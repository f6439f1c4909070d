// Copies the JPEG save options of the image front ends into a Saver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/base/PixelFormat.h"
#include "imaging/jpeg/Saver.h"

namespace glib::Libjpeg {

// The JPEG saver's own options record. glib::JPGSave (imaging/options) now carries the same
// settings; ApplySaveOptions should take that record and this one go.
struct JpegSaveOptions {
  EFormat target = EFormat::kYCbCr24;
  bool gray = false;
  bool comment = true;
  const uint8_t* exif = nullptr;
  size_t exif_length = 0;
  const uint8_t* iptc = nullptr;
  size_t iptc_length = 0;
  std::vector<ScanDesc> scans;
  int frame_kind = kFrameBaseline;
  uint32_t sampling = 0x11111111;  // component 0 in the high byte
  int quality = 75;
  int restart_interval = 0;
  int predictor = 1;
  int point_transform = 0;
  bool optimize = false;
  bool interleave = true;
};

// Sets the saver's settings and segments from the options; x and y density are the image
// resolution rounded to whole dots per inch. A thumbnail, when wanted, is added by the
// caller with WriteJFIF.
void ApplySaveOptions(const JpegSaveOptions& options, double x_dpi, double y_dpi, Saver* saver);

}  // namespace glib::Libjpeg
