// glib::ThumbnailReducer: samples source rows into a small 32-bit picture (blue, green, red,
// alpha) of at most the box size; the thumbnail loaders of several formats share it.
#pragma once

#include <cstdint>

#include "imaging/formats/ImageData.h"

namespace glib {

class ThumbnailReducer {
 public:
  // Pixel kinds: 1, 4, 8 (palette), 16 (5-5-5), 16565 (5-6-5), 24, 32, 48, 64; with the
  // alpha flag 16, 32 and 64 become 160 (1-5-5-5), 320 and 640.
  ThumbnailReducer(ImageDataExchange* data,
                   int32_t box_width,
                   int32_t box_height,
                   int32_t source_width,
                   int32_t source_height,
                   int32_t bits,
                   bool alpha,
                   const uint32_t* palette);
  ThumbnailReducer(const ThumbnailReducer&) = delete;
  ThumbnailReducer& operator=(const ThumbnailReducer&) = delete;
  ~ThumbnailReducer();

  // True when the caller should read the next source row and hand it to AddRow; advances the
  // source-row counter either way.
  bool WantsNextRow();
  void AddRow(const uint8_t* row);
  // Hands the output to the caller, who owns it from then on.
  uint8_t* Release();

  ImageDataExchange::FreePixelsFn release = nullptr;
  ImageDataExchange* data = nullptr;
  int32_t targetWidth = 0;
  int32_t targetHeight = 0;
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  int32_t rowsDone = 0;
  int32_t counter = 0;
  int32_t kind = 0;
  int32_t plainBits = 0;
  float ratio = 1.0f;
  float position = 0.0f;
  uint8_t* output = nullptr;
  const uint32_t* palette = nullptr;
  uint8_t* converted = nullptr;
  bool keepSize = false;
};

}  // namespace glib
