// Device contexts: creation, attributes, map modes and world transforms, saved states,
// device capabilities, and the Painter that every drawing call goes through.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace gdi {

void InitDcState(Dc& dc);
std::shared_ptr<Bitmap> NewBitmap(int w, int h, int bpp, bool top_down);

namespace {

// Process-wide settings of the display that screen and memory DCs take their size and resolution
// from. The mutex guards the other fields, so hold it for any read or write of them.
struct ScreenConfig {
  std::mutex mutex;
  int width = 1920, height = 1080, dpi = 96;
  // Created by the first screen DC and then shared by later ones, so what one screen DC draws
  // another can read back.
  std::shared_ptr<Bitmap> pixels;
  PrinterDcProvider printer_provider;
};

// The object is allocated once and never freed, so code that runs while static objects are being
// destroyed at exit can still use it.
ScreenConfig& Screen() {
  static ScreenConfig* config = new ScreenConfig;
  return *config;
}

}  // namespace

void SetScreenForTesting(int width, int height, int dpi) {
  ScreenConfig& s = Screen();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.width = width;
  s.height = height;
  s.dpi = dpi;
  // Dropping the bitmap makes the next screen DC allocate one of the new size. Screen DCs that
  // already exist keep their own reference to the old pixels.
  s.pixels.reset();
}

void SetPrinterDcProvider(PrinterDcProvider provider) {
  ScreenConfig& s = Screen();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.printer_provider = std::move(provider);
}

// Composes two transforms so that this one applies first and n second. With this scaling by 2 and
// n moving by 10, x = 3 becomes 6 and then 16. Swapping the two would give 26, so the order of the
// calls matters.
Matrix Matrix::Then(const Matrix& n) const {
  Matrix r;
  r.a = a * n.a + b * n.c;
  r.b = a * n.b + b * n.d;
  r.c = c * n.a + d * n.c;
  r.d = c * n.b + d * n.d;
  r.e = e * n.a + f * n.c + n.e;
  r.f = e * n.b + f * n.d + n.f;
  return r;
}

// Returns false and leaves out untouched when the matrix collapses the plane or its determinant is
// not finite. The result is written while the members are still being read, so out must not be
// this matrix. Example: x scaled by 2 and moved by 10, y scaled by 4 and moved by 20, gives det 8,
// a = 4/8 = 0.5 and e = -40/8 = -5, so device x 12 maps back to 1.
bool Matrix::Invert(Matrix* out) const {
  const double det = a * d - b * c;
  if (det == 0 || !std::isfinite(det))
    return false;
  out->a = d / det;
  out->b = -b / det;
  out->c = -c / det;
  out->d = a / det;
  out->e = (c * f - d * e) / det;
  out->f = (b * e - a * f) / det;
  return true;
}

Dc::~Dc() {
  // The live state and each saved copy hold their own references, because SaveDC retains before it
  // copies. Each must therefore be released once here.
  ReleaseState(st);
  for (DcState& s : saved)
    ReleaseState(s);
}

// The bitmap that drawing lands on, or null for kinds without pixels, such as information and
// enhanced metafile DCs. Callers must test for null; Painter then stays without a cairo context.
Bitmap* Dc::Target() {
  switch (dc_kind) {
    case DcKind::kMemory:
      return st.bitmap.get();
    case DcKind::kScreen:
      return screen.get();
    case DcKind::kDevice:
      return device_bitmap.get();
    default:
      return nullptr;
  }
}

// Maps logical page units to device pixels from the stored origins and extents. In MM_TWIPS at 96
// dpi the extents are 1440 and 96 by -96, so sx is 1/15 and sy is -1/15, and y = -1440 lands 96
// pixels below the viewport origin.
Matrix Dc::PageMatrix() const {
  Matrix m;
  double sx = static_cast<double>(st.viewport_ext.cx) / st.window_ext.cx;
  double sy = static_cast<double>(st.viewport_ext.cy) / st.window_ext.cy;
  if (st.map_mode == MM_ISOTROPIC) {
    // Both axes take the smaller magnitude, and each keeps its own sign so that a flipped axis
    // stays flipped: scales of 2 and -3 become 2 and -2. The stored extents are not changed.
    const double s = std::min(std::abs(sx), std::abs(sy));
    sx = sx < 0 ? -s : s;
    sy = sy < 0 ? -s : s;
  }
  m.a = sx;
  m.d = sy;
  // Chosen so that the window origin lands exactly on the viewport origin: window_org.x * sx + e
  // equals viewport_org.x.
  m.e = st.viewport_org.x - st.window_org.x * sx;
  m.f = st.viewport_org.y - st.window_org.y * sy;
  return m;
}

