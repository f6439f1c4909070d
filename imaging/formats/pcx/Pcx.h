// PCX images and DCX files (PCX pages behind a table of page offsets).
#pragma once

#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

ERetcode LoadPCXImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadDCXImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
// One routine for both formats: the first DCX page, or the PCX image.
ERetcode LoadPCXImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadDCXImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SavePCXImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode SaveDCXImageData(const void* path, ImageDataExchange* data, ImageSave* save);
// One routine for both formats: DCX files are told by their table.
ERetcode GetPCXFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode GetDCXFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadPCXPixmapData(PixmapLoadContext* context);
ERetcode LoadDCXPixmapData(PixmapLoadContext* context);
// One routine for both formats: the options' format id chooses.
ERetcode SavePCXPixmapData(PixmapSaveContext* context);
ERetcode SaveDCXPixmapData(PixmapSaveContext* context);

}  // namespace glib
