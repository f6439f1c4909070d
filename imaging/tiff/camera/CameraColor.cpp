#include "imaging/tiff/camera/CameraColor.h"

#include <cfloat>
#include <cmath>

namespace glib::Libtiff {

const double kXyzRgb[3][3] = {{0.412453, 0.357580, 0.180423},
                              {0.212671, 0.715160, 0.072169},
                              {0.019334, 0.119193, 0.950227}};

bool CamXyzFromTable(const int16_t* coefficients,
                     int count,
                     int colors,
                     float multipliers[4],
                     float rgb_cam[3][4]) {
  if (coefficients == nullptr || (colors != 3 && colors != 4) || count != colors * 3) {
    return false;
  }
  double cam_xyz[4][3] = {};
  for (int i = 0; i < count; ++i) {
    cam_xyz[i / 3][i % 3] = coefficients[i] / 10000.0;
  }
  CamXyzToRgbCam(cam_xyz, colors, multipliers, rgb_cam);
  return true;
}

void CamXyzToRgbCam(const double cam_xyz[][3],
                    int colors,
                    float multipliers[4],
                    float rgb_cam[3][4]) {
  multipliers[0] = multipliers[1] = multipliers[2] = 1.0f;
  multipliers[3] = colors == 4 ? 1.0f : 0.0f;
  double cam_rgb[4][3] = {};
  for (int i = 0; i < colors; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        cam_rgb[i][j] += cam_xyz[i][k] * kXyzRgb[k][j];
      }
    }
  }
  for (int i = 0; i < colors; ++i) {
    const double num = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
    if (num == 0.0) {
      continue;  // a zero row keeps its multiplier 1 rather than dividing by zero
    }
    for (double& v : cam_rgb[i]) {
      v /= num;
    }
    multipliers[i] = static_cast<float>(1.0 / num);
  }
  double inverse[4][3] = {};
  PseudoInverse(cam_rgb, inverse, colors);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      rgb_cam[i][j] = j < colors ? static_cast<float>(inverse[j][i]) : 0.0f;
    }
  }
  NormalizeMultipliers(multipliers, colors);
}

void PseudoInverse(const double in[][3], double out[][3], int colors) {
  double work[3][6] = {};
  for (int i = 0; i < 3; ++i) {
    work[i][i + 3] = 1.0;
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < colors; ++k) {
        work[i][j] += in[k][i] * in[k][j];
      }
    }
  }
  // Gauss-Jordan without pivoting: A^T A of a usable matrix is positive definite.
  for (int i = 0; i < 3; ++i) {
    const double d = work[i][i];
    if (d == 0.0) {
      continue;
    }
    for (double& v : work[i]) {
      v /= d;
    }
    for (int k = 0; k < 3; ++k) {
      if (k == i) {
        continue;
      }
      const double f = work[k][i];
      for (int j = 0; j < 6; ++j) {
        work[k][j] -= work[i][j] * f;
      }
    }
  }
  for (int i = 0; i < colors; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i][j] = 0.0;
      for (int k = 0; k < 3; ++k) {
        out[i][j] += work[j][k + 3] * in[i][k];
      }
    }
  }
}

void NormalizeMultipliers(float multipliers[4], int colors) {
  if (multipliers[3] == 0.0f) {
    multipliers[3] = colors < 4 ? multipliers[1] : 1.0f;
  }
  float smallest = std::fmin(multipliers[0], FLT_MAX);
  for (int c = 1; c < 4; ++c) {
    smallest = std::fmin(smallest, multipliers[c]);
  }
  if (!(smallest > 0.0f) || !std::isfinite(smallest)) {
    return;  // nothing sensible to divide by; leave the multipliers as they are
  }
  for (int c = 0; c < 4; ++c) {
    multipliers[c] /= smallest;
  }
}

ERetcode AutoWhiteBalance(const uint16_t* buffer,
                          int width,
                          int height,
                          float multipliers[4],
                          int colors) {
  if (buffer == nullptr || width < 1 || height < 1) {
    return kBADA;
  }
  double sum[4] = {};
  uint64_t count[4] = {};
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 4; ++c) {
      const uint16_t v = buffer[p * 4 + c];
      if (v != 0) {
        sum[c] += v;
        ++count[c];
      }
    }
  }
  for (int c = 0; c < 4; ++c) {
    multipliers[c] = count[c] != 0 ? static_cast<float>(count[c] / sum[c]) : 1.0f;
  }
  NormalizeMultipliers(multipliers, colors);
  return kRCOK;
}

}  // namespace glib::Libtiff