// The whole path from logical to device coordinates: world transform, then page mapping, then the
// DC's outer matrix. Outside GM_ADVANCED the stored world transform is ignored and an unmodified
// Matrix takes its place.
Matrix Dc::Full() const {
  Matrix world;
  if (st.graphics_mode == GM_ADVANCED) {
    world = {st.world.eM11, st.world.eM12, st.world.eM21,
             st.world.eM22, st.world.eDx,  st.world.eDy};
  }
  return world.Then(PageMatrix()).Then(outer);
}

Painter::Painter(Dc& dc) {
  Begin(dc, nullptr);
}

Painter::Painter(Dc& dc, const RECT& within) {
  Begin(dc, &within);
}

// Sets up the cairo context with the DC's clip already applied. Without a target it returns early,
// and Touch and the destructor then do nothing because they test cr_. No transform is set here, so
// drawing code works in device pixels unless it sets its own.
void Painter::Begin(Dc& dc, const RECT* within) {
  target_ = dc.Target();
  if (!target_)
    return;
  cairo_surface_t* surface = target_->Surface();
  // Cairo has to be told that the pixels may have changed behind its back before it draws on them
  // again.
  if (target_->Direct())
    cairo_surface_mark_dirty(surface);
  clip_ = DeviceClip(dc, *target_, within);
  clip_bounds_ = BoundsOf(clip_);
  cr_ = cairo_create(surface);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  for (const RECT& r : clip_)
    cairo_rectangle(cr_, r.left, r.top, r.right - r.left, r.bottom - r.top);
  // With an empty clip list the path is empty too, and clipping to an empty path shuts out all
  // drawing, which is what an empty clip calls for.
  cairo_clip(cr_);
}

namespace {

// The parts of `rects` inside `box`: a band structure cut by one rectangle stays one.
RectList CutTo(const RectList& rects, const RECT& box) {
  RectList out;
  for (const RECT& r : rects) {
    const RECT c{std::max(r.left, box.left), std::max(r.top, box.top), std::min(r.right, box.right),
                 std::min(r.bottom, box.bottom)};
    // Rectangles are half-open, so one that merely touches the box has no area and is dropped. In
    // a box 100 wide, a span from 10 to 200 becomes 10 to 100, and one starting at 100 vanishes.
    if (c.left < c.right && c.top < c.bottom)
      out.push_back(c);
  }
  return out;
}

// Disjoint inputs give a rectangle whose left is not below its right, or whose top is not below
// its bottom. Callers must test for that before they use the result.
RECT Overlap(const RECT& a, const RECT& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace

// Intersects the surface, the optional limit, the DC's clip and the meta clip, in device pixels.
// An empty list means that nothing can be drawn, while a DC without a clip yields the whole box.
RectList Painter::DeviceClip(const Dc& dc, const Bitmap& target, const RECT* within) {
  // Each clip rectangle cut to the surface (and to `within`): linear in the clip's
  // rectangles, where combining two regions band by band is not.
  RECT box{0, 0, target.width(), target.height()};
  if (within != nullptr)
    box = Overlap(box, *within);
  if (box.left >= box.right || box.top >= box.bottom)
    return {};
  RectList clip = dc.st.clipped ? CutTo(dc.st.clip, box) : RectList{box};
  // Both lists are cut to the box before they are combined, so the costlier region operation sees
  // only rectangles that matter for this surface.
  if (dc.meta_clipped)
    clip = CombineRects(clip, CutTo(dc.meta_clip, box), RGN_AND);
  return clip;
}

// Gives the same bounds as DeviceClip without building the rectangle list, except under a meta
// clip. There the list is needed, because two regions can overlap in less than their bounding
// boxes do.
RECT Painter::DeviceClipBounds(const Dc& dc, const Bitmap& target) {
  if (dc.meta_clipped)
    return BoundsOf(DeviceClip(dc, target));
  const RECT whole{0, 0, target.width(), target.height()};
  if (!dc.st.clipped)
    return whole.right > 0 && whole.bottom > 0 ? whole : RECT{0, 0, 0, 0};
  RECT b{0, 0, 0, 0};
  // Marks that b holds a real rectangle. Without it the zero start value would join the union: a
  // lone clip of 10,10 to 20,20 would come out as 0,0 to 20,20.
  bool any = false;
  for (const RECT& r : dc.st.clip) {
    const RECT c = Overlap(r, whole);
    if (c.left >= c.right || c.top >= c.bottom)
      continue;
    b = any ? RECT{std::min(b.left, c.left), std::min(b.top, c.top), std::max(b.right, c.right),
                   std::max(b.bottom, c.bottom)}
            : c;
    any = true;
  }
  return b;
}

// Finishes the drawing in a fixed order: the context goes first, then the surface is flushed so
// that pending cairo work reaches its pixels, and then the touched box is exported. Pixels drawn
// without a prior Touch are not covered by that export.
Painter::~Painter() {
  if (!cr_)
    return;
  cairo_destroy(cr_);
  cairo_surface_t* surface = target_->Surface();
  cairo_surface_flush(surface);
  if (touched_.right > touched_.left && touched_.bottom > touched_.top)
    target_->Export(touched_);
}

// Announces that the device rectangle r is about to be drawn on, so call it before the drawing
// itself. The rectangle is cut to the clip's bounds, and one that falls entirely outside them
// costs nothing.
void Painter::Touch(RECT r) {
  if (!cr_)
    return;
  const RECT clip_box = clip_bounds_;
  r.left = std::max(r.left, clip_box.left);
  r.top = std::max(r.top, clip_box.top);
  r.right = std::min(r.right, clip_box.right);
  r.bottom = std::min(r.bottom, clip_box.bottom);
  if (r.left >= r.right || r.top >= r.bottom)
    return;
  if (touched_.right <= touched_.left) {
    target_->Import(r);
    touched_ = r;
    return;
  }
  // Import only what was not imported before: pixels already drawn must not be reloaded.
  const RECT grown{std::min(r.left, touched_.left), std::min(r.top, touched_.top),
                   std::max(r.right, touched_.right), std::max(r.bottom, touched_.bottom)};
  // The box grows to cover the gap between the areas too, since the destructor exports it as a
  // whole. With 0 to 10 touched and 20 to 30 added on the same rows, the box becomes 0 to 30 and
  // the strip from 10 to 30 is imported.
  for (const RECT& part : CombineRects({grown}, {touched_}, RGN_DIFF))
    target_->Import(part);
  touched_ = grown;
}

// Touches the area that the current cairo path will cover. Call it before the fill or stroke,
// which consume the path, and for a stroke after the line width and the other pen settings are in
// place, since the extents depend on them.
void Painter::TouchExtents(bool stroke) {
  double x0, y0, x1, y1;
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  cairo_restore(cr_);
  if (stroke)
    cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
  else
    cairo_fill_extents(cr_, &x0, &y0, &x1, &y1);
  // Extents are in user space; take the device box of their corners.
  double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  double dx0 = 1e18, dy0 = 1e18, dx1 = -1e18, dy1 = -1e18;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr_, &xs[i], &ys[i]);
    dx0 = std::min(dx0, xs[i]), dy0 = std::min(dy0, ys[i]);
    dx1 = std::max(dx1, xs[i]), dy1 = std::max(dy1, ys[i]);
  }
  // Bounding the values at 2^28 keeps the conversions to LONG and the margins added below within
  // range, even for huge coordinates.
  constexpr double kLimit = 1 << 28;
  dx0 = std::clamp(dx0, -kLimit, kLimit), dx1 = std::clamp(dx1, -kLimit, kLimit);
  dy0 = std::clamp(dy0, -kLimit, kLimit), dy1 = std::clamp(dy1, -kLimit, kLimit);
  // The box is rounded outwards with a spare pixel or more on each side, so 10.2 to 20.7 becomes 9
  // to 23. Touch cuts off whatever passes the clip.
  Touch({static_cast<LONG>(std::floor(dx0)) - 1, static_cast<LONG>(std::floor(dy0)) - 1,
         static_cast<LONG>(std::ceil(dx1)) + 2, static_cast<LONG>(std::ceil(dy1)) + 2});
}

