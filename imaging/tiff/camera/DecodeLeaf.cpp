// The Leaf converter: 16-bit samples, with the CFA orientation and the neutrals of the back's
// own packets.
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/MakerBalance.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode Reader::DecodeLeafRaw(MemoryBitmap* bitmap) {
  if (cameraMaker != kMakerLeaf || CameraThumbnailRequested())
    return CameraUnsupported();
  const IFDItem* packets = FindItem(0, 34310);
  if (packets == nullptr)
    return kBADI;
  LeafPackets found;
  VStream* file = stream();
  const uint64_t size = file->GetSize();
  const uint64_t saved = file->Tell();
  if (base() <= size && packets->value < size - base())
    ParseLeafPackets(file, base() + packets->value, size, big_endian(), &found);
  file->SetPos(saved);
  CameraRawJob job;
  // Without a planes or rotation packet (or with a rotation outside 0-359) the common
  // orientation applies; a multi-plane back is developed with its second green apart.
  uint32_t filters = found.filters == 0 ? 0x94949494u : found.filters;
  if (filters == 0xFFFFFFFFu)
    filters = 0xB4B4B4B4u;
  MarkSecondGreen(&filters, 3);
  job.context.filters = filters;
  job.context.unpack = UnpackB16;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 16;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  job.color = CameraColor{};
  for (int c = 0; c < 4; ++c)
    job.multipliers[c] = found.multipliers[c];
  if (found.neutrals)
    NormalizeMultipliers(job.multipliers, 3);
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
