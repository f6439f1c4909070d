// The GDI output device of the page interpreter: sets up the page's device context and its
// 24-bit bitmap, maps user space to the device, draws paths with pens and brushes, sets the
// clip, and draws images and image masks.
#pragma once

#include <cstdint>
#include <functional>

#include "pdf/core/geometry/Rect.h"
#include "pdf/render/content/GraphicsState.h"
#include "platform/gdi/Gdi.h"

namespace pdf {

class TPDFDoc;
class TXImage;
class TTextDrawer;
class TFontCache;

// Document flags: bit 0 advanced graphics mode, bit 1 world-transform mode.
inline constexpr int32_t kDocAdvancedMode = 0x01;
inline constexpr int32_t kDocWorldTransform = 0x02;

class TOutputDev {
 public:
  TOutputDev(TPDFDoc* document, int32_t flags);
  ~TOutputDev();
  TOutputDev(const TOutputDev&) = delete;
  TOutputDev& operator=(const TOutputDev&) = delete;

  // Clears the font records, makes `state` the device's state, drops pen and brush.
  void Reset(TGraphicsState* state);
  // Page set-up: map mode, resolution, rotated and scaled boxes, viewport origin, page
  // matrix, the 24-bit page bitmap (128 when it cannot be made) and the clip.
  void SetupPage(HDC dc,
                 const SPDFRect& media_box,
                 const SPDFRect& crop_box,
                 int32_t rotation,
                 float x_resolution,
                 float y_resolution,
                 void** bits,
                 int* bits_size,
                 int size[2]);
  void SetPageMatrix(int32_t rotation, const SPDFRect& crop_box);

  // Draws the state's path into a GDI path with pen and brush (39 without a DC); false when
  // nothing may be drawn (a singular CTM). `pure_fill` grows rectangles as fills want.
  bool FDrawPath(bool pure_fill);
  // Intersects the clip with the state's path.
  void StrokePath();
  // Paints the path that FDrawPath built: 1 stroke, 2 fill, 3 both.
  void Paint(int how, bool even_odd);
  // Text drawing through `paint`, with the state's constant alpha.
  void PaintText(const std::function<void()>& paint);
  // The image (converted already) into the unit square of the CTM.
  void FDrawImage(TXImage* image);
  // Clips to a rectangle given in user space under the current CTM.
  void ClipRect(float x1, float y1, float x2, float y2);
  // Charges painting that covers `pixels` device pixels to the page's work budget; past it,
  // kPdfErrWorkBudget ends the page before the paint.
  void CountPainting(uint64_t pixels) const;

  // World-transform mode: installs the CTM; false for a singular one or one the DC refuses.
  bool ApplyCTM();
  // Scales `xform` to the device and installs it; false when the DC refuses it.
  bool SetWorldXform(const XFORM& xform);
  bool world_mode() const { return (flags_ & kDocWorldTransform) != 0; }
  bool advanced_mode() const { return (flags_ & kDocAdvancedMode) != 0; }

  HDC dc() const { return dc_; }
  TGraphicsState* state() const { return state_; }
  int32_t rotation() const { return rotation_; }
  const SMatrix& page_matrix() const { return page_matrix_; }
  float scale_x() const { return scale_x_; }
  float scale_y() const { return scale_y_; }
  TTextDrawer* text_drawer() const { return text_; }
  TFontCache* font_cache() const { return fonts_; }
  // Glyph box of d1, for images inside Type 3 glyphs.
  float glyph_box[4] = {};
  // Set while a Type 3 glyph is drawn: the text drawer's matrix copy.
  const float* glyph_matrix = nullptr;
  SFontRec selected_font, requested_font;
  float text_extent[2] = {};

 private:
  void DrawSubPath(const TSubPath& sub, bool pure_fill);
  void DrawRect(const TSubPath& sub, bool pure_fill);
  // A path point (twentieths of user space) in the DC's logical units, unrounded and rounded.
  void ToLogical(float x, float y, double* lx, double* ly) const;
  POINT Transform(float x, float y) const;
  // The length of the current path in logical units, curves by their control polygons (never
  // shorter than the curve).
  double LogicalPathLength() const;
  // Chooses the logical units of `path` for the CTM in force and installs the CTM with them;
  // false for a singular CTM.
  bool ApplyPathCTM(const TPath& path);
  // The state's line width in logical units.
  double PenWidth() const;
  void DeletePenAndBrush();
  // The device pixels the current path may paint within the clip, the pen and its miter
  // included when `stroked`; false on a DC without pixels.
  bool PathDeviceBox(RECT* box, bool stroked) const;
  // Whether `path` is one rectangle with sides along the device's axes: the device makes the
  // clip of such a rectangle from its two sides, not its area.
  bool IsDeviceRectangle(const TPath& path) const;
  // Paints through `paint`, then blends the box's pixels from before back by 1 - alpha.
  void PaintTranslucent(const RECT& box, float alpha, const std::function<void()>& paint);
  void DrawImageThroughDib(TXImage* image, uint32_t format, int dx, int dy, int dw, int dh);

  int32_t flags_;
  TPDFDoc* document_;
  TGraphicsState* state_ = nullptr;
  float scale_x_ = 1, scale_y_ = 1;
  TTextDrawer* text_ = nullptr;
  TFontCache* fonts_ = nullptr;
  HDC dc_ = nullptr;
  int32_t rotation_ = 0;
  SMatrix page_matrix_;
  HPEN pen_ = nullptr;
  HBRUSH brush_ = nullptr;
  // World-transform mode: logical units per twentieth of user space for the path being
  // drawn. GDI takes whole logical units; under a scaling CTM a twentieth of a unit may cover
  // many device pixels, so the path gets finer units and the CTM is divided by as much.
  double path_units_ = 1;
  // The dashes and gaps the pen of the current path makes along it (0 for a solid pen): the
  // stroke is charged by them, since a tiny pattern on a long path makes millions of pieces
  // whatever the path's box.
  uint64_t dash_pieces_ = 0;
};

}  // namespace pdf
