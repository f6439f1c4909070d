// The PDF member of the exported image functions: saving page images (whole or row by row
// from a spooled image) through the PDF library as a new file, a memory block or an update
// appended to an existing file; loading pages drawn by the library's page renderer (24-bit
// pages over the page bitmaps, no copy) and the file information. Pages load only as whole
// pages: the pixmap loader answers "UNSF".
#pragma once

#include "imaging/base/Retcode.h"
#include "imaging/formats/ImageData.h"
#include "imaging/options/ImageSave.h"

namespace glib {

struct PixmapLoadContext;
struct PixmapSaveContext;

ERetcode LoadPDFImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadPDFImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SavePDFImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode GetPDFFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadPDFPixmapData(PixmapLoadContext* context);
ERetcode SavePDFPixmapData(PixmapSaveContext* context);

// The row source of a spooled save: the next row of the spooled image, red and blue
// exchanged in RGB24 rows. With reset non-zero it only answers true.
struct PDFRowContext {
  EFormat format = EFormat::kUnknown;
  VStream* rows = nullptr;
  char* buffer = nullptr;
  unsigned length = 0;
  // Rows deeper than the page's 24 bits (alpha, 16-bit channels): `width` pixels converted
  // into `converted` as 24-bit RGB, red first, as pages in memory are.
  int32_t width = 0;
  uint8_t* converted = nullptr;
  unsigned converted_length = 0;
};
bool PDFPixmapRowSource(int reset, char** data, unsigned* length, void* context);

}  // namespace glib
