// Per-model matrices. Rows hold the camera's XYZ(D65)-to-camera matrix times 10000.
#include "imaging/tiff/camera/CameraMatrices.h"

#include <iterator>

#include "imaging/tiff/camera/CameraTables.h"

namespace glib::Libtiff {
namespace {

struct MatrixRow {
  int32_t maker;
  int32_t model;
  int count;
  int16_t values[12];
};

constexpr MatrixRow kMatrices[] = {
    {kMakerCanon, 0x203, 9, {5859, -211, -930, -8255, 16017, 2353, -1732, 1887, 7448}},
    {kMakerCanon, 0x2B9, 9, {10823, -3042, -1842, -4562, 13656, 900, -1311, 1670, 3556}},
    {kMakerNikon, 0xD100, 9, {5915, -949, -778, -7516, 15364, 2282, -1228, 1337, 6404}},
};

}  // namespace

const int16_t* FindCameraMatrix(int32_t maker, int32_t model, int* count) {
  for (const MatrixRow& row : kMatrices) {
    if (row.maker == maker && row.model == model) {
      *count = row.count;
      return row.values;
    }
  }
  *count = 0;
  return nullptr;
}

}  // namespace glib::Libtiff
