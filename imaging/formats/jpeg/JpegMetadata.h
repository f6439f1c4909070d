// What the JPEG front end's file information needs to know about a JPEG stream without
// decoding it: frame and first-scan header, restart interval, resolution, comment, and the
// Exif, Photoshop (IPTC) and ICC blocks.
//
// The markers are read through the decoder's own marker list. The TIFF codec's
// glib::Libjpeg::MetadataExtractor (imaging/tiff/core) collects the same fields and
// glib::Libtiff::EXIFBuild can rewrite the Exif resolution; both should serve here, and until
// then RewriteExifResolution leaves the block as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VStream;

namespace glib::formats {

struct JpegMetadata {
  int32_t sofMarker = -1;
  // The colour-type byte of the stream's colour model; 63 when not determined.
  int32_t colorModel = 63;
  int32_t width = 0;
  int32_t height = 0;
  int32_t restartInterval = 0;
  int32_t scanStart = 0;
  int32_t scanEnd = 0;
  int32_t approxHigh = 0;
  int32_t approxLow = 0;
  int32_t precision = 0;
  int32_t components = 0;
  bool allComponentsInScan = false;
  // Sampling byte of components 0 to 3, component 0 in the lowest byte.
  uint32_t samplingWord = 0x11111111;
  // Exif resolution, else JFIF density, else 96.
  float xDpi = 96.0f;
  float yDpi = 96.0f;
  std::string comment;
  std::vector<uint8_t> exif;
  std::vector<uint8_t> iptc;
  std::vector<uint8_t> icc;
};

// The stream stands at the SOI marker. False when no frame and scan header were read.
bool ReadJpegMetadata(VStream* stream, JpegMetadata* out);

// Rebuilds an Exif block (a TIFF structure) with XResolution and YResolution set to the
// densities and ResolutionUnit inches; false when the block cannot be rebuilt, in which case
// the caller writes it unchanged.
bool RewriteExifResolution(const uint8_t* block,
                           size_t size,
                           uint16_t x_density,
                           uint16_t y_density,
                           std::vector<uint8_t>* out);

}  // namespace glib::formats
