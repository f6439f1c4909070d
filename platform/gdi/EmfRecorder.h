// Records the GDI calls made on a metafile or printer DC as enhanced-metafile records.
// Internal to platform/gdi.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi/Blit.h"
#include "platform/gdi/EmfFormat.h"
#include "platform/gdi/GdiObjects.h"

namespace gdi {

class EnhMetafile : public Object {
 public:
  Kind kind() const override { return Kind::kEnhMetafile; }
  std::string bytes;
};

class EmfRecorder {
 public:
  // Record types of the calls that carry no special payload.
  enum Type : uint32_t {
    kSaveDc = emf::EMR_SAVEDC,
    kSetMapMode = emf::EMR_SETMAPMODE,
    kSetWindowExtEx = emf::EMR_SETWINDOWEXTEX,
    kSetViewportExtEx = emf::EMR_SETVIEWPORTEXTEX,
    kSetWindowOrgEx = emf::EMR_SETWINDOWORGEX,
    kSetViewportOrgEx = emf::EMR_SETVIEWPORTORGEX,
    kSetBrushOrgEx = emf::EMR_SETBRUSHORGEX,
    kSetGraphicsMode = 0x10000,  // not an EMF record: the world-transform records imply it
    kSetTextColor = emf::EMR_SETTEXTCOLOR,
    kSetBkColor = emf::EMR_SETBKCOLOR,
    kSetBkMode = emf::EMR_SETBKMODE,
    kSetTextAlign = emf::EMR_SETTEXTALIGN,
    kSetRop2 = emf::EMR_SETROP2,
    kSetStretchBltMode = emf::EMR_SETSTRETCHBLTMODE,
    kSetPolyFillMode = emf::EMR_SETPOLYFILLMODE,
    kSetMiterLimit = emf::EMR_SETMITERLIMIT,
    kMoveToEx = emf::EMR_MOVETOEX,
    kLineTo = emf::EMR_LINETO,
    kRectangle = emf::EMR_RECTANGLE,
    kEllipse = emf::EMR_ELLIPSE,
    kPolyline = emf::EMR_POLYLINE,
    kPolylineTo = emf::EMR_POLYLINETO,
    kPolygon = emf::EMR_POLYGON,
    kPolyBezier = emf::EMR_POLYBEZIER,
    kPolyBezierTo = emf::EMR_POLYBEZIERTO,
    kPolyPolygon = emf::EMR_POLYPOLYGON,
    kPolyPolyline = emf::EMR_POLYPOLYLINE,
    kBeginPath = emf::EMR_BEGINPATH,
    kEndPath = emf::EMR_ENDPATH,
    kAbortPath = emf::EMR_ABORTPATH,
    kCloseFigure = emf::EMR_CLOSEFIGURE,
    kFillPath = emf::EMR_FILLPATH,
    kStrokePath = emf::EMR_STROKEPATH,
    kStrokeAndFillPath = emf::EMR_STROKEANDFILLPATH,
    kFlattenPath = emf::EMR_FLATTENPATH,
    kWidenPath = emf::EMR_WIDENPATH,
    kSelectClipPath = emf::EMR_SELECTCLIPPATH,
  };

  // `dc` is the recording DC; its transform gives the bounds in reference pixels.
  explicit EmfRecorder(Dc* dc);
  ~EmfRecorder();

  // Emits EMR_DELETEOBJECT in every live recorder that created the object.
  static void ForgetEverywhere(const Object& object);

  void Simple(Type type);
  void Int(Type type, DWORD value);
  void Pair(Type type, LONG x, LONG y);
  void RestoreDc(int relative);
  void WorldTransform(const XFORM& xform, DWORD mode);
  void SelectObject(const Object& object);
  void ExtSelectClipRgn(HRGN region, int mode);
  void ClipRect(bool intersect, int l, int t, int r, int b);
  void SetPixel(int x, int y, COLORREF color);
  void FillRect(const RECT& rect, HBRUSH brush);
  void Box(Type type, int l, int t, int r, int b);
  void RoundRect(int l, int t, int r, int b, int w, int h);
  void Poly(Type type, const POINT* pts, DWORD count);
  void PolyPoly(Type type, const POINT* pts, const DWORD* counts, DWORD n);
  void Blt(int x, int y, int w, int h, DWORD rop, const SourcePixels* src);
  // EMR_ALPHABLEND of premultiplied 32-bit pixels (alpha in the top byte); `blend` is the
  // BLENDFUNCTION as a little-endian word.
  void AlphaBlend(int x, int y, int w, int h, const SourcePixels& src, DWORD blend);
  void StretchDiBits(int x,
                     int y,
                     int w,
                     int h,
                     int sx,
                     int sy,
                     int sw,
                     int sh,
                     const DibView& view,
                     const BITMAPINFO* info,
                     DWORD rop);
  void PlgBlt(const POINT* pts, const SourcePixels& src);
  // `dx` holds one advance per character in logical units.
  void Text(int x,
            int y,
            UINT options,
            const RECT* rect,
            const std::u16string& text,
            const std::vector<INT>& dx,
            const RECT& device_bounds);
  void Comment(const BYTE* data, UINT size);
  // Adds device-space points to the bounds.
  void AddBounds(double x, double y);

  // Finishes the metafile: header, records, EOF. `frame` in .01 mm, or null for the bounds.
  std::string Finish(const RECT* frame, const std::u16string& description);
  // Drops the recording (the DC went away without CloseEnhMetaFile).
  void Abandon();
  // Starts over for the next page of a printer DC.
  void Reset();

 private:
  void Begin(uint32_t type, size_t payload);
  void Put32(uint32_t v);
  void PutBytes(const void* data, size_t size);
  // The points of a poly record: 16-bit pairs when `small`, else 32-bit.
  void PutPoints(const POINT* pts, DWORD count, bool small);
  void Pad();
  void BoundsOfPoints(const POINT* pts, DWORD count);
  void BltRecord(uint32_t type, int x, int y, int w, int h, DWORD word, const SourcePixels* src);
  uint32_t EnsureObject(const Object& object);
  // A source's transform (identity), background colour and colour usage, then room for the
  // offsets and sizes of its bitmap; returns where that room starts, for PutBitmap.
  size_t PutSourceTransform();
  // The source's bitmap (header, then pixels), its offsets and sizes written into the room that
  // PutSourceTransform left at `offsets`, counted from the record's start.
  void PutBitmap(const SourcePixels& src, size_t offsets, size_t record_start);

  // The metafile header's room at the front of records_: Finish fills it in place, so a page
  // of tens of megabytes is not copied once more.
  static constexpr size_t kHeaderRoom = 108;

  Dc* dc_;
  std::string records_ = std::string(kHeaderRoom, '\0');
  uint32_t count_ = 0;
  std::map<const Object*, uint32_t> objects_;
  std::set<std::shared_ptr<const std::string>>
      fonts_sent_;                 // private font programs already embedded
  std::vector<bool> slots_{true};  // slot 0 is the metafile itself
  bool have_bounds_ = false;
  double bx0_ = 0, by0_ = 0, bx1_ = 0, by1_ = 0;
};

}  // namespace gdi
