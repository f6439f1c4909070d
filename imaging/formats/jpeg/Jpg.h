// JPEG: the image-data and pixmap functions of the JPEG format over the JPEG codec's loader
// and saver, and the file-information record glib::JPGInfo.
#pragma once

#include "imaging/formats/ImageData.h"
#include "imaging/registry/PixmapContext.h"

namespace glib {

class JPGInfo : public ImageInfo {
 public:
  JPGInfo();
  // The frame marker (0xC0 to 0xCF, 0xF7).
  int32_t sofMarker = 192;
  // The colour-type byte of the stream's colour model; 63 when not determined.
  int32_t colorModel = 63;
  // Sampling byte (H high nibble, V low) of components 0 to 3, component 0 lowest.
  uint32_t sampling = 0x11111111;
  gen::basic_string<char> comment;
  int32_t restartInterval = 0;
  // Ss, Se, Ah and the whole Ah/Al byte of the first scan.
  int32_t spectralStart = 0;
  int32_t spectralEnd = 0;
  int32_t approxHigh = 0;
  int32_t approxByte = 0;
  int32_t bitsPerSample = 0;
  int32_t components = 0;
  // The first scan covers every component.
  uint8_t interleaved = 0;
};

ERetcode LoadJPGImageData(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode LoadJPGImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load);
ERetcode SaveJPGImageData(const void* path, ImageDataExchange* data, ImageSave* save);
ERetcode GetJPGFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info);
ERetcode LoadJPGPixmapData(PixmapLoadContext* context);
ERetcode SaveJPGPixmapData(PixmapSaveContext* context);

// Binds the six JPEG functions into the format registry under "JPG".
void BindJPGFormat();

}  // namespace glib
