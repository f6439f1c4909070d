// The GDI object table and the classes behind the handles: bitmaps, pens, brushes, fonts,
// regions, palettes, metafiles and device contexts. Internal to platform/gdi.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/gdi/Gdi.h"

namespace gdi {

enum class Kind { kDc, kBitmap, kPen, kBrush, kFont, kRegion, kPalette, kEnhMetafile, kMetafile };

class Object {
 public:
  virtual ~Object() = default;
  virtual Kind kind() const = 0;
  bool stock = false;
  int selected = 0;  // number of DCs (and saved states) holding the object
};

HGDIOBJ Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HGDIOBJ handle);
bool Remove(HGDIOBJ handle);
HGDIOBJ HandleOf(const Object* object);

template <typename T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle, Kind kind) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object || object->kind() != kind)
    return nullptr;
  return std::static_pointer_cast<T>(object);
}

// ---- pixels ----

// Pixels inside the library are 0x00RRGGBB words (Cairo's RGB24).
inline uint32_t ToXrgb(COLORREF c) {
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}
inline COLORREF ToColorref(uint32_t x) {
  return RGB((x >> 16) & 0xFF, (x >> 8) & 0xFF, x & 0xFF);
}

// A view of device-independent bits in any supported layout.
struct DibView {
  int width = 0, height = 0, bpp = 0;
  bool top_down = false;
  size_t stride = 0;
  const uint8_t* bits = nullptr;
  std::vector<uint32_t> palette;  // xRGB
  DWORD masks[3] = {0, 0, 0};     // 16 and 32 bits
  int shifts[3] = {0, 0, 0};
  int widths[3] = {0, 0, 0};

  // Fills the view from a header; checks dimensions, bit depth, compression and the size
  // of the colour table. `bits_size` (when not SIZE_MAX) is checked against the rows.
  bool Init(const BITMAPINFO* info, UINT usage, const void* bits, size_t bits_size);
  const uint8_t* Row(int y) const {
    return bits + static_cast<size_t>(top_down ? y : height - 1 - y) * stride;
  }
  uint32_t Read(int x, int y) const;
};

size_t DibStride(int width, int bpp);

class Bitmap : public Object {
 public:
  ~Bitmap() override;
  Kind kind() const override { return Kind::kBitmap; }

  // Allocates bits with every byte `fill`. Returns false when the size is out of range.
  bool Allocate(int width, int height, int bpp, bool top_down, uint8_t fill = 0);
  // Wraps bits owned by someone else (a driver surface).
  void Wrap(int width, int height, int bpp, bool top_down, uint8_t* bits, size_t stride);

  uint8_t* Row(int y) {
    return view.top_down ? data + y * view.stride : data + (view.height - 1 - y) * view.stride;
  }
  uint32_t Read(int x, int y) const { return view.Read(x, y); }
  void Write(int x, int y, uint32_t xrgb);

  // The Cairo surface drawing goes through. 32-bit top-down bitmaps are drawn in place;
  // other layouts through a shadow surface synchronised with Import/Export around each
  // drawing operation, limited to the rectangle the operation touches.
  cairo_surface_t* Surface();
  void Import(const RECT& r);
  void Export(const RECT& r);
  bool Direct() const { return direct_; }
  // Gives up the shadow surface once no DC draws into the bitmap: its pixels were exported
  // when each drawing ended, and the next drawing imports what it touches again.
  void DropShadow();
  int width() const { return view.width; }
  int height() const { return view.height; }

  DibView view;
  uint8_t* data = nullptr;
  bool dib = false;       // a DIB section
  bool owned = true;      // data allocated here
  bool mono_ddb = false;  // CreateBitmap(1 bpp): drawn with text/background colours
  bool raw32 = false;     // 32-bit pixels of four channels (CMYK): kept whole
  LONG x_ppm = 0, y_ppm = 0;