// Builds a DC with default state and the display's size and resolution; the caller still has to
// register it with Insert to get a handle. Only a screen DC is given the shared pixels, so other
// kinds depend on what their creator attaches.
std::shared_ptr<Dc> NewDc(DcKind kind) {
  auto dc = std::make_shared<Dc>();
  dc->dc_kind = kind;
  InitDcState(*dc);
  ScreenConfig& s = Screen();
  std::lock_guard<std::mutex> lock(s.mutex);
  dc->width = s.width;
  dc->height = s.height;
  dc->dpi_x = dc->dpi_y = s.dpi;
  if (kind == DcKind::kScreen) {
    // Tested and filled under the lock, so two threads that open the first screen DC together end
    // up with the same bitmap.
    if (!s.pixels)
      s.pixels = NewBitmap(s.width, s.height, 32, true);
    dc->screen = s.pixels;
  }
  return dc;
}

namespace {

// Extents of the fixed map modes: logical units per inch against device pixels per inch.
void FixedExtents(Dc& dc, int units_per_inch) {
  dc.st.window_ext = {units_per_inch, units_per_inch};
  // The negative height makes y grow upwards in these modes. In MM_LOMETRIC at 96 dpi, 254 units,
  // which are one inch, span 96 pixels.
  dc.st.viewport_ext = {dc.dpi_x, -dc.dpi_y};
}

void ResetExtents(Dc& dc) {
  switch (dc.st.map_mode) {
    case MM_LOMETRIC:
      FixedExtents(dc, 254);
      break;
    case MM_HIMETRIC:
      FixedExtents(dc, 2540);
      break;
    case MM_LOENGLISH:
      FixedExtents(dc, 100);
      break;
    case MM_HIENGLISH:
      FixedExtents(dc, 1000);
      break;
    case MM_TWIPS:
      FixedExtents(dc, 1440);
      break;
    default:
      dc.st.window_ext = {1, 1};
      dc.st.viewport_ext = {1, 1};
      break;
  }
}

template <typename R, typename F>
R WithDc(HDC hdc, R fail, F f) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return fail;
  return static_cast<R>(f(*dc));
}

}  // namespace

}  // namespace gdi

