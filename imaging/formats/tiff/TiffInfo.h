// File information of TIFF, BigTIFF and camera-raw files, read from the parsed directories
// without decoding pixels.
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/formats/ImageData.h"

namespace glib {

class TIFInfo : public ImageInfo {
 public:
  TIFInfo();

  float compressedBitsPerPixel = 0.0f;
  gen::basic_string<char> dateTime, imageDescription, make, model, software, artist, copyright,
      documentName, pageName;
  gen::basic_string<char> dngVersion, dngBackwardVersion, uniqueCameraModel;
  gen::basic_string<char> cfaPattern, cfaPlaneColor;
  int32_t rowsPerStrip = -1;
  int32_t planarConfig = -1;
  int32_t photometric = 0;
  int32_t fillOrder = -1;
  int32_t bitsPerSample = 1;
  int32_t samplesPerPixel = 1;
  int32_t extraSamples = -1;
  int32_t orientation = -1;
  int32_t dotRange[2] = {0, 0};
  int32_t ycbcrSubsampling[2] = {0, 0};
  int32_t pageNumber[2] = {0, 0};
  int32_t layout = 1;  // 2 tiled, 1 one strip, 0 several strips
  uint8_t littleEndian = 1;
};

ERetcode GetTIFFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);

}  // namespace glib
