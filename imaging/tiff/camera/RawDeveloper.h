// Development of a camera's four-channel raw buffer into an RGB bitmap: scaling by black
// level, bit depth and white balance, demosaicing, the camera-to-sRGB matrix, a white point
// from the histogram and the BT.709 curve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/tiff/camera/CameraColor.h"

namespace glib {
struct MemoryBitmap;
}

namespace glib::Libtiff {

// Colour of raw row r, column c in a CFA pattern word.
inline int CfaColor(uint32_t filters, int row, int col) {
  return static_cast<int>(filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
}

struct DevelopRequest {
  uint16_t* buffer = nullptr;
  int bits = 16;
  int width = 0;
  int height = 0;
  uint32_t filters = 0;
  float* multipliers = nullptr;  // R, G, B, second G; changed in place
  int method = 0;                // 0 bilinear, 1 VNG, 2 PPG, 3 AHD, 4 AHD with medians
  int colors = 3;
  int whiteBalance = 1;  // 2: automatic
  int black = 0;
  uint8_t linear = 0;  // already full colour: no demosaicing
  const CameraColor* color = nullptr;
};

class RawDeveloper {
 public:
  // Working memory of AHD: two RGB tiles, two Lab tiles and two homogeneity maps.
  static constexpr int kTile = 256;
  static constexpr size_t kAhdBytes = size_t{26} * kTile * kTile;

  RawDeveloper(ProgressCallback progress, void* user_data)
      : progress_(progress), user_data_(user_data) {}

  ERetcode Develop(const DevelopRequest& request);
  ERetcode Output(MemoryBitmap* bitmap,
                  uint16_t* buffer,
                  int left,
                  int top,
                  int buffer_width,
                  int buffer_height,
                  const CameraColor* color);

  // The demosaic passes; each works in place on `buffer` (width x height x 4 channels).
  ERetcode MergeSecondGreen(uint16_t* buffer, int width, int height, uint32_t* filters, int colors);
  void BorderInterpolate(int border,
                         uint16_t* buffer,
                         uint32_t filters,
                         int colors,
                         int width,
                         int height);
  ERetcode InterpolateBilinear(uint16_t* buffer,
                               int width,
                               int height,
                               uint32_t filters,
                               int colors);
  ERetcode InterpolateVng(uint16_t* buffer, int width, int height, uint32_t filters, int colors);
  ERetcode InterpolatePpg(uint16_t* buffer, int width, int height, uint32_t filters, int colors);
  ERetcode InterpolateAhd(uint16_t* buffer,
                          int width,
                          int height,
                          uint32_t filters,
                          int colors,
                          const float rgb_cam[3][4]);
  ERetcode InterpolateAhdMedian(uint16_t* buffer,
                                int width,
                                int height,
                                uint32_t filters,
                                int colors,
                                const float rgb_cam[3][4]);
  static uint16_t MedianCorrect(int row, int col, int channel, const uint16_t* buffer, int width);

 private:
  // Bilinear pass without the set-up (merge and border), shared with VNG.
  ERetcode BilinearPass(uint16_t* buffer, int width, int height, uint32_t filters, int colors);

  ProgressCallback progress_;
  void* user_data_;
};

}  // namespace glib::Libtiff
