// PNG: the exported image functions and the file-information record.
#pragma once

#include <ctime>

#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

class XNGInfo : public ImageInfo {
 public:
  explicit XNGInfo(uint32_t format_id);
  // Pair i: key i and value i, in file order of the "tEXt" and "zTXt" chunks.
  gen::array_ptr<gen::basic_string<char>> textKeys{64, 32};
  gen::array_ptr<gen::basic_string<char>> textValues{64, 32};
  // From "tIME"; tm_year -1 when absent.
  std::tm time{};
  // "gAMA" / 100000, -1 when absent.
  double gamma = -1.0;
  uint8_t interlaced = 0;
};

class PNGInfo : public XNGInfo {
 public:
  PNGInfo();
};

ERetcode LoadPNGImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadPNGImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SavePNGImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode GetPNGFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadPNGPixmapData(PixmapLoadContext* context);
ERetcode SavePNGPixmapData(PixmapSaveContext* context);

}  // namespace glib
