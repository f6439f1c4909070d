// The steps every camera converter shares: unpack the strips into the raw buffer, take the
// per-model matrix, develop and write the output (into memory or the row stream).
#include <algorithm>
#include <cstring>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/tiff/camera/CameraMatrices.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

// Gives the bitmap a zeroed raster of width x height in `format`, rows padded to 4 bytes.
ERetcode SizeBitmap(MemoryBitmap* bitmap, int width, int height, EFormat format) {
  const uint32_t bits = BitsPerPixel(format);
  // Rounds the row up to whole 4-byte units in 64 bits: 5 pixels of 24 bits give (120 + 31) / 8 =
  // 18, masked to 16 bytes for 15 bytes of pixels. A negative width gives a huge value here, but
  // the next test rejects it before use.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 8 & ~uint64_t{3};
  const uint64_t size = stride * static_cast<uint64_t>(height);
  if (width < 1 || height < 1)
    return kBADA;
  if (size >= (uint64_t{1} << 32) || !FitsDecoderLimit(width, height, bits))
    return kOMEM;
  PageBuffer raster;
  if (!raster.Allocate(size))
    return kOMEM;
  std::memset(raster.get(), 0, size);
  // The old raster goes only after the new one is allocated, so a failure above leaves the bitmap
  // as it was.
  bitmap->Free();
  // Release hands the memory to the bitmap, and owns records that; otherwise the PageBuffer would
  // free it on return.
  bitmap->header.pixels = static_cast<uint8_t*>(raster.Release());
  bitmap->owns = 1;
  bitmap->release = nullptr;
  bitmap->header.width = width;
  bitmap->header.height = height;
  bitmap->header.format = format;
  bitmap->header.bytes_per_line = -1;
  return kRCOK;
}

}  // namespace

EFormat CameraOutputFormat(const Reader& reader, uint32_t bits_per_sample) {
  // The comparison binds before the choice: 12-bit samples give kRgb48 unless rawEightBit is set.
  return reader.rawEightBit != 0 || bits_per_sample <= 8 ? EFormat::kRgb24 : EFormat::kRgb48;
}

bool StripWordsSwapped(const Reader& reader) {
  const ImageTags& t = reader.tags;
  // A big-endian file with uncompressed 16-bit samples gives false, while the same file with
  // compression 6 or 7 gives true.
  return t.bits_per_sample == 16 && reader.bigEndianSamples != 0 &&
         (t.sample_format == 1 || t.sample_format == 2) &&
         (!reader.big_endian() || t.compression == 6 || t.compression == 7);
}

uint32_t CameraFiltersOrDefault(Reader& reader, uint32_t fallback, int* colors) {
  uint32_t filters = 0;
  int32_t record = 3;
  char error[64] = {};
  // The colour count goes to a local first, so a failed read or a zero pattern word cannot leave a
  // stray count beside the fallback.
  if (ReadCfaPattern(reader, &filters, &record, error, sizeof(error)) == kRCOK && filters != 0) {
    *colors = record;
    return filters;
  }
  *colors = 3;
  return fallback;
}

void CameraMatrixFromTable(CameraRawJob& job, int32_t maker, int32_t model) {
  int count = 0;
  const int16_t* row = FindCameraMatrix(maker, model, &count);
  // The colour count is the row length over 3: 9 values give 3, 12 give 4.
  if (row == nullptr ||
      !CamXyzFromTable(row, count, count / 3, job.multipliers, job.color.rgbCam)) {
    // Resets the whole record, since a conversion that failed may already have written part of the
    // matrix or multipliers.
    job.color = CameraColor{};
    job.color.colors = job.colors;
    for (float& m : job.multipliers)
      m = 1;
    return;
  }
  job.color.colors = job.colors;
}

ERetcode Reader::CameraUnsupported() {
  Message("CFA: Unsupported camera maker & model");
  return kUNSF;
}

void Reader::RowCameraRaw(const RowPiece& piece, void* user) {
  auto& context = *static_cast<RawUnpackContext*>(user);
  if (context.unpack != nullptr && context.raw != nullptr && piece.source != nullptr)
    context.unpack(piece, context);
  // Counts each delivered piece, also one that was not unpacked.
  ++context.calls;
}

