// Pattern dictionaries and the halftone region decoding procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2Bitmap.h"
#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

class JBIG2PatternDict : public JBIG2Segment {
 public:
  explicit JBIG2PatternDict(uint32_t number) : JBIG2Segment(number) {}
  int GetType() const override { return 2; }

  std::vector<std::unique_ptr<JBIG2Bitmap>> patterns;  // all of one size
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