 private:
  uint32_t Nearest(uint32_t xrgb) const;
  cairo_surface_t* surface_ = nullptr;
  bool direct_ = false;
  // Large pixel blocks (the bits and the shadow surface's pixels) come from VirtualAlloc,
  // which maps them in huge pages: one fault instead of one per 4 KB on first touch.
  bool virtual_data_ = false;
  uint8_t* shadow_ = nullptr;
  size_t shadow_bytes_ = 0;
};

class Pen : public Object {
 public:
  Kind kind() const override { return Kind::kPen; }
  DWORD style = PS_SOLID;  // full style word (type, cap, join, dash)
  DWORD width = 0;
  COLORREF color = 0;
  bool ext = false;
  std::vector<DWORD> user_dashes;
  // Where a user-style pattern starts along the path, in logical units (SetPenDashOffset).
  double dash_offset = 0;
  DWORD Dash() const { return style & PS_STYLE_MASK; }
  bool Geometric() const { return ext ? (style & PS_TYPE_MASK) == PS_GEOMETRIC : width > 1; }
};

class Brush : public Object {
 public:
  Kind kind() const override { return Kind::kBrush; }
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;
  int pattern_w = 0, pattern_h = 0;
  std::vector<uint32_t> pattern;  // xRGB, top-down
  bool pattern_mono = false;      // 1-bit pattern: 0 = text colour, 1 = background
  std::vector<uint8_t> pattern_bits;
};

class Region : public Object {
 public:
  Kind kind() const override { return Kind::kRegion; }
  std::vector<RECT> rects;  // y-x banded, non-overlapping, non-empty
};

class Palette : public Object {
 public:
  Kind kind() const override { return Kind::kPalette; }
  std::vector<uint32_t> colors;
  ULONG eng_mode = 0;  // PAL_* of palettes made by EngCreatePalette
  DWORD masks[3] = {0, 0, 0};
};

struct FontFace;
class Font : public Object {
 public:
  Kind kind() const override { return Kind::kFont; }
  LOGFONTW lf{};
};

// ---- region arithmetic (device pixels) ----
using RectList = std::vector<RECT>;
RectList CombineRects(const RectList& a, const RectList& b, int mode);
RECT BoundsOf(const RectList& rects);
int RegionComplexity(const RectList& rects);
// Runs of set pixels of an A8 mask as a banded rectangle list.
RectList RectsFromMask(cairo_surface_t* mask, int offset_x, int offset_y);

// ---- affine helpers ----
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // x' = a x + c y + e; y' = b x + d y + f
  void Apply(double& x, double& y) const {
    const double nx = a * x + c * y + e;
    y = b * x + d * y + f;
    x = nx;
  }
  Matrix Then(const Matrix& next) const;  // this, then next
  bool Invert(Matrix* out) const;
  cairo_matrix_t ToCairo() const { return {a, b, c, d, e, f}; }
  bool AxisAligned() const { return b == 0 && c == 0; }
};

// ---- paths ----
enum PathOp : uint8_t { kMoveTo, kLineTo, kBezierTo, kClose };
struct PathPoint {
  double x, y;  // device coordinates
  PathOp op;
};
// The pixels an aliased fill of a closed device path covers, as a region. PathRegionByArea
// rasterises the path's whole box; PathRegion takes a rectangle from its two spans instead.
RectList PathRegion(const std::vector<PathPoint>& path, int fill_mode);
RectList PathRegionByArea(const std::vector<PathPoint>& path, int fill_mode);

// ---- device contexts ----

enum class DcKind { kMemory, kScreen, kInfo, kEnhMetafile, kDevice };

struct DcState {
  int map_mode = MM_TEXT;
  POINT window_org{0, 0}, viewport_org{0, 0};
  SIZE window_ext{1, 1}, viewport_ext{1, 1};
  int graphics_mode = GM_COMPATIBLE;
  XFORM world{1, 0, 0, 1, 0, 0};
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  std::shared_ptr<Bitmap> bitmap;
  COLORREF text_color = 0, bk_color = 0xFFFFFF;
  int bk_mode = OPAQUE;
  UINT text_align = TA_TOP | TA_LEFT;
  int rop2 = R2_COPYPEN, stretch_mode = BLACKONWHITE, fill_mode = ALTERNATE;
  POINT brush_org{0, 0};
  float miter_limit = 10.0f;
  POINT cur_pos{0, 0};
  COLORREF dc_brush_color = 0xFFFFFF, dc_pen_color = 0;
  bool clipped = false;
  RectList clip;  // device coordinates
};