using namespace gdi;

HDC GetDC(HWND window) {
  if (window) {
    // Window surfaces are attached by the windowing layer; none exist here yet.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<HDC>(Insert(NewDc(DcKind::kScreen)));
}

int ReleaseDC(HWND, HDC dc) {
  // GetDC makes a fresh DC on each call, so releasing one simply deletes it. The shared screen
  // pixels outlive it.
  return DeleteDC(dc) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC hdc) {
  if (hdc && !LookupDc(hdc))
    return nullptr;
  auto dc = NewDc(DcKind::kMemory);
  // A memory DC starts with a 1 x 1 monochrome bitmap selected.
  static std::shared_ptr<Bitmap> default_bitmap = [] {
    auto b = NewBitmap(1, 1, 1, true);
    b->mono_ddb = true;
    b->stock = true;
    Insert(b);
    return b;
  }();
  dc->st.bitmap = default_bitmap;
  // The bitmap is put into the state directly here, so its selection count has to be raised by
  // hand as well.
  ++default_bitmap->selected;
  // Replaces the display size that NewDc filled in, so the size matches the selected bitmap.
  dc->width = dc->height = 1;
  if (hdc) {
    auto ref = LookupDc(hdc);
    // The fixed map modes compute their extents from the resolution, so copying it makes a
    // millimetre as long here as on the reference DC.
    dc->dpi_x = ref->dpi_x;
    dc->dpi_y = ref->dpi_y;
  }
  return static_cast<HDC>(Insert(dc));
}

namespace {

bool IsDisplay(const std::string& driver, const std::string& device) {
  auto upper = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // The display is recognised regardless of letter case by the driver name, by the device name
  // when no driver is given, or by the device path of the first display under any driver.
  return upper(driver) == "DISPLAY" || (driver.empty() && upper(device) == "DISPLAY") ||
         upper(device) == "\\\\.\\DISPLAY1";
}

HDC CreateDcCommon(const std::string& driver,
                   const std::string& device,
                   const void* devmode,
                   bool information) {
  if (IsDisplay(driver, device)) {
    auto dc = NewDc(information ? DcKind::kInfo : DcKind::kScreen);
    return static_cast<HDC>(Insert(dc));
  }
  PrinterDcProvider provider;
  {
    ScreenConfig& s = Screen();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The provider is copied under the lock but called after it is released. The mutex is not
    // recursive, so a provider that called NewDc with the lock held would deadlock.
    provider = s.printer_provider;
  }
  if (!provider) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  return provider(device, devmode, information);
}

std::string Narrow(LPCWSTR s) {
  return s ? win::Utf16ToUtf8(s) : std::string();
}

}  // namespace

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void* devmode) {
  return CreateDcCommon(Narrow(driver), Narrow(device), devmode, false);
}
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const void* devmode) {
  return CreateDcCommon(driver ? driver : "", device ? device : "", devmode, false);
}
HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void* devmode) {
  return CreateDcCommon(Narrow(driver), Narrow(device), devmode, true);
}
HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR, const void* devmode) {
  return CreateDcCommon(driver ? driver : "", device ? device : "", devmode, true);
}

BOOL DeleteDC(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Abandon();
  Remove(hdc);
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return 0;
  Bitmap* target = dc->Target();
  // A DC with pixels reports the size of its bitmap; the others report the size stored in the DC.
  const int w = target ? target->width() : dc->width;
  const int h = target ? target->height() : dc->height;
  switch (index) {
    case DRIVERVERSION:
      return 0x4000;
    case TECHNOLOGY:
      return dc->dc_kind == DcKind::kEnhMetafile ? DT_METAFILE : dc->technology;
    case HORZSIZE:
      // Pixels to millimetres: 1920 pixels at 96 dpi are 20 inches, so 508 mm, and 1080 pixels
      // come to 285.75, reported as 286.
      return static_cast<int>(std::lround(w * 25.4 / dc->dpi_x));
    case VERTSIZE:
      return static_cast<int>(std::lround(h * 25.4 / dc->dpi_y));
    case HORZRES:
      return w;
    case VERTRES:
      return h;
    case BITSPIXEL:
      return target ? target->view.bpp : dc->bits_pixel;
    case PLANES:
      return 1;
    case NUMCOLORS:
    case NUMBRUSHES:
    case NUMPENS:
      return -1;
    case RASTERCAPS:
      return RC_BITBLT | RC_STRETCHBLT | RC_STRETCHDIB | RC_DI_BITMAP | RC_DIBTODEV;
    case ASPECTX:
    case ASPECTY:
      return 36;
    case ASPECTXY:
      // The diagonal of a 36 by 36 pixel aspect, 50.9 rounded up.
      return 51;
    case LOGPIXELSX:
      return dc->dpi_x;
    case LOGPIXELSY:
      return dc->dpi_y;
    case SIZEPALETTE:
    case NUMRESERVED:
      return 0;
    case COLORRES:
      return 24;
    case PHYSICALWIDTH:
      // Without a stored paper size, a printer reports its printable width as the physical one,
      // and other devices report 0.
      return dc->phys_w ? dc->phys_w : (dc->technology == DT_RASPRINTER ? w : 0);
    case PHYSICALHEIGHT:
      return dc->phys_h ? dc->phys_h : (dc->technology == DT_RASPRINTER ? h : 0);
    case PHYSICALOFFSETX:
      return dc->phys_off_x;
    case PHYSICALOFFSETY:
      return dc->phys_off_y;
  }
  return 0;
}

