// The Samsung converter: packed 12-bit samples, black from the maker note.
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeSamsungRaw(MemoryBitmap* bitmap) {
  if (CameraThumbnailRequested() || cameraModel <= 0)
    return CameraUnsupported();
  CameraRawJob job;
  job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
  job.context.unpack = UnpackP12;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 12;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  CameraMatrixFromTable(job, kMakerSamsung, cameraModel);
  bool nikon_style = false;
  const int32_t note = FindMakerNoteDirectory(&nikon_style);
  const IFDItem* black = note >= 0 ? FindItem(note, 0x200) : nullptr;
  // Type 3 is TIFF's 16-bit SHORT. With fewer than four values, another type or no maker note,
  // job.black keeps the value it had after loading.
  if (black != nullptr && black->type == 3 && black->count >= 4) {
    uint64_t sum = 0;
    for (int i = 0; i < 4; ++i)
      sum += black->GetUInt(i);
    // One level serves all four values, as their mean rounded down: 128, 130, 127 and 129 sum to
    // 514 and give 128.
    job.black = static_cast<int>(sum / 4);
  }
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
