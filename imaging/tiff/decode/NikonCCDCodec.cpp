// Nikon raw strips: the maker and model check, telling coded from packed data, and the packed
// rows.
#include "imaging/tiff/decode/NikonCCDCodec.h"

#include <vector>

#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/decode/NikonPacked.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

ERetcode NikonCCDCodec::Inspect() {
  auto* reader = dynamic_cast<Reader*>(&owner_);
  if (reader == nullptr || reader->cameraMaker != kMakerNikon || reader->cameraModel <= 0) {
    Message("Unsupported compression type #%d", 34713);
    return kUNSF;
  }
  int32_t colors = 3;
  char error[64] = {};
  // Fills filters_, which Decode needs to place each sample in its channel; the colour count is
  // not used further.
  const ERetcode rc = ReadCfaPattern(*reader, &filters_, &colors, error, sizeof(error));
  if (rc != kRCOK) {
    if (error[0] != 0)
      Message("%s", error);
    return rc;
  }
  // The first 256 bytes of the first strip tell packed from coded data.
  uint8_t head[256] = {};
  uint64_t got = 0;
  VStream* file = reader->stream();
  // Tag 273 is StripOffsets; its first value is relative to the TIFF base, which is added for the
  // seek.
  const uint64_t offset = reader->GetItemU64Or(static_cast<int32_t>(reader->current()), 273, 0, 0);
  const uint64_t saved = file->Tell();
  if (file->SetPos(reader->base() + offset))
    got = file->Read(head, 1, sizeof(head));
  // The position is put back even when the seek or read failed; `got` then tells how much of
  // `head` is valid.
  file->SetPos(saved);
  if (NikonDataCompressed(reader->cameraModel, owner_.image().compression, head, got)) {
    Message("Nikon compressed raw data are not supported");
    return kUNSF;
  }
  return kRCOK;
}

ERetcode NikonCCDCodec::Setup() {
  TSL_RETURN_IF_ERROR(StripDecoder::Setup());
  // The colour pattern depends on the raw row number, so a new pass over the strips must count
  // from row 0 again.
  next_row_ = 0;
  return kRCOK;
}

ERetcode NikonCCDCodec::Decode(VStream* input, StripOutput& out) {
  const int width = owner_.image().image_width;
  if (width <= 0)
    return kBADI;
  // Each pixel takes four 16-bit channels, 8 bytes: a width of 100 gives rows of 800 bytes. The
  // division below drops any partial row.
  const uint64_t out_row = uint64_t(width) * 8;
  const uint64_t expected = out.remaining();
  const int rows = static_cast<int>(expected / out_row);
  StripBytes strip;
  TSL_RETURN_IF_ERROR(strip.Read(input, owner_.CurrentStripByteCount()));
  std::vector<uint8_t> pixels(static_cast<size_t>(expected), 0);
  const int complete =
      UnpackNikonPacked(strip.data.get(), strip.size, width, rows, next_row_, filters_,
                        owner_.parser().big_endian(), pixels.data(), pixels.size());
  // Advances by the rows the strip should hold, not by those found complete, so a short strip does
  // not shift the colour pattern of later ones.
  next_row_ += rows;
  // Only complete rows are handed on; an incomplete one stays behind in `pixels`.
  if (!out.Write(pixels.data(), uint64_t(complete) * out_row))
    return kWERR;
  return kRCOK;
}

}  // namespace glib::Libtiff
