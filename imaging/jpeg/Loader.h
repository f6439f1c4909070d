// The decode front end of the JPEG codec: picks the output pixel format, applies an ICC
// profile (embedded in APP2 "ICC_PROFILE" chunks or given by the caller), decodes into a
// raster or row by row into a stream, and finds thumbnails (JFIF/JFXX in APP0, Exif in APP1).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/jpeg/Reader.h"

namespace glib::Libjpeg {

// The format to decode to for a colour model, precision and component count. mode: 0 native
// depth, 1 RGBA32, 2 8 bits per sample. raw: the components as they are; keep: the colour
// model kept (YCbCr as RGB, YCbCrK as CMYK); force_rgb: RGB(A) of the right depth at the end.
EFormat ChooseOutputFormat(int32_t model,
                           int32_t precision,
                           int32_t components,
                           int32_t mode,
                           bool raw,
                           bool keep,
                           bool force_rgb);

class Loader : public Reader {
 public:
  Loader(VStream* input, AllocateFn allocate, ReleaseFn release);
  ~Loader() override;

  // Decodes into a raster from the allocation callback; header->bytes_per_line -1 asks for
  // rows padded to 4 bytes. A colour profile, when one applies, is applied.
  ERetcode DecodeImage(CoreBitmap* header);
  // Decodes row by row into `rows` (packed rows); the header's raster stays null.
  ERetcode DecodePixmap(CoreBitmap* header, VStream* rows);
  // RGBA32 when the colour model carries alpha, RGB24 otherwise; no colour profile.
  ERetcode DecodeRGB(CoreBitmap* header);
  // After ReadHeader: RCOK with a JFIF/JFXX thumbnail raster in the header, CFLT when an Exif
  // block was copied (the thumbnail lies inside it), TMIS when there is none.
  ERetcode ExtractThumbnail(CoreBitmap* header);
  // The copied Exif block (from its TIFF header on); false when none was copied.
  bool GetThumbnailData(const uint8_t** data, uint32_t* size) const;

  // 0 no profile; 1 the embedded profile; 2 the given one; 3 the embedded one unless RGB.
  int32_t profile_mode = 0;
  const uint8_t* profile_data = nullptr;
  int32_t profile_size = 0;

 private:
  struct Profile;
  bool GatherIccProfile();
  bool PrepareColorProfile(Profile* profile);
  bool ReadJfifThumbnail(const MapItem& item, CoreBitmap* header);

  int32_t saved_output_mode_ = 2;
  std::vector<uint8_t> icc_chunks_;
  std::vector<uint8_t> exif_block_;
};

}  // namespace glib::Libjpeg
