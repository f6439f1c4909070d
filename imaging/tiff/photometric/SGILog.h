// Decoding of SGI LogL (16-bit) and LogLuv (32-bit and 24-bit) pixel codes to display bytes:
// codes to XYZ, XYZ to RGB, and a square-root tone curve to 8 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Retcode.h"

namespace glib::Libtiff {

// One row of the 24-bit encoding's (u', v') cells: the row's first u', its number of cells
// and the number of cells in the rows before it.
struct LogLuvCellRow {
  float u_start;
  uint16_t count;
  uint16_t before;
};

inline constexpr int kLogLuvRows = 163;
inline constexpr float kLogLuvCellSize = 0.0035f;
inline constexpr float kLogLuvFirstV = 0.01694f;
// The highest cell number the encoding defines.
inline constexpr uint32_t kLogLuvMaxCell = 16288;
extern const LogLuvCellRow kLogLuvCellRows[kLogLuvRows];
// Cells the table holds in all.
extern const uint32_t kLogLuvCells;

// Luminance of a 16-bit LogL code (sign bit and 15-bit log).
double LogLToY(uint16_t code);
// The 8-bit grey index of a LogL code: sqrt tone curve, 0 at and below 0, 255 from 1 up.
uint8_t LogLToByte(uint16_t code);
// (u', v') of a 14-bit cell number; false (and the neutral point) outside the table.
bool LogLuvCellToUV(uint32_t cell, double* u, double* v);
// Blue, green, red of a 32-bit LogLuv code (compression 34676) or a 24-bit one (34677).
void LogLuv32ToBGR(uint32_t code, uint8_t* bgr);
void LogLuv24ToBGR(uint32_t code, uint8_t* bgr);

// Rows of codes to pixels. LogL: `count` 16-bit codes to index bytes; LogLuv: `count` 32-bit
// codes (24-bit ones in the low bits for SGILOG24) to 3-byte pixels.
void LogLRow(const uint16_t* codes, size_t count, uint8_t* out);
void LogLuvRow(const uint32_t* codes, size_t count, bool packed24, uint8_t* out);

// The checks made before SGI Log data are loaded, with their messages.
ERetcode CheckSGILog(bool tiled,
                     uint32_t compression,
                     uint32_t planar,
                     uint32_t photometric,
                     char* message,
                     size_t message_size);

}  // namespace glib::Libtiff
