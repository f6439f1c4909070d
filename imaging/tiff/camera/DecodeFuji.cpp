// The Fujifilm converter: SuperCCD sensors are unpacked into a 45-degree turned buffer,
// developed there and turned back upright; the FinePix S5100 and S5500 store plain rows.
#include <cstring>

#include "imaging/tiff/camera/CameraMatrices.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/FujiSuperCcd.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeFujiRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  if (CameraThumbnailRequested() || model <= 0)
    return CameraUnsupported();
  const IFDItem* item = FindItem(0, 0);
  if (item == nullptr || item->type != 7 || item->count != sizeof(FujiRecord) ||
      item->values == nullptr)
    return kBADI;
  FujiRecord record;
  std::memcpy(&record, item->values, sizeof(record));
  const bool plain = model == 0x507 || model == 0x509;
  const int fw = plain ? 0 : static_cast<int>(record.super_ccd_width);
  if (record.width == 0 || record.height == 0 || record.width > 0x7FFF || record.height > 0x7FFF ||
      fw < 0 || fw > static_cast<int>(record.height))
    return kBADI;
  CameraRawJob job;
  uint32_t filters = plain ? 0x94949494u : 0x49494949u;
  MarkSecondGreen(&filters, 3);
  job.context.filters = filters;
  FujiPlacement placement{fw, record.layout != 0};
  job.context.maker = &placement;
  job.context.unpack = fw != 0 ? UnpackFujiSuperCcd : UnpackB16;
  job.raw_width = static_cast<int>(record.width);
  job.raw_height = static_cast<int>(record.height);
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = model == 0x500 ? 12 : 14;
  job.black = model == 0x500 ? 128 : 0;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  truncated = 0;
  CameraMatrixFromTable(job, kMakerFujifilm, model);
  // The camera's own balance, unless the caller asked for the matrix's daylight balance (a
  // model without a matrix row has none and keeps the camera's in every mode).
  int count = 0;
  const bool has_row = FindCameraMatrix(kMakerFujifilm, model, &count) != nullptr;
  if ((rawWhiteBalance != 0 || !has_row) && record.white_balance[0] > 0)
    std::memcpy(job.multipliers, record.white_balance, sizeof(job.multipliers));
  if (fw == 0)
    return CameraDevelop(job, bitmap);

  RawDeveloper developer(progress_, progress_user_);
  TSL_RETURN_IF_ERROR(CameraDevelopRaw(job, developer));
  int out_width = 0, out_height = 0;
  FujiRotatedSize(fw, job.raw.height(), &out_width, &out_height);
  CameraRawJob upright;
  TSL_RETURN_IF_ERROR(upright.raw.Allocate(out_width, out_height));
  if (!FujiRotate(job.raw.data(), job.raw.width(), job.raw.height(), fw, job.colors,
                  upright.raw.data(), out_width, out_height))
    return kBADI;
  job.raw.Free();
  // The upright buffer is developed already: the second pass only writes it out.
  upright.format = job.format;
  upright.bits = 16;
  upright.colors = job.colors;
  upright.linear = 1;
  upright.color = job.color;
  upright.context.filters = job.context.filters;
  const CameraRawSeam seam = rawSeam;
  rawSeam = nullptr;
  const ERetcode rc = CameraDevelop(upright, bitmap);
  rawSeam = seam;
  return rc;
}

}  // namespace glib::Libtiff
