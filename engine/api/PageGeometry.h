// The page a device mode describes: its form, the unit it was given in, and a resolution and a
// length in tenths of a millimetre for each dimension, derived from the holder's view of the
// public paper and resolution fields.
#pragma once

#include <cstdint>

#include "driver/shared/DevMode.h"

namespace TSL::API {

struct PageGeometry {
  uint32_t form_id = 0;
  PaperLength x;
  PaperLength y;
  uint8_t unit = PaperLength::kTenthMm;
};

// The DEVMODE print-quality codes -4..-1 as resolutions; any other value is itself.
int QualityToDpi(int16_t quality);
// True when both dimensions are known.
bool ComputePageGeometry(DevModeHolder& holder, PageGeometry* geometry);
// Stores a paper size code; a standard size (not 0 or 256) drops the explicit width and length.
bool SetPaperSize(DevModeHolder& holder, int16_t code);

}  // namespace TSL::API
