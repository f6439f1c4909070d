// The Mamiya converter: packed 12-bit samples.
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeMamiyaRaw(MemoryBitmap* bitmap) {
  // A model number of zero or less is turned down before anything is loaded.
  if (CameraThumbnailRequested() || cameraModel <= 0)
    return CameraUnsupported();
  CameraRawJob job;
  // The constant is the fallback pattern; job.colors is passed along so that the call can set it
  // too.
  job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
  job.context.unpack = UnpackP12;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 12;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  CameraMatrixFromTable(job, kMakerMamiya, cameraModel);
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
