// The Panasonic converter: 16-bit samples of which the top-left output part is kept, with the
// as-shot balance from the camera's items.
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/MakerBalance.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodePanasonicRaw(MemoryBitmap* bitmap) {
  if (CameraThumbnailRequested() || cameraModel <= 0)
    return CameraUnsupported();
  CameraRawJob job;
  job.context.filters = 0xB4B4B4B4;
  job.context.unpack = UnpackB16;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 16;
  // The sensor rows are a little larger than the picture: items 7 and 6 give its size when both
  // lie 1 to 63 below the stored size.
  const int64_t out_width = static_cast<int64_t>(GetItemU64Or(0, 7, 0, 0));
  const int64_t out_height = static_cast<int64_t>(GetItemU64Or(0, 6, 0, 0));
  const int64_t dw = int64_t{tags.image_width} - out_width;
  const int64_t dh = int64_t{tags.image_length} - out_height;
  const bool crop = dw >= 1 && dw <= 63 && dh >= 1 && dh <= 63;
  if (crop) {
    job.raw_width = static_cast<int>(out_width);
    job.raw_height = static_cast<int>(out_height);
  }
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  if (crop) {
    tags.image_width = job.raw_width;
    tags.image_length = job.raw_height;
  }
  CameraMatrixFromTable(job, kMakerPanasonic, cameraModel);
  if (rawWhiteBalance == 1) {
    (void)PanasonicWhiteBalance(FindItem(0, 36), FindItem(0, 37), FindItem(0, 38), FindItem(0, 39),
                                job.multipliers);
  }
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
