// Page box operations.
#include "pdf/core/geometry/Rect.h"

#include <cmath>
#include <utility>

#include "pdf/core/objects/Objects.h"

namespace pdf {
namespace {

void OrderCorners(SPDFRect* r) {
  if (r->x1 > r->x2)
    std::swap(r->x1, r->x2);
  if (r->y1 > r->y2)
    std::swap(r->y1, r->y2);
}

void SizeWithOne(SPDFRect* r) {
  r->width = std::fabs(static_cast<float>(r->x2 - r->x1 + 1));
  r->height = std::fabs(static_cast<float>(r->y2 - r->y1 + 1));
}

}  // namespace

void SPDFRect::CopyFrom(const SPDFRect* other) {
  if (other != nullptr)
    *this = *other;
}

void SPDFRect::SetOrdered(float left, float bottom, float right, float top) {
  x1 = left;
  y1 = bottom;
  x2 = right;
  y2 = top;
  width = right - left + 1;
  height = top - bottom + 1;
  OrderCorners(this);
}

void SPDFRect::SetOrderedExact(float left, float bottom, float right, float top) {
  x1 = left;
  y1 = bottom;
  x2 = right;
  y2 = top;
  width = right - left;
  height = top - bottom;
  OrderCorners(this);
}

void SPDFRect::Scale(float sx, float sy) {
  x1 *= sx;
  x2 *= sx;
  y1 *= sy;
  y2 *= sy;
  SizeWithOne(this);
}

bool SPDFRect::IsZero() const {
  return std::fabs(x1) < 0.001f && std::fabs(y1) < 0.001f && std::fabs(x2) < 0.001f &&
         std::fabs(y2) < 0.001f;
}

void SPDFRect::Rotate(int angle, bool normalise) {
  const int steps = angle == 90 ? 1 : angle == 180 ? 2 : angle == 270 ? 3 : 0;
  for (int i = 0; i < steps; ++i) {
    const float l = x1, b = y1, r = x2, t = y2;
    x1 = t;
    y1 = l;
    x2 = b;
    y2 = r;
  }
  if (normalise)
    OrderCorners(this);
  SizeWithOne(this);
}

void SPDFRect::ClipTo(const SPDFRect& media) {
  x1 = std::fmax(x1, media.x1);
  y1 = std::fmax(y1, media.y1);
  x2 = std::fmin(x2, media.x2);
  y2 = std::fmin(y2, media.y2);
  SizeWithOne(this);
}

SArrayObj* SPDFRect::ToArray(TParser* writer) const {
  auto* array = new SArrayObj(-1, -1, writer);
  for (float v : {x1, y1, x2, y2})
    array->Append(new SRealObj(v, -1, -1, writer));
  return array;
}

}  // namespace pdf
