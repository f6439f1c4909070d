// Camera-raw test files made tag by tag, and decoding them through the reader with the raw
// buffer captured at the test seam (after unpacking, before development).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/Retcode.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/tiff/camera/CameraColor.h"

namespace tsl::testing {

// One directory entry with its values in file byte order (filled by the helpers below).
struct RawTag {
  uint16_t tag;
  uint16_t type;
  uint64_t count;
  std::vector<uint8_t> bytes;
};

// One directory: tags and its strips, or its tiles when `tiled` (TileWidth and TileLength
// are among the tags then).
struct RawPage {
  std::vector<RawTag> tags;
  std::vector<std::vector<uint8_t>> strips;
  bool tiled = false;
};

class RawFile {
 public:
  explicit RawFile(bool big_endian = false) : big_endian_(big_endian) {}
  RawTag Short(uint16_t tag, const std::vector<uint64_t>& values) const;
  RawTag Long(uint16_t tag, const std::vector<uint64_t>& values) const;
  RawTag Byte(uint16_t tag, const std::vector<uint8_t>& values) const;
  RawTag Undefined(uint16_t tag, const std::vector<uint8_t>& values) const;
  RawTag Ascii(uint16_t tag, const std::string& text) const;
  // RATIONAL (or SRATIONAL with `signed_values`) from reals, denominator 10000.
  RawTag Rational(uint16_t tag,
                  const std::vector<double>& values,
                  bool signed_values = false) const;
  RawTag Float(uint16_t tag, const std::vector<float>& values) const;
  RawTag Double(uint16_t tag, const std::vector<double>& values) const;
  // ImageWidth, ImageLength, BitsPerSample, SamplesPerPixel, Compression, Photometric and
  // RowsPerStrip (the height unless given).
  std::vector<RawTag> Base(uint32_t width,
                           uint32_t height,
                           uint32_t bits,
                           uint32_t samples,
                           uint32_t photometric,
                           uint32_t compression = 1,
                           uint32_t rows_per_strip = 0) const;
  // The file: pages chained in order, each page's data before its directory.
  std::vector<uint8_t> Build(const std::vector<RawPage>& pages) const;

  bool big_endian() const { return big_endian_; }
  std::vector<uint8_t> U16(uint64_t v) const;
  std::vector<uint8_t> U32(uint64_t v) const;

 private:
  bool big_endian_;
};

// Packs samples as 16-bit big-endian words (B16), 12-bit pairs (P12) or bytes.
std::vector<uint8_t> PackB16(const std::vector<uint16_t>& samples);
std::vector<uint8_t> PackP12(const std::vector<uint16_t>& samples, int width, int height);

// A lossless JPEG (SOF3, predictor 1) of `components` interleaved components of `precision`
// bits: samples are width x height x components in row order. One Huffman table codes every
// difference category with a 5-bit code.
std::vector<uint8_t> LosslessJpeg(const std::vector<uint16_t>& samples,
                                  int width,
                                  int height,
                                  int components,
                                  int precision);

// The raw buffer and the gathered values at the seam.
struct RawCapture {
  bool called = false;
  int width = 0;
  int height = 0;
  uint32_t filters = 0;
  int bits = 0;
  int colors = 0;
  int black = 0;
  uint8_t linear = 0;
  float multipliers[4] = {};
  glib::Libtiff::CameraColor color;
  int out_left = 0, out_top = 0, out_width = 0, out_height = 0;
  std::vector<uint16_t> buffer;  // width x height x 4
  uint16_t At(int row, int col, int channel) const {
    return buffer[(static_cast<size_t>(row) * width + col) * 4 + channel];
  }
};

struct CameraOptions {
  int32_t eight_bit = 0;
  int32_t white_balance = 1;
  int32_t demosaic = 0;
  bool strict = false;
  int32_t page = -1;  // -1: the first CFA or LinearRaw directory
  bool stream = false;
  int32_t box = -1;          // a thumbnail box (both sides) when above 0
  uint64_t base = 0;         // where the TIFF header lies (makers that wrap it in their own file)
  bool any_version = false;  // accept a header version other than 42 (Olympus "RO")
};

struct CameraDecoded {
  glib::ERetcode rc = glib::kRCOK;
  glib::MemoryBitmap bitmap;
  std::vector<uint8_t> stream;  // rows written in stream mode
  RawCapture raw;
  std::string message;
  bool truncated = false;
  int32_t maker = -1;
  int32_t model = -1;
};

void DecodeCamera(CameraDecoded* out,
                  const std::vector<uint8_t>& file,
                  const CameraOptions& options = {});

// An FNV-1a hash of the bitmap's pixel rows (packed), for regression checks.
uint64_t BitmapChecksum(const glib::MemoryBitmap& bitmap);

}  // namespace tsl::testing