// Allocates the raw buffer, then has LoadRaster pass the decoded rows to RowCameraRaw, which calls
// the job's unpacker. The converter must set the unpacker and format beforehand.
ERetcode Reader::CameraLoad(CameraRawJob& job, MemoryBitmap* bitmap) {
  const int width = job.raw_width > 0 ? job.raw_width : tags.image_width;
  const int height = job.raw_height > 0 ? job.raw_height : tags.image_length;
  TSL_RETURN_IF_ERROR(job.raw.Allocate(width, height));
  // The context points into the job itself, so the job must stay in place while rows arrive.
  job.context.raw = &job.raw;
  // The raw buffer is filled in memory whatever the caller's output: the stream is written
  // once the image is developed.
  VStream* const stream = output_;
  output_ = nullptr;
  const ERetcode rc = LoadRaster(&Reader::RowCameraRaw, &job.context, bitmap, job.format);
  // Restored before rc is looked at, so a failed load does not lose the caller's stream.
  output_ = stream;
  return rc;
}

ERetcode Reader::CameraDevelopRaw(CameraRawJob& job, RawDeveloper& developer) {
  if (job.raw.data() == nullptr)
    return kBADA;
  // Runs after unpacking and before the request is filled from the job.
  if (rawSeam != nullptr)
    rawSeam(rawSeamUser, job);
  DevelopRequest request;
  request.buffer = job.raw.data();
  request.bits = job.bits;
  request.width = job.raw.width();
  request.height = job.raw.height();
  request.filters = job.context.filters;
  // The request borrows the job's arrays and buffer, so the job must outlive the Develop call.
  request.multipliers = job.multipliers;
  request.method = rawDemosaic;
  request.colors = job.colors;
  request.whiteBalance = rawWhiteBalance;
  request.black = job.black;
  request.linear = job.linear;
  // Without the flag only the demosaic step goes without the colour record; CameraDevelop still
  // passes it to Output.
  request.color = job.develop_with_color ? &job.color : nullptr;
  return developer.Develop(request);
}

ERetcode Reader::CameraDevelop(CameraRawJob& job, MemoryBitmap* bitmap) {
  RawDeveloper developer(progress_, progress_user_);
  TSL_RETURN_IF_ERROR(CameraDevelopRaw(job, developer));
  int left = 0;
  int top = 0;
  int width = job.raw.width();
  int height = job.raw.height();
  // Both sizes must be positive for the rectangle to count; otherwise the whole raw buffer is the
  // image.
  if (job.out_width > 0 && job.out_height > 0) {
    left = job.out_left;
    top = job.out_top;
    width = job.out_width;
    height = job.out_height;
  }
  // A raster that already has the right size and format is reused, so a caller's own pixels are
  // written in place.
  if (bitmap->header.pixels == nullptr || bitmap->header.width != width ||
      bitmap->header.height != height || bitmap->header.format != job.format) {
    TSL_RETURN_IF_ERROR(SizeBitmap(bitmap, width, height, job.format));
  }
  TSL_RETURN_IF_ERROR(developer.Output(bitmap, job.raw.data(), left, top, job.raw.width(),
                                       job.raw.height(), &job.color));
  // The developed pixels are now in the bitmap, so the raw buffer is released before the stream is
  // written.
  job.raw.Free();
  return CameraEmit(bitmap);
}

ERetcode Reader::CameraEmit(MemoryBitmap* bitmap) {
  if (output_ == nullptr)
    return kRCOK;
  // Row stream: packed rows from the stream's position, then a header without pixels.
  const int width = bitmap->header.width;
  const int height = bitmap->header.height;
  const EFormat format = bitmap->header.format;
  // Bytes without the row padding: 5 pixels of 24 bits write 15 bytes although the rows lie 16
  // apart.
  const uint64_t packed = (static_cast<uint64_t>(width) * BitsPerPixel(format) + 7) / 8;
  const uint64_t stride = bitmap->header.GetRowBytes();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bitmap->header.pixels + stride * static_cast<uint64_t>(y);
    // A short write stops at once and leaves the bitmap with its pixels.
    if (output_->Write(row, 1, packed) != packed)
      return kWERR;
  }
  output_->Flush();
  bitmap->Free();
  bitmap->header.width = width;
  bitmap->header.height = height;
  bitmap->header.format = format;
  bitmap->header.bytes_per_line = 0;
  bitmap->header.pixels = nullptr;
  return kRCOK;
}

}  // namespace glib::Libtiff
