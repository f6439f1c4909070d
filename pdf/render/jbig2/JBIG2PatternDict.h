// Pattern dictionaries and the halftone region decoding procedure.
#pragma once

#include <cstdint>
#include <memory>

#include "pdf/render/jbig2/JBIG2Bitmap.h"
#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

class JBIG2PatternDict : public JBIG2Segment {
 public:
  explicit JBIG2PatternDict(uint32_t number) : JBIG2Segment(number) {}
  int GetType() const override { return 2; }

  // The patterns side by side in one bitmap, each `width` x `height`: a dictionary that
  // declares millions of patterns costs its collective bitmap, not a bitmap for each.
  std::unique_ptr<JBIG2Bitmap> all;
  int32_t width = 0, height = 0;
  uint64_t count = 0;
  // A copy of pattern `i` (< count).
  std::unique_ptr<JBIG2Bitmap> Pattern(uint64_t i) const {
    return all->Extract(int32_t(i * uint64_t(width)), 0, width, height);
  }
};

// Decodes a pattern dictionary segment's data; null when it is malformed or its bitmaps would
// pass `limit` bytes.
std::unique_ptr<JBIG2PatternDict> DecodePatternDict(uint32_t number,
                                                    const uint8_t* data,
                                                    size_t length,
                                                    uint64_t limit);

// Decodes a halftone region's data after its region information field (width x height);
// null when it is malformed.
std::unique_ptr<JBIG2Bitmap> DecodeHalftoneRegion(const uint8_t* data,
                                                  size_t length,
                                                  int32_t width,
                                                  int32_t height,
                                                  const JBIG2PatternDict& dict,
                                                  uint64_t limit);

}  // namespace pdf