int SaveDC(HDC hdc) {
  gdi::LogCall(hdc, "SaveDC");
  auto dc = LookupDc(hdc);
  if (!dc)
    return 0;
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kSaveDc);
  // Copying the state does not by itself count references to the selected objects. Retaining first
  // gives the saved copy its own, which RestoreDC or the destructor later gives up.
  RetainState(dc->st);
  dc->saved.push_back(dc->st);
  // The new depth doubles as the level number that RestoreDC accepts, so levels start at 1 and 0
  // is free to mean failure.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int which) {
  gdi::LogCall(hdc, "RestoreDC", which);
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // Negative values count back from the latest save.
  const int index = which < 0 ? depth + which + 1 : which;
  if (index < 1 || index > depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dc->recorder)
    dc->recorder->RestoreDc(index - depth - 1);  // the record takes only relative levels
  ReleaseState(dc->st);
  dc->st = dc->saved[static_cast<size_t>(index - 1)];
  // Releases the saves above the restored level, which are discarded. Restoring level 1 of 3
  // releases entries 2 and 1 but not entry 0, whose references now belong to the live state;
  // releasing that one too would drop them twice.
  for (int i = depth - 1; i >= index; --i)
    ReleaseState(dc->saved[static_cast<size_t>(i)]);
  // The restored state's references move back into the live state.
  dc->saved.resize(static_cast<size_t>(index - 1));
  // The restored state may have another bitmap selected, so the cached size has to follow it.
  if (dc->st.bitmap) {
    dc->width = dc->st.bitmap->width();
    dc->height = dc->st.bitmap->height();
  }
  return TRUE;
}

int SetMapMode(HDC hdc, int mode) {
  gdi::LogCall(hdc, "SetMapMode", mode);
  return WithDc(hdc, 0, [&](Dc& dc) {
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Recorded only after the mode has been checked, so a refused call leaves no trace in the
    // metafile.
    if (dc.recorder)
      dc.recorder->Int(EmfRecorder::kSetMapMode, mode);
    const int old = dc.st.map_mode;
    dc.st.map_mode = mode;
    // Switching to an (an)isotropic mode keeps the current extents, as GDI does.
    if (mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC)
      ResetExtents(dc);
    return old;
  });
}

int GetMapMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.st.map_mode; });
}

namespace {

// Shared by the window and viewport setters. The previous extent is reported even when the call is
// then ignored or refused.
BOOL SetExt(HDC hdc, int x, int y, SIZE* old, bool window) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    SIZE& ext = window ? dc.st.window_ext : dc.st.viewport_ext;
    if (old)
      *old = ext;
    if (dc.st.map_mode != MM_ISOTROPIC && dc.st.map_mode != MM_ANISOTROPIC)
      return TRUE;  // ignored in fixed modes
    // PageMatrix divides by the window extent, and a zero viewport extent would flatten the page
    // so that it could not be inverted.
    if (x == 0 || y == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (dc.recorder)
      dc.recorder->Pair(window ? EmfRecorder::kSetWindowExtEx : EmfRecorder::kSetViewportExtEx, x,
                        y);
    ext = {x, y};
    return TRUE;
  });
}

BOOL SetOrg(HDC hdc, int x, int y, POINT* old, bool window) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    POINT& org = window ? dc.st.window_org : dc.st.viewport_org;
    if (old)
      *old = org;
    if (dc.recorder)
      dc.recorder->Pair(window ? EmfRecorder::kSetWindowOrgEx : EmfRecorder::kSetViewportOrgEx, x,
                        y);
    org = {x, y};
    return TRUE;
  });
}

}  // namespace

BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* old) {
  gdi::LogCall(dc, "SetWindowExtEx", x, y);
  return SetExt(dc, x, y, old, true);
}
BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* old) {
  gdi::LogCall(dc, "SetViewportExtEx", x, y);
  return SetExt(dc, x, y, old, false);
}
BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old) {
  gdi::LogCall(dc, "SetWindowOrgEx", x, y);
  return SetOrg(dc, x, y, old, true);
}
BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old) {
  gdi::LogCall(dc, "SetViewportOrgEx", x, y);
  return SetOrg(dc, x, y, old, false);
}
BOOL GetWindowExtEx(HDC hdc, SIZE* out) {
  return WithDc(hdc, FALSE,
                [&](Dc& dc) -> BOOL { return out ? (*out = dc.st.window_ext, TRUE) : FALSE; });
}
BOOL GetViewportExtEx(HDC hdc, SIZE* out) {
  return WithDc(hdc, FALSE,
                [&](Dc& dc) -> BOOL { return out ? (*out = dc.st.viewport_ext, TRUE) : FALSE; });
}
BOOL GetWindowOrgEx(HDC hdc, POINT* out) {
  return WithDc(hdc, FALSE,
                [&](Dc& dc) -> BOOL { return out ? (*out = dc.st.window_org, TRUE) : FALSE; });
}
BOOL GetViewportOrgEx(HDC hdc, POINT* out) {
  return WithDc(hdc, FALSE,
                [&](Dc& dc) -> BOOL { return out ? (*out = dc.st.viewport_org, TRUE) : FALSE; });
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old) {
  POINT p;
  if (!GetViewportOrgEx(hdc, &p))
    return FALSE;
  // Goes through the ordinary setter, so a recording DC stores the resulting absolute origin
  // rather than the offset, and old receives the value from before the move.
  return SetViewportOrgEx(hdc, p.x + dx, p.y + dy, old);
}
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old) {
  POINT p;
  if (!GetWindowOrgEx(hdc, &p))
    return FALSE;
  return SetWindowOrgEx(hdc, p.x + dx, p.y + dy, old);
}
BOOL ScaleViewportExtEx(HDC hdc, int xn, int xd, int yn, int yd, SIZE* old) {
  SIZE s;
  if (!GetViewportExtEx(hdc, &s) || xd == 0 || yd == 0)
    return FALSE;
  // Multiplying before dividing keeps precision in integers: 3 scaled by 1/2 gives 1, not 0. A
  // result that truncates to 0 is refused by SetExt in the modes that accept extents.
  return SetViewportExtEx(hdc, s.cx * xn / xd, s.cy * yn / yd, old);
}
BOOL ScaleWindowExtEx(HDC hdc, int xn, int xd, int yn, int yd, SIZE* old) {
  SIZE s;
  if (!GetWindowExtEx(hdc, &s) || xd == 0 || yd == 0)
    return FALSE;
  return SetWindowExtEx(hdc, s.cx * xn / xd, s.cy * yn / yd, old);
}

int SetGraphicsMode(HDC hdc, int mode) {
  gdi::LogCall(hdc, "SetGraphicsMode", mode);
  return WithDc(hdc, 0, [&](Dc& dc) {
    if (mode != GM_COMPATIBLE && mode != GM_ADVANCED) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (mode == GM_COMPATIBLE && dc.st.graphics_mode == GM_ADVANCED) {
      // Leaving the advanced mode requires an identity world transform.
      const XFORM& w = dc.st.world;
      if (w.eM11 != 1 || w.eM12 != 0 || w.eM21 != 0 || w.eM22 != 1 || w.eDx != 0 || w.eDy != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
    }
    if (dc.recorder)
      dc.recorder->Int(EmfRecorder::kSetGraphicsMode, mode);
    const int old = dc.st.graphics_mode;
    dc.st.graphics_mode = mode;
    return old;
  });
}

int GetGraphicsMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.st.graphics_mode; });
}

namespace {
// True for a transform that cannot be inverted or holds infinities or NaN. The products are formed
// in double, so large float coefficients do not overflow.
bool Singular(const XFORM& x) {
  const double det = static_cast<double>(x.eM11) * x.eM22 - static_cast<double>(x.eM12) * x.eM21;
  return det == 0 || !std::isfinite(det) || !std::isfinite(x.eDx) || !std::isfinite(x.eDy);
}
}  // namespace

BOOL SetWorldTransform(HDC hdc, const XFORM* xform) {
  gdi::LogCall(hdc, "SetWorldTransform", gdi::XformArg(xform));
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (!xform || dc.st.graphics_mode != GM_ADVANCED || Singular(*xform)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (dc.recorder)
      dc.recorder->WorldTransform(*xform, 0);
    dc.st.world = *xform;
    return TRUE;
  });
}

BOOL GetWorldTransform(HDC hdc, XFORM* xform) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (!xform)
      return FALSE;
    *xform = dc.st.world;
    return TRUE;
  });
}

