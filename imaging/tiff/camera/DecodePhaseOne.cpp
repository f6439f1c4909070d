// The Phase One converter: plain or compressed rows cut by the record's margins, developed
// with the record's multipliers and colour matrix.
#include <cstring>

#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/UnpackEntropy.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodePhaseOneRaw(MemoryBitmap* bitmap) {
  if (CameraThumbnailRequested() || cameraModel <= 0)
    return CameraUnsupported();
  const IFDItem* item = FindItem(0, 1);
  if (item == nullptr || item->type != 7 || item->count != sizeof(PhaseOneRecord) ||
      item->values == nullptr)
    return kBADI;
  PhaseOneRecord record;
  std::memcpy(&record, item->values, sizeof(record));
  // The image is the record's width x height from the margins on; sizes that do not fit the
  // raw rows cannot be trusted.
  if (record.width == 0 || record.height == 0 || record.width > record.raw_width ||
      record.height > record.raw_height || record.left_margin > record.raw_width - record.width ||
      record.top_margin > record.raw_height - record.height) {
    Message("phase one image %ux%u at %u,%u does not fit the raw %ux%u", record.width,
            record.height, record.left_margin, record.top_margin, record.raw_width,
            record.raw_height);
    return kBADI;
  }
  CameraRawJob job;
  uint32_t filters = 0x94949494;
  MarkSecondGreen(&filters, 3);
  job.context.filters = filters;
  job.context.unpack = record.format <= 2 ? UnpackPhaseOnePlain : UnpackPhaseOneCompressed;
  job.context.left_margin = static_cast<int>(record.left_margin);
  job.context.top_margin = static_cast<int>(record.top_margin);
  job.raw_width = static_cast<int>(record.width);
  job.raw_height = static_cast<int>(record.height);
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 16;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  truncated = 0;  // compressed rows are shorter than their strips
  if (record.white_balance[0] > 0) {
    std::memcpy(job.multipliers, record.white_balance, sizeof(job.multipliers));
  }
  job.color = CameraColor{};
  bool matrix = false;
  for (float v : record.matrix)
    matrix = matrix || v != 0;
  // A file without the matrix entry keeps the identity (all zeros would develop to black).
  if (matrix) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        job.color.rgbCam[i][j] = record.matrix[i * 3 + j];
  }
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
