// TGA: Truevision TGA files (colour-mapped, true-colour and gray, raw or run-length).
#pragma once

#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

ERetcode LoadTGAImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadTGAImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SaveTGAImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode GetTGAFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadTGAPixmapData(PixmapLoadContext* context);
ERetcode SaveTGAPixmapData(PixmapSaveContext* context);

// Run-length packets of one row of count pixels of pixel_bytes each; false on a write error.
bool TgaWriteRle(VStream* out, const uint8_t* pixels, uint32_t count, uint32_t pixel_bytes);

}  // namespace glib
