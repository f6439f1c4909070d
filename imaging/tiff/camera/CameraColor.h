// The colour description a camera decoder hands to the raw developer, and the colour-matrix
// helpers that derive it from an XYZ-to-camera matrix.
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"

namespace glib::Libtiff {

struct CameraColor {
  int32_t colors = 3;
  // Camera channels to linear sRGB; identity when the maker has no matrix.
  float rgbCam[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  float brightness = 1.0f;
  uint8_t gamma = 1;
};

// Linear sRGB to XYZ (D65).
extern const double kXyzRgb[3][3];

// Coefficients (colours x 3, row-major, times 10000) to the camera-to-RGB matrix and the
// daylight multipliers. False when the count is not colours x 3 or colours is not 3 or 4.
bool CamXyzFromTable(const int16_t* coefficients,
                     int count,
                     int colors,
                     float multipliers[4],
                     float rgb_cam[3][4]);
void CamXyzToRgbCam(const double cam_xyz[][3],
                    int colors,
                    float multipliers[4],
                    float rgb_cam[3][4]);
// Moore-Penrose pseudo-inverse A (A^T A)^-1 of a colours x 3 matrix, in row form.
void PseudoInverse(const double in[][3], double out[][3], int colors);
// Fills a missing fourth multiplier and divides all four by the smallest.
void NormalizeMultipliers(float multipliers[4], int colors);
// Multipliers from the mean of each channel's non-zero samples; "BADA" without a buffer.
ERetcode AutoWhiteBalance(const uint16_t* buffer,
                          int width,
                          int height,
                          float multipliers[4],
                          int colors);

}  // namespace glib::Libtiff
