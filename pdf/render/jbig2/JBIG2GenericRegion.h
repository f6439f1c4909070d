// The generic region decoding procedure (arithmetic templates 0 to 3, typical prediction, or
// MMR) and the generic refinement region decoding procedure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2ArithDecoder.h"
#include "pdf/render/jbig2/JBIG2Bitmap.h"

namespace pdf {

// Number of generic contexts of a template.
size_t GenericContextCount(int templ);
size_t RefinementContextCount(int templ);

struct SJbig2GenericParams {
  int32_t width = 0;
  int32_t height = 0;
  int templ = 0;
  bool tpgdon = false;
  int32_t at[8] = {};  // adaptive pixels: x, y pairs (four for template 0, one otherwise)
  const JBIG2Bitmap* skip = nullptr;  // pixels set here are 0 and not coded
  // The bitmap holds only the rows decoded before the data ran out (see kOverrunBytes), and
  // grows with them, instead of height rows of which those below stay white: for a page that
  // grows to its regions, so that a few bytes declaring a huge region cost what they decode.
  bool reached_rows_only = false;
};

// Decodes a generic region with the arithmetic decoder; `cx` has GenericContextCount entries.
std::unique_ptr<JBIG2Bitmap> DecodeGenericArith(JBIG2ArithDecoder* d,
                                                SJbig2Context* cx,
                                                const SJbig2GenericParams& p);

// Decodes width x height MMR-coded rows from data[0..length). `consumed` receives the bytes
// the rows took (with the end-of-block code when `read_eofb`). Null when the data is not
// MMR data for that many rows.
std::unique_ptr<JBIG2Bitmap> DecodeGenericMMR(const uint8_t* data,
                                              size_t length,
                                              int32_t width,
                                              int32_t height,
                                              bool read_eofb,
                                              size_t* consumed);

struct SJbig2RefineParams {
  int32_t width = 0;
  int32_t height = 0;
  int templ = 0;
  bool tpgron = false;
  const JBIG2Bitmap* reference = nullptr;
  // Reference offset: pixel (x, y) refines reference pixel (x - dx, y - dy). 64 bits: a
  // region refining the page sits at any placement the data give.
  int64_t dx = 0;
  int64_t dy = 0;
  int8_t at[4] = {};  // template 0: the current and the reference adaptive pixel
  // As for generic regions: the bitmap holds only the rows decoded before the data ran out.
  bool reached_rows_only = false;
};

// Decodes a refinement region. Decoding stops when the data have long run out, as a generic
// region's does; the rows below stay white.
std::unique_ptr<JBIG2Bitmap> DecodeRefinement(JBIG2ArithDecoder* d,
                                              SJbig2Context* cx,
                                              const SJbig2RefineParams& p);

}  // namespace pdf
