// The Minolta converter: 16-bit (DiMAGE 5, 7) or packed 12-bit samples after the file's block
// list, white balance from its "WBG" block.
#include <algorithm>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/jpeg/Loader.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/MakerBalance.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

// The block list: from byte 8 of the file up to the raw data (the 32-bit value at byte 4, plus
// 8). Real lists are a few kilobytes; a claimed size beyond the file is cut to it.
std::vector<uint8_t> ReadBlockList(VStream* file, bool big_endian) {
  constexpr uint64_t kMaxList = uint64_t{16} << 20;
  std::vector<uint8_t> list;
  uint8_t head[8];
  const uint64_t saved = file->Tell();
  const uint64_t size = file->GetSize();
  if (size >= 8 && file->SetPos(0) && file->Read(head, 1, 8) == 8) {
    const uint32_t start =
        big_endian
            ? uint32_t{head[4]} << 24 | uint32_t{head[5]} << 16 | uint32_t{head[6]} << 8 | head[7]
            : uint32_t{head[7]} << 24 | uint32_t{head[6]} << 16 | uint32_t{head[5]} << 8 | head[4];
    uint64_t n = start;
    if (n > size - 8)
      n = size - 8;
    if (n > kMaxList)
      n = kMaxList;
    list.resize(static_cast<size_t>(n));
    if (n > 0 && (!file->SetPos(8) || file->Read(list.data(), 1, list.size()) != list.size()))
      list.clear();
  }
  file->SetPos(saved);
  return list;
}

// The preview the camera set-up made of the maker note's thumbnail: its stored first byte is
// not the JPEG marker byte, so the strip is read, given its 0xFF back and decoded as JPEG.
ERetcode DecodeMinoltaThumbnail(Reader& reader, MemoryBitmap* bitmap) {
  const int32_t dir = static_cast<int32_t>(reader.current());
  const uint64_t offset = reader.GetItemU64Or(dir, 273, 0, 0);
  uint64_t count = reader.GetItemU64Or(dir, 279, 0, 0);
  VStream* file = reader.stream();
  const uint64_t size = file->GetSize();
  if (reader.base() > size || offset >= size - reader.base() || count < 2)
    return kBADI;
  count = std::min(count, size - reader.base() - offset);
  if (!WithinDecoderLimit(count))
    return kOMEM;
  std::vector<uint8_t> data(static_cast<size_t>(count));
  const uint64_t saved = file->Tell();
  const bool read = file->SetPos(reader.base() + offset) &&
                    file->Read(data.data(), 1, data.size()) == data.size();
  file->SetPos(saved);
  if (!read)
    return kBADI;
  data[0] = 0xFF;
  VMemStream memory(data.data(), data.size());
  Libjpeg::Loader loader(&memory, Libjpeg::AllocatePagedRaster, Libjpeg::ReleasePagedRaster);
  loader.output_mode = 1;  // RGBA32
  loader.strict = reader.strict();
  loader.error_text = reader.error_text();
  CoreBitmap header;
  header.bytes_per_line = -1;
  const ERetcode rc = loader.DecodeImage(&header);
  if (!rc.ok()) {
    Libjpeg::ReleasePagedRaster(header.pixels);
    return rc == kOMEM || rc == kUSRA ? rc : kBADI;
  }
  bitmap->Free();
  bitmap->header.Assign(header);
  bitmap->owns = 1;
  bitmap->release = nullptr;
  return kRCOK;
}

}  // namespace

ERetcode Reader::DecodeMinoltaRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  if (model <= 0)
    return CameraUnsupported();
  // The preview is its JPEG, for a thumbnail request and a full decode alike; a thumbnail
  // request on the raw directory decodes the raw image in full, which has no smaller form.
  if (tags.compression == 1 && tags.samples_per_pixel == 3)
    return DecodeMinoltaThumbnail(*this, bitmap);
  CameraRawJob job;
  uint32_t filters = model == 0x304 ? 0x49494949u : 0x94949494u;
  MarkSecondGreen(&filters, 3);
  job.context.filters = filters;
  job.context.unpack = model == 0x300 || model == 0x301 ? UnpackB16 : UnpackP12;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 12;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  CameraMatrixFromTable(job, kMakerMinolta, model);
  const std::vector<uint8_t> blocks = ReadBlockList(stream(), big_endian());
  (void)MinoltaWhiteBalance(blocks.data(), blocks.size(), model, job.multipliers);
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
