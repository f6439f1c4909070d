// The Nikon converter: D-series (packed 12-bit or the Nikon codec's four-channel pixels) and the
// Coolpix E-series (interlaced packed rows), with the camera's colour balance and the D1X's
// doubling of its half-height rows.
#include <cstring>

#include "imaging/base/VStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/resample/Resampler.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/MakerBalance.h"
#include "imaging/tiff/camera/UnpackInterlaced.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

bool IsCoolpix(int32_t model) {
  return model >= 0xE5000;
}

// The Nikon codec's pixels: four 16-bit channels, big-endian as the strip reader delivers them.
void UnpackNikonPixels(const RowPiece& piece, RawUnpackContext& context) {
  for (int i = 0; i < piece.height; ++i) {
    const uint8_t* data = piece.source + uint64_t(i) * piece.source_stride;
    const int64_t row = int64_t{piece.y} + i;
    for (int c = 0; c < piece.width && uint64_t(c) * 8 + 8 <= piece.source_stride; ++c) {
      const int64_t col = int64_t{piece.x} + c;
      for (int k = 0; k < 4; ++k) {
        context.raw->Put(row, col, k,
                         static_cast<uint16_t>(data[8 * c + 2 * k] << 8 | data[8 * c + 2 * k + 1]));
      }
    }
  }
}

}  // namespace

ERetcode Reader::DecodeNikonRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  if (CameraThumbnailRequested() || model <= 0)
    return CameraUnsupported();
  CameraRawJob job;
  uint32_t filters = 0;
  int32_t colors = 3;
  char error[64] = {};
  const ERetcode pattern = ReadCfaPattern(*this, &filters, &colors, error, sizeof(error));
  if (pattern != kRCOK) {
    if (error[0] != 0)
      Message("%s", error);
    return pattern;
  }
  job.context.filters = filters;
  job.colors = colors;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = model == 0xD300 ? 14 : 12;
  if (tags.compression == 34713)
    job.context.unpack = UnpackNikonPixels;
  else if (IsCoolpix(model))
    job.context.unpack = UnpackP12NikonInterlaced;
  else
    job.context.unpack = UnpackP12;
  // Columns past the image at the right edge.
  const int cut = model == 0xD90 ? 42 : (model == 0xD300 ? 32 : 0);
  if (cut > 0) {
    job.raw_width = tags.image_width - cut;
    job.raw_height = tags.image_length;
    if (job.raw_width < 1)
      return kBADI;
  }
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  CameraMatrixFromTable(job, kMakerNikon, model);
  if (rawWhiteBalance == 1) {
    bool nikon_style = false;
    const int32_t note = FindMakerNoteDirectory(&nikon_style);
    auto item = [&](uint16_t tag) { return note >= 0 ? FindItem(note, tag) : nullptr; };
    if ((model == 0xE8700 || model == 0xE8800) && NikonCoolpixBalance(item(20), job.multipliers)) {
      // the Coolpix record gave R and B
    } else {
      NikonColorBalance(model, item(5), item(12), item(151), big_endian(), job.multipliers);
    }
  }
  if (model != 0xD11)
    return CameraDevelop(job, bitmap);

  // D1X: rows are half as high as they are wide; the developed image is stretched to twice its
  // height. The stretch works in memory, so a stream output is written afterwards.
  VStream* const stream = output_;
  output_ = nullptr;
  ERetcode rc = CameraDevelop(job, bitmap);
  output_ = stream;
  TSL_RETURN_IF_ERROR(rc);
  const int width = bitmap->header.width;
  const int height = bitmap->header.height;
  const uint32_t bits = BitsPerPixel(bitmap->header.format);
  Resampler resampler(progress_user_, progress_, 1, -1);
  uint8_t* doubled = nullptr;
  rc = resampler.ResampleNew(&doubled, bitmap->header.pixels, width, height, bits, nullptr, true,
                             width, height * 2, true);
  if (rc != kRCOK) {
    FreePages(doubled);
    return rc;  // the resampler's failure, not an unfilled image reported as done
  }
  const EFormat format = bitmap->header.format;
  bitmap->Free();
  bitmap->header.pixels = doubled;
  bitmap->owns = 1;
  bitmap->release = nullptr;
  bitmap->header.width = width;
  bitmap->header.height = height * 2;
  bitmap->header.format = format;
  bitmap->header.bytes_per_line = -1;
  if (output_ == nullptr)
    return kRCOK;
  const uint64_t packed = (uint64_t(width) * bits + 7) / 8;
  const uint64_t stride = bitmap->header.GetRowBytes();
  for (int y = 0; y < height * 2; ++y) {
    if (output_->Write(bitmap->header.pixels + stride * uint64_t(y), 1, packed) != packed)
      return kWERR;
  }
  output_->Flush();
  bitmap->Free();
  bitmap->header.width = width;
  bitmap->header.height = height * 2;
  bitmap->header.format = format;
  bitmap->header.bytes_per_line = 0;
  bitmap->header.pixels = nullptr;
  return kRCOK;
}

}  // namespace glib::Libtiff
