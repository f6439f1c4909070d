// Row unpackers for the entropy-coded raw layouts of Olympus (E-3, E-410, E-510) and Phase One
// cameras. Both read only the bytes of their own strip (zero bits past its end) and store only
// inside the raw buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/tiff/camera/RawBuffer.h"

namespace glib::Libtiff {

// A most-significant-bit-first reader over one strip; zero bits past its end.
class StripBits {
 public:
  StripBits(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint32_t Read(int n);
  bool exhausted() const { return position_ >= size_ && held_ == 0; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
  uint64_t window_ = 0;
  int held_ = 0;
};

// Olympus compressed rows: adaptive-length differences against a gradient predictor. A sample
// of 4096 or more ends the strip.
void UnpackOlympusCompressed(const RowPiece& piece, RawUnpackContext& context);

// Phase One compressed: one raw row a strip (the set-up makes each row offset a strip); the
// margins of the context cut the image out of the raw row.
void UnpackPhaseOneCompressed(const RowPiece& piece, RawUnpackContext& context);
// Phase One uncompressed (format 1 or 2): 16-bit big-endian samples with the same margins.
void UnpackPhaseOnePlain(const RowPiece& piece, RawUnpackContext& context);

}  // namespace glib::Libtiff
