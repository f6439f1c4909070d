// GIF: the exported image functions and the file-information record.
#pragma once

#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

class GIFInfo : public ImageInfo {
 public:
  GIFInfo();
  // Every comment sub-block, in file order.
  gen::basic_string<char> comment;
  // Per frame: the disposal method of its graphic control extension, 0 without one.
  gen::array<char> disposals{64, 32};
};

ERetcode LoadGIFImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
// GIF files carry no thumbnail and are not reduced: "UNSF".
ERetcode LoadGIFImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SaveGIFImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode GetGIFFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadGIFPixmapData(PixmapLoadContext* context);
ERetcode SaveGIFPixmapData(PixmapSaveContext* context);

}  // namespace glib
