// Converts the saver's source rows into the pixel layout that the JPEG encoders take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/jpeg/SourceImage.h"

namespace glib::Libjpeg {

// Covers only the pairs the JPEG saver needs. glib::PixelConverter (imaging/convert) does
// the general job; the saver should move onto it.
class RowConverter {
 public:
  // swap: exchange the first and third colour samples of RGB pixels (the system's blue,
  // green, red order becomes red, green, blue). alpha_fill: 16-bit alpha for targets with
  // alpha when the source has none. UNSF for a pair it cannot convert, BADA for an indexed
  // source without palette.
  ERetcode Setup(const SourceImage& source,
                 EFormat target,
                 bool gray,
                 bool swap,
                 uint16_t alpha_fill);
  // Converts one source row into destination (OutputRowBytes() bytes).
  void Convert(const uint8_t* source, uint8_t* destination) const;
  // True when Convert is a plain copy: the caller may use the source row as it is.
  bool copies() const { return kind_ == Kind::kCopy; }
  size_t OutputRowBytes() const { return output_row_bytes_; }

 private:
  enum class Kind { kCopy, kSwapRgb24, kGeneric };
  void ReadPixel(const uint8_t* row, int x, uint32_t* channels) const;

  Kind kind_ = Kind::kGeneric;
  const SourceImage* source_ = nullptr;
  EFormat target_ = EFormat::kUnknown;
  int width_ = 0;
  uint32_t source_type_ = 0;
  uint32_t target_type_ = 0;
  int source_bits_ = 0;
  int source_samples_ = 0;
  bool source_alpha_ = false;
  int target_bits_ = 0;
  int target_samples_ = 0;
  bool target_alpha_ = false;
  bool swap_ = true;
  uint16_t alpha_fill_ = 0xFFFF;
  size_t output_row_bytes_ = 0;
};

}  // namespace glib::Libjpeg
