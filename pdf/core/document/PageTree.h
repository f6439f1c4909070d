// A leaf of a read document's page tree with what it inherits from its ancestors.
#pragma once

#include <cstdint>

#include "pdf/core/geometry/Rect.h"

namespace pdf {

class SPDFObject;

struct SPageNode {
  // Object number and generation; -1 for a kid that could not be read (a blank 10 x 10 page).
  int32_t number = -1;
  int32_t generation = 0;
  SPDFRect media_box;
  SPDFRect crop_box;
  bool has_media_box = false;
  bool has_crop_box = false;
  // 0, 90, 180 or 270.
  int32_t rotate = 0;
  // The Resources value (a dictionary or a reference to one), counted; null when none.
  SPDFObject* resources = nullptr;
};

// Rotate as read, brought to 0, 90, 180 or 270 (other values give 0).
int32_t NormaliseRotate(int32_t rotate);

// The object number (and generation) a reference points to; -1 when the value is no resolved
// reference.
int32_t RefTarget(const SPDFObject* value, int32_t* generation);

}  // namespace pdf
