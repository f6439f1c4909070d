// BMP: Windows and OS/2 bitmap files and bare device-independent bitmaps.
#pragma once

#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

ERetcode LoadBMPImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadBMPImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SaveBMPImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode GetBMPFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadBMPPixmapData(PixmapLoadContext* context);
ERetcode SaveBMPPixmapData(PixmapSaveContext* context);

}  // namespace glib