class EmfRecorder;
struct SourcePixels;

class Dc : public Object {
 public:
  ~Dc() override;
  Kind kind() const override { return Kind::kDc; }
  DcKind dc_kind = DcKind::kMemory;
  DcState st;
  std::vector<DcState> saved;
  bool path_open = false;
  bool path_closed_ok = false;  // a finished path is available
  std::vector<PathPoint> path;
  // Device description.
  int width = 0, height = 0, dpi_x = 96, dpi_y = 96, bits_pixel = 32;
  int technology = DT_RASDISPLAY;
  int phys_w = 0, phys_h = 0, phys_off_x = 0, phys_off_y = 0;
  std::shared_ptr<Bitmap> screen;  // the screen DC's own pixels
  std::shared_ptr<EmfRecorder> recorder;
  // Applied after the page transform: the playback mapping of a metafile, or a band offset.
  Matrix outer;
  // Device DCs: the surface and its band origin.
  std::shared_ptr<Bitmap> device_bitmap;
  std::function<void(const std::string&)> call_log;
  // Metafile playback: the destination's clip, which the metafile's own clips cannot widen.
  bool meta_clipped = false;
  RectList meta_clip;
  // Metafile DCs: where CloseEnhMetaFile writes, the description and the frame (.01 mm).
  std::string emf_path;
  std::u16string emf_description;
  bool has_frame = false;
  RECT emf_frame{0, 0, 0, 0};
  // Printer DCs: the page sink and the page state.
  std::shared_ptr<class PageSinkHolder> printer;
  // Device DCs of a driver that hooks PlgBlt: given the device parallelogram, returns true
  // when the driver drew it.
  std::function<bool(Dc&, const double (*)[2], const SourcePixels&)> plg_hook;

  // The bitmap drawing lands in (null for information and metafile DCs).
  Bitmap* Target();
  // Logical to device.
  Matrix PageMatrix() const;
  Matrix Full() const;
  void SetDefaultClipSize(int w, int h) { width = w, height = h; }
  void Log(const std::string& line) {
    if (call_log)
      call_log(line);
  }
};

std::shared_ptr<Dc> LookupDc(HDC dc);
// Releases references held by a state (selected counts).
void ReleaseState(DcState& st);
void RetainState(const DcState& st);

// An operation drawing onto a DC's target. Creates a Cairo context in device space with the
// clip applied; Touch() announces a device rectangle before pixels there are changed.
class Painter {
 public:
  explicit Painter(Dc& dc);
  // Drawing that stays inside `within` (device pixels): the clip is taken there only, so that
  // a small shape under a clip of many rectangles costs its own area, not the clip's.
  Painter(Dc& dc, const RECT& within);
  ~Painter();
  bool ok() const { return cr_ != nullptr; }
  cairo_t* cr() { return cr_; }
  void Touch(RECT r);
  void TouchExtents(bool stroke);
  Bitmap* target() { return target_; }
  // The clip intersected with the surface, device coordinates.
  const RectList& clip() const { return clip_; }
  // The same for drawing that writes a bitmap's bits without a painter; with `within`, only
  // the part inside that box.
  static RectList DeviceClip(const Dc& dc, const Bitmap& target, const RECT* within = nullptr);
  // The bounds of DeviceClip, without making it.
  static RECT DeviceClipBounds(const Dc& dc, const Bitmap& target);

 private:
  Bitmap* target_ = nullptr;
  cairo_t* cr_ = nullptr;
  RECT touched_{0, 0, 0, 0};
  RectList clip_;
  RECT clip_bounds_{0, 0, 0, 0};