// The result applies a first and b second. It is built in a local, so out may point to either
// input; writing directly would change coefficients that later lines still read.
BOOL CombineTransform(XFORM* out, const XFORM* a, const XFORM* b) {
  if (!out || !a || !b)
    return FALSE;
  XFORM r;
  r.eM11 = a->eM11 * b->eM11 + a->eM12 * b->eM21;
  r.eM12 = a->eM11 * b->eM12 + a->eM12 * b->eM22;
  r.eM21 = a->eM21 * b->eM11 + a->eM22 * b->eM21;
  r.eM22 = a->eM21 * b->eM12 + a->eM22 * b->eM22;
  r.eDx = a->eDx * b->eM11 + a->eDy * b->eM21 + b->eDx;
  r.eDy = a->eDx * b->eM12 + a->eDy * b->eM22 + b->eDy;
  *out = r;
  return TRUE;
}

BOOL ModifyWorldTransform(HDC hdc, const XFORM* xform, DWORD mode) {
  gdi::LogCall(hdc, "ModifyWorldTransform", gdi::XformArg(xform), mode);
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (dc.st.graphics_mode != GM_ADVANCED || mode < MWT_IDENTITY || mode > MWT_RIGHTMULTIPLY ||
        (mode != MWT_IDENTITY && !xform)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    XFORM next{1, 0, 0, 1, 0, 0};
    // A left multiply applies xform before the current world transform, a right multiply after it.
    // With a world that scales by 2 and an xform that moves by 10, left gives an offset of 20 and
    // right one of 10. Identity mode keeps the starting value and does not need xform.
    if (mode == MWT_LEFTMULTIPLY)
      CombineTransform(&next, xform, &dc.st.world);
    else if (mode == MWT_RIGHTMULTIPLY)
      CombineTransform(&next, &dc.st.world, xform);
    if (Singular(next)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (dc.recorder)
      dc.recorder->WorldTransform(xform ? *xform : next, mode);
    dc.st.world = next;
    return TRUE;
  });
}

BOOL LPtoDP(HDC hdc, POINT* points, int count) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (!points || count < 0)
      return FALSE;
    const Matrix m = dc.Full();
    for (int i = 0; i < count; ++i) {
      double x = points[i].x, y = points[i].y;
      m.Apply(x, y);
      // Rounds to the nearest pixel with halves going away from zero, so 2.5 becomes 3 and -2.5
      // becomes -3.
      points[i] = {static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
    }
    return TRUE;
  });
}

BOOL DPtoLP(HDC hdc, POINT* points, int count) {
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    Matrix inverse;
    // The inverse is worked out before the loop, so a mapping that cannot be inverted fails with
    // the points unchanged.
    if (!points || count < 0 || !dc.Full().Invert(&inverse))
      return FALSE;
    for (int i = 0; i < count; ++i) {
      double x = points[i].x, y = points[i].y;
      inverse.Apply(x, y);
      points[i] = {static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
    }
    return TRUE;
  });
}

// ---- simple attributes ----

