// The TIFF loading front end: the exported loaders of pages, thumbnails and spooled pixmaps,
// which directories count as pages, when an ICC profile converts the samples, how resolution
// is read and how the Orientation tag is applied.
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

// TIFF load options.
class TIFLoad : public ImageLoad {
 public:
  // A classic header must carry version 42; when clear any version but 43 reads as classic.
  uint8_t strictVersion = 1;
};

namespace Libtiff {

class Parser;
class Reader;

// 1 or 0 from NewSubfileType (0 for a reduced image) or SubfileType (0 for 2); -1 without
// either tag. Any non-zero answer counts as a main image.
int32_t IsMainImage(const Parser& parser, uint32_t directory);
// When the file's chain of directories ends early (cut short, or looping), appends words on
// where and why to `text` (after "; " when it holds some) and answers true.
bool DescribeCutChain(const Reader& reader, gen::basic_string<char>* text);
// ResolutionUnit, XResolution and YResolution of the current directory, 96 by default;
// centimetres become inches.
void GetResolution(const Reader& reader, float* x_dpi, float* y_dpi);
ERetcode ApplyOrientationToPage(const ImageLoad* load,
                                Reader& reader,
                                ImageDataExchange* data,
                                uint32_t page_index,
                                uint32_t page_count);
ERetcode ApplyOrientationToPixmap(Reader& reader, PixmapLoadContext* context);

}  // namespace Libtiff

ERetcode LoadTIFImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadTIFImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadTIFPixmapData(PixmapLoadContext* context);

// Binds the TIFF loaders to the registry under "<TIF", keeping the functions bound there.
void BindTIFLoaders();

}  // namespace glib
