// The state the photometric converters hand to their row functions, and the reduced-size
// sink that picks rows by nearest-row selection and scales them horizontally.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/PixelFormat.h"
#include "imaging/resample/Resampler.h"

namespace glib::Libtiff {

struct ReducedRowSink {
  // How a source row is prepared for the resampler.
  enum class Prepare { kNone, kHighBytes, kCmyk };

  ReducedRowSink() : resampler(nullptr, nullptr, 1, 32) {}
  // A grey ramp of 2^bits entries (ascending or descending) for sources of 8 bits or less.
  void Init(int32_t requested_width,
            int32_t requested_height,
            int32_t source_width,
            int32_t source_height,
            uint32_t source_bits,
            bool ascending_grey);
  // Resamples the row into destination row `written`; false once all rows are written.
  bool PutRow(const uint8_t* row, uint8_t* destination, uint64_t stride);

  Resampler resampler;
  uint32_t palette[256] = {};
  int32_t width = 0;
  int32_t height = 0;
  int32_t requested_width = 0;
  int32_t requested_height = 0;
  uint32_t source_bits = 8;
  float next_row = 0.0f;
  float row_step = 1.0f;
  int32_t seen = 0;
  int32_t written = 0;
  bool swap_red_blue = false;
  Prepare prepare = Prepare::kNone;
  std::vector<uint8_t> buffer;
};

// What a row function does with a piece; one state per conversion.
struct ConvertState {
  EFormat format = EFormat::kUnknown;
  // Row kind of the converter (its own enumeration).
  int kind = 0;
  uint32_t samples = 1;
  bool invert = false;
  bool unit_floats = false;
  bool cmy = false;
  bool inverted_rgb = false;
  const uint32_t* table = nullptr;
  ReducedRowSink* sink = nullptr;
  std::vector<uint8_t> s8;
  std::vector<uint16_t> s16;
  std::vector<uint32_t> raw;
  std::vector<float> floats;
};

// Fills `count` entries with the grey ramp i x 255 / (count - 1), alpha 255; from black at
// entry 0 (ascending) or from white.
void MakeGreyRamp(uint32_t* palette, uint32_t count, bool ascending);

}  // namespace glib::Libtiff
