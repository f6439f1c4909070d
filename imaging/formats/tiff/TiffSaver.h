// The TIFF saving front end for spooled page images: the registry's SavePixmapData for TIFF,
// which writes the engine's page (one page per call, optionally appended to an existing
// file) with the options of glib::TIFSave, and the thumbnail directory it may add.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Retcode.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {

class ImageSave;
class ImageDataExchange;
class TIFSave;

namespace Libtiff {

class Writer;

// The TIFF save options after the savers' adjustment (the caller's record stays unchanged).
struct TiffSaveSettings {
  const TIFSave* options = nullptr;
  EFormat target = EFormat::kRgb24;
  int32_t compression = 5;
  int32_t photometric_option = -1;
  int32_t fill_order = 1;
  bool gray = false;
  bool append = false;
};

// Checks and adjusts the options for writing: "BADA" for options that are not TIFSave,
// "UNSF" for a target the saver does not write. image_data selects the image-data saver's
// rules (LZW forbidden becomes PackBits; Gray_8 is not accepted; JPEG of 8 bits makes grey).
ERetcode AdjustTiffOptions(const ImageSave* save,
                           bool image_data,
                           bool lzw_forbidden,
                           TiffSaveSettings* settings);

// The rows of one page: read from a stream, or from the header's pixels when rows is null.
struct PageSource {
  const CoreBitmap* header = nullptr;
  VStream* rows = nullptr;
  float x_dpi = 0;
  float y_dpi = 0;
  ProgressCallback progress = nullptr;
  void* progress_user = nullptr;
  const char* caption = "saving...";
  // The Exif block goes to the first page only when the file is not appended to.
  bool exif_allowed = true;
};

// Writes one page's directory and rows with the settings.
ERetcode WritePageRows(Writer& writer,
                       const PageSource& source,
                       const TiffSaveSettings& settings,
                       bool first_page);

// Writes one page from the context's rows.
ERetcode WritePixmapPage(Writer& writer,
                         PixmapSaveContext* context,
                         const TiffSaveSettings& settings,
                         bool first_page);

// Writes an RGB_24 bitmap (rows in red, green, blue order) as a reduced-image directory.
// "IERR" for another format.
ERetcode WriteThumbnailDirectory(const TiffSaveSettings& settings,
                                 Writer& writer,
                                 const CoreBitmap& bitmap);

// The "CMYK.icm" output profile in the running program's folder; empty when absent.
bool ReadCmykProfile(gen::array<uint8_t>* bytes);

}  // namespace Libtiff

ERetcode SaveTIFPixmapData(PixmapSaveContext* context);
// Writes every page of the image data as one TIFF (or BigTIFF) file, or appends them.
ERetcode SaveTIFImageData(const void* path, ImageDataExchange* data, ImageSave* save);

// Binds the TIFF savers to the registry under "<TIF", keeping the functions bound there.
void BindTIFSavers();

}  // namespace glib
