// The last stage of the JPEG decoders: one row of decoded component samples (four 16-bit slots
// per pixel, slot i holding component i) becomes one row of output pixels of the requested
// format. The routine is chosen once per decode.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"

namespace glib::Libjpeg {

class LabConverter;

enum class Cnv : uint8_t {
  kNone,
  kRaw16,
  kRaw8,
  kGray16ToIndexed8,
  kGray8ToIndexed8,
  kGray16ToRgb24,
  kGray8ToRgb24,
  kGray16ToRgb48,
  kGray8ToRgb48,
  kGray16ToRgba32,
  kGray8ToRgba32,
  kGray16ToRgba64,
  kGray8ToRgba64,
  kRgb16ToRgb24,
  kRgb8ToRgb24,
  kRgb16ToRgb48,
  kRgb12ToRgb48,
  kRgb8ToRgb48,
  kRgb16ToRgba32,
  kRgb8ToRgba32,
  kRgb8ToRgba64,
  kRgba16ToRgba32,
  kRgba8ToRgba32,
  kRgba16ToRgba64,
  kRgba8ToRgba64,
  kYcc8ToRgb24,
  kYcc8ToRgba32,
  kYcc8ToRgb,
  kYcc12ToRgb24,
  kYcc12ToRgba32,
  kYcc12ToRgb48,
  kYcc12ToRgb,
  kYcck8ToRgb24,
  kYcck8ToRgba32,
  kYcck8ToCmyk,
  kYcck12ToRgb24,
  kYcck12ToRgba32,
  kYcck12ToRgb48,
  kYcck12ToCmyk,
  kCmyk8ToRgb24,
  kCmyk8ToRgba32,
  kCmyk12ToRgb24,
  kCmyk12ToRgba32,
  kCmyk12ToRgb48,
  kLab8ToRgb24,
  kLab8ToRgba32,
  kLab12ToRgb24,
  kLab12ToRgba32,
  kLab12ToRgb48,
};

// What a decode needs to pick its routine.
struct CnvRequest {
  EFormat output = EFormat::kUnknown;
  int32_t color_model = 0;
  int32_t precision = 8;
  int32_t components = 1;
  int32_t output_mode = 2;
  bool raw = false;
  bool ycbcr_as_rgb = false;
  bool keep_model = false;
};

// One output row of a DCT-based frame, component by component: each component's line of
// samples at its own resolution (bytes for 8-bit frames, 16-bit values for 12-bit ones) and
// how many output pixels each sample covers across.
struct PlanarRow {
  int32_t components = 0;
  const uint8_t* narrow[4] = {};
  const uint16_t* wide[4] = {};
  int32_t rx[4] = {1, 1, 1, 1};
  // Components 1 and 2 have the lines of the previous call, whose results derived from
  // them may be reused from the scratch row.
  bool chroma_repeats = false;
};

struct SampleConverter {
  Cnv routine = Cnv::kNone;
  int32_t shift = 0;
  int32_t components = 1;
  LabConverter* lab = nullptr;  // not owned; Lab routines only

  // Converts `width` pixels of slots into output pixels.
  void Run(const uint16_t* slots, uint8_t* out, int32_t width) const;

  // Converts `width` pixels of a planar row. The common 8-bit routines read the lines
  // directly, keeping what the next row may reuse in `scratch`; the others gather the row
  // into `scratch` (4 slots per pixel, slots past the components left as they are) and run
  // from there.
  void RunPlanar(const PlanarRow& row, uint16_t* scratch, uint8_t* out, int32_t width) const;
};

// Bytes one output pixel of the routine takes (0 for kNone).
uint32_t CnvBytesPerPixel(Cnv routine, int32_t components);

// The selections of the DCT-based and the lossless decoders. kNone when no routine fits; the
// sample shift is set in the result.
SampleConverter SelectLossy(const CnvRequest& request);
SampleConverter SelectLossless(const CnvRequest& request);

// The three-line message of a missing routine.
void FormatMissingCnv(gen::basic_string<char>* text, bool lossless, const CnvRequest& request);

}  // namespace glib::Libjpeg
