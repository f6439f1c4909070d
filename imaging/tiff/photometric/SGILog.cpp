/*
 * Turns logarithmic luminance codes, with or without packed chromaticity, into grey bytes or
 * blue-first 24-bit pixels. A LogLuv code is split into a luminance and a (u', v') pair, which go
 * through XYZ and a fixed matrix to linear RGB and then through the square-root curve of ToneByte.
 * LogL codes skip the colour steps and go from luminance straight to that curve. No state is kept
 * between calls, so rows can be converted in any order. CheckSGILog is a separate test of the
 * layout, which the row functions do not repeat.
 */
#include "imaging/tiff/photometric/SGILog.h"

#include <cmath>
#include <cstdio>

namespace glib::Libtiff {

namespace {

// With this pair XYZFromLuv gets x = y = 1/3, so X, Y and Z come out equal and only the pixel's
// luminance matters.
constexpr double kNeutralU = 0.210526316;
constexpr double kNeutralV = 0.473684211;

uint8_t ToneByte(double value) {
  // The negated test also sends NaN to 0. Below 1 the product further down stays under 256, so its
  // cast fits a byte: 0.25 gives 256 x 0.5 = 128.
  if (!(value > 0.0)) {
    return 0;
  }
  if (value >= 1.0) {
    return 255;
  }
  return static_cast<uint8_t>(256.0 * std::sqrt(value));
}

void XYZFromLuv(double luminance, double u, double v, double xyz[3]) {
  const double s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
  const double x = 9.0 * u * s;
  const double y = 4.0 * v * s;
  xyz[0] = x / y * luminance;
  xyz[1] = luminance;
  xyz[2] = (1.0 - x - y) / y * luminance;
}

void WriteBGR(double luminance, double u, double v, uint8_t* bgr) {
  if (!(luminance > 0.0)) {
    bgr[0] = bgr[1] = bgr[2] = 0;
    return;
  }
  double xyz[3];
  XYZFromLuv(luminance, u, v, xyz);
  const double red = 2.690 * xyz[0] - 1.276 * xyz[1] - 0.414 * xyz[2];
  const double green = -1.022 * xyz[0] + 1.978 * xyz[1] + 0.044 * xyz[2];
  const double blue = 0.061 * xyz[0] - 0.224 * xyz[1] + 1.163 * xyz[2];
  bgr[0] = ToneByte(blue);
  bgr[1] = ToneByte(green);
  bgr[2] = ToneByte(red);
}

}  // namespace

double LogLToY(uint16_t code) {
  const int le = code & 0x7FFF;
  if (le == 0) {
    return 0.0;
  }
  // The half places the result in the middle of the code's step: 0x4000 gives 16384.5 / 256 - 64 =
  // 0.002, a luminance of about 1.001.
  const double y = std::exp2((le + 0.5) / 256.0 - 64.0);
  return (code & 0x8000) != 0 ? -y : y;
}

uint8_t LogLToByte(uint16_t code) {
  return ToneByte(LogLToY(code));
}

bool LogLuvCellToUV(uint32_t cell, double* u, double* v) {
  // Cells past the table's last row have no place in the gamut.
  if (cell > kLogLuvMaxCell || cell >= kLogLuvCells) {
    *u = kNeutralU;
    *v = kNeutralV;
    return false;
  }
  int lo = 0;
  int hi = kLogLuvRows - 1;
  while (lo < hi) {  // the last row whose count before it is not above the cell
    // Rounding up keeps the loop moving: with lo = 3 and hi = 4, a mid of 3 could set lo to 3
    // again for ever.
    const int mid = (lo + hi + 1) / 2;
    if (kLogLuvCellRows[mid].before <= cell) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const LogLuvCellRow& row = kLogLuvCellRows[lo];
  *u = row.u_start + (static_cast<double>(cell - row.before) + 0.5) * kLogLuvCellSize;
  *v = kLogLuvFirstV + (lo + 0.5) * kLogLuvCellSize;
  return true;
}

void LogLuv32ToBGR(uint32_t code, uint8_t* bgr) {
  const double luminance = LogLToY(static_cast<uint16_t>(code >> 16));
  const double u = (((code >> 8) & 0xFF) + 0.5) / 410.0;
  const double v = ((code & 0xFF) + 0.5) / 410.0;
  WriteBGR(luminance, u, v, bgr);
}

void LogLuv24ToBGR(uint32_t code, uint8_t* bgr) {
  const uint32_t le = (code >> 14) & 0x3FF;
  const double luminance = le == 0 ? 0.0 : std::exp2((le + 0.5) / 64.0 - 12.0);
  double u, v;
  // The result can be ignored because u and v are set to the neutral point on failure too.
  LogLuvCellToUV(code & 0x3FFF, &u, &v);
  WriteBGR(luminance, u, v, bgr);
}

void LogLRow(const uint16_t* codes, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    out[i] = LogLToByte(codes[i]);
  }
}

void LogLuvRow(const uint32_t* codes, size_t count, bool packed24, uint8_t* out) {
  for (size_t i = 0; i < count; ++i, out += 3) {
    if (packed24) {
      LogLuv24ToBGR(codes[i], out);
    } else {
      LogLuv32ToBGR(codes[i], out);
    }
  }
}

ERetcode CheckSGILog(bool tiled,
                     uint32_t compression,
                     uint32_t planar,
                     uint32_t photometric,
                     char* message,
                     size_t message_size) {
  char text[96] = {};
  if (tiled) {
    std::snprintf(text, sizeof(text), "SGILOG: tile not supported");
  } else if (compression != 34676 && compression != 34677) {
    std::snprintf(text, sizeof(text), "SGILog: compression=%u", compression);
  } else if (planar == 2) {
    std::snprintf(text, sizeof(text), "SGILog compression cannot handle non-contiguous data");
  } else if (photometric != 32844 && photometric != 32845) {
    std::snprintf(text, sizeof(text),
                  "Inappropriate photometric interpretation %u for SGILog compression",
                  photometric);
  } else {
    return kRCOK;
  }
  if (message != nullptr && message_size != 0) {
    std::snprintf(message, message_size, "%s", text);
  }
  return kUNSF;
}

}  // namespace glib::Libtiff