namespace {

template <typename T, typename Get>
T SetAttr(HDC hdc, T value, T fail, EmfRecorder::Type type, Get get) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return fail;
  if (dc->recorder)
    dc->recorder->Int(type, static_cast<DWORD>(value));
  T& slot = get(*dc);
  const T old = slot;
  slot = value;
  return old;
}

}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) {
  gdi::LogCall(dc, "SetTextColor", color);
  // Masking off the top byte means CLR_INVALID can never be stored, so callers can tell an old
  // colour from a failure.
  return SetAttr<COLORREF>(dc, color & 0xFFFFFF, CLR_INVALID, EmfRecorder::kSetTextColor,
                           [](Dc& d) -> COLORREF& { return d.st.text_color; });
}
COLORREF GetTextColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.st.text_color; });
}
COLORREF SetBkColor(HDC dc, COLORREF color) {
  gdi::LogCall(dc, "SetBkColor", color);
  return SetAttr<COLORREF>(dc, color & 0xFFFFFF, CLR_INVALID, EmfRecorder::kSetBkColor,
                           [](Dc& d) -> COLORREF& { return d.st.bk_color; });
}
COLORREF GetBkColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [](Dc& dc) { return dc.st.bk_color; });
}
int SetBkMode(HDC dc, int mode) {
  gdi::LogCall(dc, "SetBkMode", mode);
  if (mode != TRANSPARENT && mode != OPAQUE)
    return 0;
  return SetAttr<int>(dc, mode, 0, EmfRecorder::kSetBkMode,
                      [](Dc& d) -> int& { return d.st.bk_mode; });
}
int GetBkMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.st.bk_mode; });
}
UINT SetTextAlign(HDC dc, UINT align) {
  gdi::LogCall(dc, "SetTextAlign", align);
  return SetAttr<UINT>(dc, align, GDI_ERROR, EmfRecorder::kSetTextAlign,
                       [](Dc& d) -> UINT& { return d.st.text_align; });
}
UINT GetTextAlign(HDC hdc) {
  return WithDc(hdc, GDI_ERROR, [](Dc& dc) { return dc.st.text_align; });
}
int SetROP2(HDC dc, int rop2) {
  gdi::LogCall(dc, "SetROP2", rop2);
  if (rop2 < R2_BLACK || rop2 > R2_WHITE)
    return 0;
  return SetAttr<int>(dc, rop2, 0, EmfRecorder::kSetRop2, [](Dc& d) -> int& { return d.st.rop2; });
}
int GetROP2(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.st.rop2; });
}
int SetStretchBltMode(HDC dc, int mode) {
  gdi::LogCall(dc, "SetStretchBltMode", mode);
  if (mode < BLACKONWHITE || mode > HALFTONE)
    return 0;
  return SetAttr<int>(dc, mode, 0, EmfRecorder::kSetStretchBltMode,
                      [](Dc& d) -> int& { return d.st.stretch_mode; });
}
int GetStretchBltMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.st.stretch_mode; });
}
int SetPolyFillMode(HDC dc, int mode) {
  gdi::LogCall(dc, "SetPolyFillMode", mode);
  if (mode != ALTERNATE && mode != WINDING)
    return 0;
  return SetAttr<int>(dc, mode, 0, EmfRecorder::kSetPolyFillMode,
                      [](Dc& d) -> int& { return d.st.fill_mode; });
}
int GetPolyFillMode(HDC hdc) {
  return WithDc(hdc, 0, [](Dc& dc) { return dc.st.fill_mode; });
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old) {
  gdi::LogCall(hdc, "SetBrushOrgEx", x, y);
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    if (old)
      *old = dc.st.brush_org;
    if (dc.recorder)
      dc.recorder->Pair(EmfRecorder::kSetBrushOrgEx, x, y);
    dc.st.brush_org = {x, y};
    return TRUE;
  });
}
BOOL GetBrushOrgEx(HDC hdc, POINT* out) {
  return WithDc(hdc, FALSE,
                [&](Dc& dc) -> BOOL { return out ? (*out = dc.st.brush_org, TRUE) : FALSE; });
}
BOOL SetMiterLimit(HDC hdc, float limit, float* old) {
  gdi::LogCall(hdc, "SetMiterLimit", limit);
  return WithDc(hdc, FALSE, [&](Dc& dc) -> BOOL {
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(limit >= 1.0f)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (old)
      *old = dc.st.miter_limit;
    if (dc.recorder)
      dc.recorder->Int(EmfRecorder::kSetMiterLimit, static_cast<DWORD>(limit));
    dc.st.miter_limit = limit;
    return TRUE;
  });
}
BOOL GetMiterLimit(HDC hdc, float* out) {
  return WithDc(hdc, FALSE,
                [&](Dc& dc) -> BOOL { return out ? (*out = dc.st.miter_limit, TRUE) : FALSE; });
}
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](Dc& dc) {
    const COLORREF old = dc.st.dc_brush_color;
    dc.st.dc_brush_color = color & 0xFFFFFF;
    return old;
  });
}
COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](Dc& dc) {
    const COLORREF old = dc.st.dc_pen_color;
    dc.st.dc_pen_color = color & 0xFFFFFF;
    return old;
  });
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  return WithDc(hdc, CLR_INVALID, [&](Dc& dc) -> COLORREF {
    Bitmap* target = dc.Target();
    double dx = x, dy = y;
    dc.Full().Apply(dx, dy);
    // Flooring assigns a point to the pixel that contains it, so -0.5 belongs to pixel -1 and not
    // to pixel 0.
    const int px = static_cast<int>(std::floor(dx)), py = static_cast<int>(std::floor(dy));
    if (!target || px < 0 || py < 0 || px >= target->width() || py >= target->height())
      return CLR_INVALID;
    if (target->Direct())
      cairo_surface_flush(target->Surface());
    return ToColorref(target->Read(px, py));
  });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return CLR_INVALID;
  if (dc->recorder) {
    // A recording DC stores the logical point and the colour as given and draws nothing.
    dc->recorder->SetPixel(x, y, color);
    return color;
  }
  Painter p(*dc);
  if (!p.ok())
    return CLR_INVALID;
  double dx = x, dy = y;
  dc->Full().Apply(dx, dy);
  // A point the transform takes beyond any surface lies outside the clip, as GDI reports it.
  constexpr double kFar = 1 << 30;
  // Checked before the conversion to int, which is undefined for values out of range. The negated
  // form also catches NaN. Nothing has been touched yet, so the Painter exports nothing on this
  // return.
  if (!(std::fabs(dx) < kFar && std::fabs(dy) < kFar))
    return CLR_INVALID;
  const int px = static_cast<int>(std::floor(dx)), py = static_cast<int>(std::floor(dy));
  // Must precede the fill: it imports the pixel's present content and marks it for export.
  p.Touch({px, py, px + 1, py + 1});
  cairo_set_source_rgb(p.cr(), GetRValue(color) / 255.0, GetGValue(color) / 255.0,
                       GetBValue(color) / 255.0);
  cairo_rectangle(p.cr(), px, py, 1, 1);
  cairo_fill(p.cr());
  return color & 0xFFFFFF;
}
