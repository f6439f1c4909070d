// The text region decoding procedure: symbol instances placed strip by strip.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2ArithState.h"
#include "pdf/render/jbig2/JBIG2Bitmap.h"

namespace pdf {

// Reference corners of a symbol instance.
enum : int {
  kCornerBottomLeft = 0,
  kCornerTopLeft = 1,
  kCornerBottomRight = 2,
  kCornerTopRight = 3
};

struct SJbig2TextParams {
  int32_t width = 0;
  int32_t height = 0;
  bool refine = false;
  int log_strips = 0;
  int ref_corner = kCornerTopLeft;
  bool transposed = false;
  int comb_op = kJbig2Or;
  int def_pixel = 0;
  int ds_offset = 0;
  int rtemplate = 0;
  int8_t rat[4] = {};
  uint32_t instances = 0;
  const std::vector<const JBIG2Bitmap*>* symbols = nullptr;
  uint64_t limit = 0;  // bytes a refined symbol may take
};

// Decodes with the state's arithmetic decoder and integer contexts (IAID set up by the caller
// for the symbol code length). Null when the data is malformed.
std::unique_ptr<JBIG2Bitmap> DecodeTextRegionArith(SJbig2ArithState* s, const SJbig2TextParams& p);

// True when a width x height bitmap fits in `limit` bytes.
bool Jbig2SizeFits(int64_t width, int64_t height, uint64_t limit);

}  // namespace pdf
