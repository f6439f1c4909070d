// SPDFRect, the page box record: left, bottom, right, top and the stored width and height.
#pragma once

namespace pdf {

class SArrayObj;
class TParser;

struct SPDFRect {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // left, bottom, right, top
  float width = 0, height = 0;

  void Clear() { *this = SPDFRect(); }
  // Nothing for a null source.
  void CopyFrom(const SPDFRect* other);
  // Corners ordered; width and height from the arguments plus 1 (boxes read from files).
  void SetOrdered(float left, float bottom, float right, float top);
  // Corners ordered; width and height exact (boxes of written pages).
  void SetOrderedExact(float left, float bottom, float right, float top);
  void Scale(float sx, float sy);
  // Every coordinate within 0.001 of 0.
  bool IsZero() const;
  // 90, 180 or 270: one to three steps (l, b, r, t) -> (t, l, b, r); other angles no step.
  void Rotate(int angle, bool normalise);
  void ClipTo(const SPDFRect& media);
  // A direct array of four reals: left, bottom, right, top.
  SArrayObj* ToArray(TParser* writer) const;
};

}  // namespace pdf
