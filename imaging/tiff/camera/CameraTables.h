// The maker and model name tables of camera identification.
#pragma once

#include <cstdint>

namespace glib::Libtiff {

// One name row: the id, where the text must stand in the tag's value (-1: anywhere) and the
// text.
struct CameraNameRow {
  int32_t id;
  int16_t offset;
  const char* text;
};

enum CameraMaker : int32_t {
  kMakerDng = 0,
  kMakerNikon = 1,
  kMakerKodak = 2,
  kMakerPentax = 3,
  kMakerCanon = 4,
  kMakerLeaf = 5,
  kMakerPhaseOne = 6,
  kMakerMinolta = 7,
  kMakerOlympus = 8,
  kMakerFujifilm = 9,
  kMakerSony = 10,
  kMakerPanasonic = 11,
  kMakerSamsung = 12,
  kMakerMamiya = 13,
  kMakerHasselblad = 15,
};

extern const CameraNameRow kCameraMakerTable[];
extern const int kCameraMakerCount;
// The model table of a maker id; null (and count 0) for makers without one.
const CameraNameRow* CameraModelTable(int32_t maker, int* count);

}  // namespace glib::Libtiff
