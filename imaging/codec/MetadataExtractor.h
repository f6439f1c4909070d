// Reads what a JPEG code stream says about itself without decoding it: frame and scan
// headers, restart interval, JFIF density, Exif (its resolution through the TIFF directory
// parser), G3FAX resolution, ICC profile chunks, the Photoshop IPTC resource, the Adobe
// transform and comments; from these the colour model of the stream.
#pragma once

#include <cstdint>

#include "imaging/base/Array.h"
#include "imaging/base/String.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/CodestreamParser.h"

class VStream;

namespace glib::Libjpeg {

struct SOFx_SampleInfo {
  uint8_t id;
  uint8_t sampling;  // horizontal factor in the high nibble, vertical in the low
  uint8_t table;
};

class MetadataExtractor {
 public:
  // Colour models (the colour-type byte of a pixel format).
  static constexpr int kGray = 1;
  static constexpr int kRgb = 3;
  static constexpr int kCmyk = 5;
  static constexpr int kYCbCr = 6;
  static constexpr int kYCbCrK = 7;
  static constexpr int kLab = 11;
  static constexpr int kRgbAlpha = 0x83;
  static constexpr int kUndetermined = 63;

  MetadataExtractor();
  virtual ~MetadataExtractor();
  MetadataExtractor(const MetadataExtractor&) = delete;
  MetadataExtractor& operator=(const MetadataExtractor&) = delete;

  // Maps the markers up to `stop` and interprets the segments found.
  void ReadMarkers(VStream* stream, uint8_t stop);
  // ReadMarkers with big-endian reads, then the colour model, the sampling word and the Exif
  // resolution; false without both a frame and a scan header.
  bool Extract(VStream* stream, uint8_t stop);

  gen::basic_string<char> comment;
  int32_t sofMarker = -1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t adobeTransform = 0;
  int32_t restartInterval = 0;
  int32_t scanStart = 0;
  int32_t scanEnd = 0;
  int32_t approxHigh = 0;
  int32_t approxLow = 0;
  int32_t precision = 0;
  int32_t components = 0;
  float xDpi = 96;
  float yDpi = 96;
  int32_t colorModel = kUndetermined;
  gen::array<SOFx_SampleInfo> componentInfo{64, 32};
  uint8_t jfifHeader[14] = {};
  CodestreamParser codestream;
  uint32_t samplingWord = 0x11111111;
  uint8_t collectIcc = 0;
  uint8_t collectExif = 0;
  uint8_t collectPhotoshop = 0;
  uint8_t g3faxSeen = 0;
  uint8_t jfifSeen = 0;
  uint8_t adobeSeen = 0;
  uint8_t dnlSeen = 0;
  uint8_t sofSeen = 0;
  uint8_t sosSeen = 0;
  uint8_t allComponentsInScan = 0;
  VMemStream exifData;
  VMemStream iptcData;
  VMemStream iccData;

 private:
  // Interprets one segment; false ends the interpretation.
  bool Segment(VStream* stream, const CodestreamParser::MapItem& item, bool* stop);
  void DeriveColorModel();
};

}  // namespace glib::Libjpeg
