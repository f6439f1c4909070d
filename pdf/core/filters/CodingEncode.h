// Encoder-side helpers of the stream writer: row prediction before Flate or LZW (TIFF
// predictor 2, PNG predictors 10-15) and an LZW coder that honours EarlyChange 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/filters/Filters.h"

namespace pdf {

// Filters rows of `parms` (Colors, BitsPerComponent, Columns) for the predictor: 2 TIFF
// differencing, 10-14 that PNG filter on every row (each row led by its filter byte), 15 the
// filter chosen per row by the smallest sum of absolute differences. Predictor 1 copies.
// Error 87 for parameters that describe no valid row.
void EncodePredictor(const SPredictorParms& parms, const uint8_t* in, size_t n, SByteSink* out);

// PDF LZW with EarlyChange 1 (code width grows one code early, as TIFF has it) or 0.
bool EncodeLZWEarly(const uint8_t* in, size_t n, int early_change, SByteSink* out);

// Flate or LZW after the predictor of a filter record's DecodeParms.
bool EncodeWithParms(int filter_id,
                     const SDictObj* parms,
                     const uint8_t* in,
                     size_t n,
                     SByteSink* out);

}  // namespace pdf
