// Per-model matrices. Rows hold the camera's XYZ(D65)-to-camera matrix times 10000.
//
// Besides the three rows that describe the decoders' own test cases, the rows are the colour
// matrices published in the DNG camera profiles of Debian's rawtherapee-data package
// (/usr/share/rawtherapee/dcpprofiles), read by scripts/camera-matrix-rows.py: the matrix
// calibrated under D65, or under D50 where a profile carries no D65 one (marked below). Models
// without a row develop with the identity matrix and multipliers 1, 1, 1, 1.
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
    // Canon EOS 20D
    {kMakerCanon, 0x206, 9, {6599, -537, -891, -8071, 15783, 2424, -1984, 2234, 7462}},
    // Canon EOS 40D (one row for the 30D, 40D, 400D, 350D, REBEL XT, REBEL XSi)
    {kMakerCanon, 0x208, 9, {6070, -746, -856, -7652, 15365, 2442, -2025, 2553, 7314}},
    // Canon EOS 5D (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerCanon, 0x2A3, 9, {6319, -793, -614, -5809, 13342, 2738, -1132, 1559, 7971}},
    // Canon EOS 5D Mark II (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerCanon, 0x2A4, 9, {5957, -667, -863, -5129, 13024, 2313, -577, 1200, 6706}},
    // Canon EOS-1D Mark III (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerCanon, 0x205, 9, {7406, -1592, -646, -4856, 12457, 2698, -432, 726, 7921}},
    // Canon EOS-1Ds Mark II (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerCanon, 0x202, 9, {7386, -1380, -920, -5841, 13728, 2288, -885, 1267, 8669}},
    // Nikon D50 (shared by D60)
    {kMakerNikon, 0xD50, 9, {7732, -2421, -789, -8238, 15883, 2498, -859, 783, 7330}},
    // Nikon D80
    {kMakerNikon, 0xD80, 9, {8628, -2410, -883, -9055, 16940, 2171, -1491, 1363, 8520}},
    // Nikon D200 (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerNikon, 0xD200, 9, {8498, -2633, -295, -5423, 12869, 2860, -777, 1077, 8124}},
    // Nikon D300
    {kMakerNikon, 0xD300, 9, {9030, -1992, -716, -8465, 16302, 2256, -2689, 3217, 8069}},
    // Olympus E-1 (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerOlympus, 0x405, 9, {12444, -4294, -1278, -5726, 14187, 1618, -1872, 3963, 8216}},
    // Olympus E-510
    {kMakerOlympus, 0x40D, 9, {8785, -2528, -1033, -7639, 15624, 2112, -1782, 2300, 7817}},
    // Pentax K10D
    {kMakerPentax, 0x104, 9, {9679, -2965, -811, -8622, 16514, 2182, -975, 883, 9793}},
    // Minolta DYNAX 7D / MAXXUM 7D
    {kMakerMinolta, 0x305, 9, {10239, -3104, -1099, -8037, 15727, 2452, -928, 926, 6871}},
    // Fujifilm FinePix S9500 (shared by S9000) (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerFujifilm, 0x50E, 9, {11541, -4062, -974, -3724, 11457, 2586, -836, 1900, 7893}},
    // Sony DSLR-A700 (no D65 matrix in the profile: illuminant 23, D50)
    {kMakerSony, 0x707, 9, {6509, -1333, -137, -6171, 13621, 2824, -1490, 2226, 6952}},
};

// Models that share another model's row.
struct MatrixAlias {
  int32_t maker;
  int32_t model;
  int32_t row_model;
};

constexpr MatrixAlias kAliases[] = {
    {kMakerCanon, 0x207, 0x208},     // EOS 30D
    {kMakerCanon, 0x2A1, 0x208},     // DIGITAL REBEL XT
    {kMakerCanon, 0x2A5, 0x208},     // 350D
    {kMakerCanon, 0x2A2, 0x208},     // DIGITAL REBEL XSi
    {kMakerCanon, 0x2A6, 0x208},     // 400D
    {kMakerNikon, 0xD60, 0xD50},     // D60
    {kMakerFujifilm, 0x50D, 0x50E},  // FinePix S9000
};

}  // namespace

const int16_t* FindCameraMatrix(int32_t maker, int32_t model, int* count) {
  for (const MatrixAlias& alias : kAliases) {
    if (alias.maker == maker && alias.model == model) {
      model = alias.row_model;
      break;
    }
  }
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
