// The JPEG reader: opens a JPEG stream (ITU-T T.81 interchange format with the JFIF, Exif,
// Adobe APP14 and G3FAX conventions), lists its marker segments, reads the frame header and
// decodes sequential, progressive and lossless frames into a raster or row by row into a
// stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/spool/CoreBitmap.h"

class VStream;

namespace glib::Libjpeg {

// Raster allocation for DecodeToMemory: width, height, bits per pixel and whether rows are
// padded to 4 bytes; null when memory is short. The release callback frees such a raster.
using AllocateFn = uint8_t* (*)(int32_t width, int32_t height, uint32_t bits, bool aligned);
using ReleaseFn = void (*)(uint8_t* raster);

// Heap rasters for these callbacks: rows of width * bits rounded up to bytes, padded to 4
// bytes when aligned, and one spare byte after the last row; null when a dimension is not
// positive, memory is short or the size does not fit in size_t. The decoder writes every pixel byte
// but leaves the row padding as it is: AllocateHeapRaster serves callers that read pixels only,
// AllocateZeroedHeapRaster those that read or compare the padding too. ReleaseHeapRaster frees
// either.
uint8_t* AllocateHeapRaster(int32_t width, int32_t height, uint32_t bits, bool aligned);
uint8_t* AllocateZeroedHeapRaster(int32_t width, int32_t height, uint32_t bits, bool aligned);
void ReleaseHeapRaster(uint8_t* raster);

// Paged rasters for the same callbacks, for callers whose rasters may be large: the same rows
// in zeroed pages of AllocPages, without the spare byte (the decoder's row writers, the colour
// profile pass and the thumbnail copy touch no byte past the last row); null when memory is
// short or the size passes AllocPages' 32-bit bound. ReleasePagedRaster frees one.
uint8_t* AllocatePagedRaster(int32_t width, int32_t height, uint32_t bits, bool aligned);
void ReleasePagedRaster(uint8_t* raster);

// One marker segment of the stream: its code (the byte after 0xFF), the offset of its payload
// (just after the two length bytes) from the start of the JPEG data, and the payload length
// (0 for SOI, EOI, TEM and RSTn).
struct MapItem {
  uint64_t offset;
  uint32_t length;
  uint8_t marker;
};

// Colour models (the colour-type byte of an EFormat).
inline constexpr int32_t kModelGray = 1;
inline constexpr int32_t kModelRgb = 3;
inline constexpr int32_t kModelCmyk = 5;
inline constexpr int32_t kModelYCbCr = 6;
inline constexpr int32_t kModelYCbCrK = 7;
inline constexpr int32_t kModelLab = 11;
inline constexpr int32_t kModelUnspecified = 0x3F;
inline constexpr int32_t kModelAlpha = 0x80;

// The CIE L*a*b* to RGB converter that Lab frames need: the TIFF codec's by default; tests may
// install another through SetLabConverterFactory, and without a factory (null) Lab frames are
// refused as unsupported.
class LabConverter {
 public:
  virtual ~LabConverter() = default;
  // White point X, Y, Z; output bits 8 or 16; variant 0 CIE, 1 ICC, 2 ITU L*a*b*.
  virtual ERetcode Init(const float white_point[3], int bits, int variant) = 0;
  // Three input samples (bytes in 8-bit mode, 16-bit words in 16-bit mode) to red, green,
  // blue in 0 .. 2^bits - 1.
  virtual void Convert(const void* lab, uint16_t rgb[3]) = 0;
};
using LabConverterFactory = std::unique_ptr<LabConverter> (*)();
void SetLabConverterFactory(LabConverterFactory factory);

class Decoder;

class Reader {
 public:
  // The stream is positioned at the JPEG data (bytes before the SOI marker are passed over)
  // and is not owned. Either callback may be null when only stream decoding is used.
  Reader(VStream* input, AllocateFn allocate, ReleaseFn release);
  virtual ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void SetProgress(ProgressCallback callback, void* user) {
    progress_ = callback;
    progress_user_ = user;
  }

  // Lists the markers, chooses the decoder from the first SOF and reads the frame header.
  // RCOK at once when it already succeeded. BADI for a malformed stream, UNSF for
  // arithmetic, hierarchical and JPEG-LS frames, unsupported precisions and sampling.
  ERetcode ReadHeader();
  // IERR without a successful ReadHeader; otherwise DecodeToMemory.
  ERetcode DecodeRaster(CoreBitmap* header);
  // header->format is the wanted format and header->bytes_per_line -1 asks for rows padded
  // to 4 bytes; the raster comes from the allocation callback. On RCOK the header holds the
  // size, the raster and, for Indexed8, a gray palette.
  ERetcode DecodeToMemory(CoreBitmap* header);
  // The same, every row written packed to `rows`; the header's raster stays null.
  ERetcode DecodeToStream(CoreBitmap* header, VStream* rows);

  // Marker segments listed so far (all of them for frames that need the whole map) and the
  // bytes they index.
  const std::vector<MapItem>& Markers() const;
  const uint8_t* Data() const;
  uint64_t DataSize() const;

  // Settings and results. output_mode: 0 native depth, 1 always RGBA32, 2 8 bits per
  // sample (gray as Indexed8).
  int32_t sof = -1;
  int32_t output_mode = 2;
  int32_t color_model = 0;
  // -1 when the image decoded cleanly, else the first row met by damaged entropy data.
  int32_t first_bad_row = -1;
  // 0 when every scan of a multi-scan frame was read, else the 1-based scan at which the data
  // broke off: the picture lacks the detail of that scan and of the later ones.
  int32_t broken_scan = 0;
  int32_t width = 0;
  int32_t height = 0;
  float x_resolution = 96.0F;
  float y_resolution = 96.0F;
  int32_t precision = 0;
  int32_t components = 0;
  int32_t lab_variant = -1;
  float white_point[3] = {95.047F, 100.0F, 108.883F};
  // Lossless category 16 carries no extra bits.
  bool ssss16_without_bits = false;
  // Components as decoded, no colour conversion.
  bool raw_components = false;
  // YCbCr data taken as RGB, YCbCrK as RGB with alpha.
  bool ycbcr_as_rgb = false;
  // Convert only YCbCr to RGB and YCbCrK to CMYK (ahead of an ICC transform).
  bool keep_color_model = false;
  // Damaged entropy data fails the decode (BADI) in place of cutting the image.
  bool strict = false;
  // Receives messages when not null; the last message wins.
  gen::basic_string<char>* error_text = nullptr;
  gen::basic_string<char16_t> spool_folder;
  // Frames of more pixels than this are refused with OMEM before anything is allocated.
  uint64_t pixel_limit = uint64_t{1} << 28;
  // Progressive and multi-scan frames whose coefficient planes take more bytes than this keep
  // them in spool files (in spool_folder), with one MCU row of them in memory.
  uint64_t spool_threshold = uint64_t{64} << 20;

 protected:
  VStream* input() const { return input_; }
  AllocateFn allocate() const { return allocate_; }
  ReleaseFn release() const { return release_; }
  ProgressCallback progress() const { return progress_; }
  void* progress_user() const { return progress_user_; }
  // The stream position where the JPEG data began.
  uint64_t start() const { return start_; }

 private:
  friend class Decoder;
  ERetcode Decode(CoreBitmap* header, VStream* rows);

  VStream* input_;
  AllocateFn allocate_;
  ReleaseFn release_;
  ProgressCallback progress_ = nullptr;
  void* progress_user_ = nullptr;
  uint64_t start_ = 0;
  bool saved_big_endian_ = false;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace glib::Libjpeg