  void Begin(Dc& dc, const RECT* within);
};

// Helpers shared by the drawing files.
void SetSourceBrush(cairo_t* cr, Dc& dc, const Brush& brush);
uint32_t BrushPixel(const Dc& dc, const Brush& brush, int x, int y);
std::shared_ptr<Brush> CurrentBrush(Dc& dc);
std::shared_ptr<Pen> CurrentPen(Dc& dc);
// Fills and/or strokes a device path.
void DrawPath(Dc& dc, const std::vector<PathPoint>& path, bool fill, bool stroke);
void AppendPolyPath(Dc& dc, std::vector<PathPoint>& out, const POINT* pts, int count, bool close);

// Faces for the GDI+ text of this library: the family through the alias table, the Cairo
// face, the vertical metrics and, for `text`, the glyphs and advances in font units. Drawing
// with the face must hold FontMutex() (FreeType faces are not thread-safe).
struct FaceInfo {
  std::u16string text;  // in: the characters to look up
  cairo_font_face_t* cairo_face = nullptr;
  std::shared_ptr<void> keep;  // holds the face while the info lives
  int upem = 1000, ascent_u = 800, descent_u = 200, line_spacing_u = 1000;
  std::vector<unsigned long> glyphs;
  std::vector<double> advances_u;
};
bool FamilyExists(const std::u16string& family);
// The program of the private (memory) font a LOGFONT selects; null for system fonts.
std::shared_ptr<const std::string> PrivateFontProgram(const LOGFONTW& lf);
bool ResolveFace(const std::u16string& family, bool bold, bool italic, FaceInfo* out);
std::mutex& FontMutex();

// ---- the call log of the test mode ----

// Arguments formatted only when a log is listening.
struct PointsArg {
  PointsArg(const POINT* p, int n) : pts(p), count(n) {}
  PointsArg(const POINT* p, DWORD n) : pts(p), count(static_cast<int>(n)) {}
  const POINT* pts;
  int count;
};
struct XformArg {
  explicit XformArg(const XFORM* x) : xform(x) {}
  const XFORM* xform;
};
struct RectArg {
  explicit RectArg(const RECT* r) : rect(r) {}
  const RECT* rect;
};
struct TextArg {
  TextArg(LPCWSTR t, UINT n) : text(t), length(n) {}
  LPCWSTR text;
  UINT length;
};
struct ObjectArg {
  explicit ObjectArg(HGDIOBJ h) : handle(h) {}
  HGDIOBJ handle;
};
void AppendArg(std::string& out, long long v);
void AppendArg(std::string& out, double v);
void AppendArg(std::string& out, const PointsArg& a);
void AppendArg(std::string& out, const XformArg& a);
void AppendArg(std::string& out, const RectArg& a);
void AppendArg(std::string& out, const TextArg& a);
void AppendArg(std::string& out, const ObjectArg& a);
template <typename T>
void AppendArg(std::string& out, T v) requires std::is_arithmetic_v<T> {
  if constexpr (std::is_floating_point_v<T>)
    AppendArg(out, static_cast<double>(v));
  else
    AppendArg(out, static_cast<long long>(v));
}
// True while some DC has a call log, so that calls skip the lookup otherwise.
bool AnyCallLog();
void WriteCallLog(HDC dc, const std::string& line);

// Writes "Name(arg, arg, ...)" to the DC's call log, when it has one.
template <typename... Args>
void LogCall(HDC dc, const char* name, const Args&... args) {
  if (!AnyCallLog())
    return;
  std::string line = name;
  line += '(';
  bool first = true;
  ((line += first ? "" : ", ", first = false, AppendArg(line, args)), ...);
  line += ')';
  WriteCallLog(dc, line);
}

// Text (TextOut.cpp).
BOOL DrawText16(Dc& dc,
                int x,
                int y,
                UINT options,
                const RECT* rect,
                const std::u16string& text,
                const INT* dx);

}  // namespace gdi
