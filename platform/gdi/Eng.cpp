// The graphics-engine services of the printer driver: engine bitmaps (surfaces), palettes,
// clip and colour-translation objects, and the blits, all drawn through the transfer routine
// that GDI uses. A surface associated with HOOK_PLGBLT sends parallelogram blits played into
// it to the driver's DrvPlgBlt.
#include "platform/gdi/Eng.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdi/Blit.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Status.h"

namespace gdi {

std::shared_ptr<Dc> NewDc(DcKind kind);

namespace {

// Handed around by shared_ptr: a surface associated with the device keeps its function table alive
// even after UnregisterDevice has dropped the registry entry.
struct EngDevice {
  DHPDEV pdev = nullptr;
  std::vector<DRVFN> functions;
  // Stays PAL_BGR unless RegisterDevice gets an engine-made palette. Only PAL_CMYK changes
  // behaviour here, through the raw32 flag set in EngAssociateSurface.
  ULONG palette_mode = PAL_BGR;

  // Linear search in which the first entry with the index wins. Null means the driver does not
  // supply that function, so callers must test before calling.
  PFN Find(ULONG index) const {
    for (const DRVFN& f : functions)
      if (f.iFunc == index)
        return f.pfn;
    return nullptr;
  }
};

// The address of `so` is both what drivers receive and the key of Registry::by_object, so an
// EngSurface must stay where it was allocated and must not be copied to another place.
struct EngSurface {
  SURFOBJ so{};
  std::shared_ptr<Bitmap> bitmap;
  bool banding = false;
  // The HOOK_ bits from EngAssociateSurface. CreateSurfaceDc reads them once, when the DC is made.
  FLONG hooks = 0;
  std::shared_ptr<EngDevice> device;
};

// The rectangles behind a CLIPOBJ, which itself carries only their bounds. Empty rectangles are
// dropped before they get here.
struct ClipData {
  std::vector<RECTL> rects;
  std::vector<RECTL> order;  // the order of the running enumeration
  // Index into `order` of the next rectangle CLIPOBJ_bEnum hands out; it never exceeds
  // order.size(). There is one cursor per clip object, so two enumerations of the same clip
  // disturb each other.
  size_t next = 0;
};

// The mutex guards the maps, the log callback and the counter, and also the enumeration state
// inside ClipData. It is not recursive: FindSurface, Log and FillSurfaceObject take it themselves,
// so none of them may be called while it is held.
struct Registry {
  std::mutex mutex;
  std::map<HSURF, std::shared_ptr<EngSurface>> surfaces;
  // A second index of the same surfaces as `surfaces`. EngCreateBitmap and EngDeleteSurface change
  // both under one lock so that they stay in step.
  std::map<const SURFOBJ*, std::shared_ptr<EngSurface>> by_object;
  std::map<HDEV, std::shared_ptr<EngDevice>> devices;
  std::map<const CLIPOBJ*, std::shared_ptr<ClipData>> clips;
  std::function<void(const std::string&)> log;
  // Source of the iUniq stamps of surfaces and clip objects. It is incremented before use, so the
  // first stamp is 1.
  ULONG uniq = 0;
};

Registry& Reg() {
  // Allocated once and never destroyed, so calls made during static destruction at process exit
  // still find a live registry.
  static Registry* r = new Registry;
  return *r;
}

// Set while the engine makes and drops surfaces of its own, which the call log leaves out.
thread_local bool quiet = false;

void Log(const std::string& line) {
  if (quiet)
    return;
  // The callback is copied under the lock and run after it is released. Running it inside would
  // deadlock as soon as it called an engine function that takes the same mutex.
  std::function<void(const std::string&)> log;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    log = Reg().log;
  }
  if (log)
    log(line);
}

// Looks the pointer up without dereferencing it, so a SURFOBJ that EngCreateBitmap did not make,
// or a null one, simply yields null. The returned shared_ptr keeps the surface alive after the
// lock is gone, even if another thread deletes it.
std::shared_ptr<EngSurface> FindSurface(const SURFOBJ* so) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  auto it = Reg().by_object.find(so);
  return it == Reg().by_object.end() ? nullptr : it->second;
}

std::shared_ptr<EngSurface> FindSurface(HSURF handle) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  auto it = Reg().surfaces.find(handle);
  return it == Reg().surfaces.end() ? nullptr : it->second;
}

// Zero marks a format without a fixed pixel size here; EngCreateBitmap turns that into
// ERROR_INVALID_PARAMETER.
int BitsOf(ULONG format) {
  switch (format) {
    case BMF_1BPP:
      return 1;
    case BMF_4BPP:
      return 4;
    case BMF_8BPP:
      return 8;
    case BMF_16BPP:
      return 16;
    case BMF_24BPP:
      return 24;
    case BMF_32BPP:
      return 32;
  }
  return 0;
}

std::string RectText(const RECTL& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The clip of a blit as device rectangles; `clipped` false when the whole surface is open.
bool ClipRects(CLIPOBJ* clip, RectList* out) {
  // On this path `out` is left untouched, so the caller must look at the result before using the
  // list.
  if (!clip || clip->iDComplexity == DC_TRIVIAL)
    return false;
  std::shared_ptr<ClipData> data;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().clips.find(clip);
    if (it != Reg().clips.end())
      data = it->second;
  }
  // Returning true with an empty list is meaningful: everything is clipped away. That happens for
  // a complex clip without rectangles and for empty bounds.
  RectList rects;
  // A clip object the registry does not know has only its bounds to offer, so even a DC_COMPLEX
  // one falls through to the branch below.
  if (data && clip->iDComplexity == DC_COMPLEX) {
    for (const RECTL& r : data->rects)
      if (r.left < r.right && r.top < r.bottom)
        rects = CombineRects(rects, {r}, RGN_OR);
  } else if (clip->rclBounds.left < clip->rclBounds.right &&
             clip->rclBounds.top < clip->rclBounds.bottom) {
    rects.push_back(clip->rclBounds);
  }
  *out = std::move(rects);
  return true;
}

// A DC over the surface's pixels with the blit's clip: the transfer routine draws through it.
std::shared_ptr<Dc> SurfaceTarget(EngSurface& surface, CLIPOBJ* clip) {
  // This DC is not entered in the handle table; it lives only as long as the blit that holds it.
  // It shares the surface's bitmap, so drawing lands directly in the surface's pixels.
  auto dc = NewDc(DcKind::kDevice);
  dc->device_bitmap = surface.bitmap;
  dc->width = surface.bitmap->width();
  dc->height = surface.bitmap->height();
  RectList rects;
  if (ClipRects(clip, &rects)) {
    dc->st.clipped = true;
    dc->st.clip = std::move(rects);
  }
  return dc;
}

// The source rectangle's pixels, through the colour translation when its table applies.
bool SourceOf(EngSurface& surface, const RECTL& r, XLATEOBJ* xlate, SourcePixels* out) {
  const Bitmap& b = *surface.bitmap;
  // The corners are put in order first, so a reversed rectangle reads the same pixels as an
  // upright one. Mirroring is left to the caller, as EngStretchBlt does with its corners.
  const LONG x0 = std::min(r.left, r.right), x1 = std::max(r.left, r.right);
  const LONG y0 = std::min(r.top, r.bottom), y1 = std::max(r.top, r.bottom);
  // The rectangle sets the size of the buffer: it must lie inside the surface.
  if (x0 < 0 || y0 < 0 || x1 > b.width() || y1 > b.height() || x0 == x1 || y0 == y1)
    return false;
  out->width = x1 - x0;
  out->height = y1 - y0;
  out->pixels.resize(static_cast<size_t>(out->width) * out->height);
  const DibView& v = b.view;
  // The table is indexed by pixel value, so it applies only to surfaces of 8 bits or less; deeper
  // pixels ignore the translation.
  const bool table = xlate && (xlate->flXlate & XO_TABLE) && xlate->pulXlate && v.bpp <= 8;
  for (LONG y = y0; y < y1; ++y) {
    uint32_t* row = &out->pixels[static_cast<size_t>(y - y0) * out->width];
    const uint8_t* in = v.Row(y);
    for (LONG x = x0; x < x1; ++x) {
      uint32_t value;
      // Raw surfaces keep all four bytes of the pixel as they are, because the top byte carries
      // data there and must not be lost in a conversion to RGB.
      if (b.raw32 && v.bpp == 32) {
        std::memcpy(&value, in + 4 * ptrdiff_t{x}, 4);
      } else if (table) {
        // Pixels are packed with the leftmost in the high bits. At 4 bits and x = 5 the byte is 5
        // * 4 / 8 = 2 and the shift 8 - 4 - 4 = 0, the low half of the third byte.
        const int shift = 8 - v.bpp - static_cast<int>((x * v.bpp) % 8);
        const uint32_t index = (in[x * v.bpp / 8] >> shift) & ((1u << v.bpp) - 1);
        // An index past the table becomes 0 here, whereas XLATEOBJ_iXlate answers 0xFFFFFFFF for
        // the same case.
        value = index < xlate->cEntries ? xlate->pulXlate[index] & 0xFFFFFF : 0;
      } else {
        value = v.Read(x, y);
      }
      row[x - x0] = value;
    }
  }
  return true;
}

// A blit's destination surface and the pixels of its source rectangle. False, with
// ERROR_INVALID_PARAMETER, when a surface is unknown, a mask is given, the destination's
// place (`where`) or the source rectangle is missing, or the rectangle does not lie inside its
// surface.
struct BlitParts {
  // Holds the destination for the whole blit, so a concurrent EngDeleteSurface cannot free it
  // between StartBlit and FinishBlit.
  std::shared_ptr<EngSurface> dest;
  SourcePixels src;
};
bool StartBlit(SURFOBJ* dest,
               SURFOBJ* source,
               SURFOBJ* mask,
               const void* where,
               const RECTL* source_rect,
               XLATEOBJ* xlate,
               BlitParts* out) {
  out->dest = FindSurface(dest);
  auto s = FindSurface(source);
  // The order of the tests matters: SourceOf dereferences the source surface and rectangle and so
  // must come last. It copies the pixels out before anything is drawn, which lets source and
  // destination be the same surface, even overlapping.
  if (!out->dest || !s || mask || !where || !source_rect ||
      !SourceOf(*s, *source_rect, xlate, &out->src)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Draws the blit's source pixels onto the parallelogram `corners` of its destination (top-left,
// top-right, bottom-left), through `clip`.
BOOL FinishBlit(BlitParts& blit, CLIPOBJ* clip, const double (&corners)[3][2], ULONG mode) {
  auto dc = SurfaceTarget(*blit.dest, clip);
  // HALFTONE is the one stretch mode told apart; other values all take the same path. The raw32
  // flag comes from the destination, not from the source.
  return Transfer(*dc, corners, &blit.src, SRCCOPY, mode == HALFTONE, blit.dest->bitmap->raw32)
             ? TRUE
             : FALSE;
}

// Fills in the fields that describe the pixels. The handle and device fields are set by
// EngCreateBitmap and EngAssociateSurface. The registry mutex must not be held, as the stamp at
// the end takes it.
void FillSurfaceObject(EngSurface& s, ULONG format) {
  Bitmap& b = *s.bitmap;
  SURFOBJ& so = s.so;
  so.sizlBitmap = {b.width(), b.height()};
  so.cjBits = static_cast<ULONG>(b.view.stride * b.height());
  so.pvBits = b.data;
  so.lDelta = static_cast<LONG>(b.view.stride);
  if (b.view.top_down) {
    so.pvScan0 = b.data;
  } else {
    // pvScan0 is the top row of the image, which in a bottom-up bitmap comes last in memory. With
    // a stride of 400 and 3 rows it is b.data + 800, and lDelta is -400, so adding lDelta still
    // moves one row down.
    so.pvScan0 = b.data + b.view.stride * (b.height() - 1);
    so.lDelta = -so.lDelta;
  }
  so.iBitmapFormat = format;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = b.view.top_down ? BMF_TOPDOWN : 0;
  std::lock_guard<std::mutex> lock(Reg().mutex);
  so.iUniq = ++Reg().uniq;
}

}  // namespace

HDEV RegisterDevice(DHPDEV pdev, const DRVENABLEDATA& functions, HPALETTE palette) {
  // The table is copied below, so its length is bounded first and a non-zero count needs a
  // pointer. A count of zero is accepted and gives a device with no functions.
  if (functions.c > 4096 || (functions.c && !functions.pdrvfn)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto device = std::make_shared<EngDevice>();
  device->pdev = pdev;
  device->functions.assign(functions.pdrvfn, functions.pdrvfn + functions.c);
  // Palettes without an eng_mode, meaning those not made by EngCreatePalette, are ignored and
  // leave the default mode.
  if (auto p = LookupAs<Palette>(palette, Kind::kPalette); p && p->eng_mode)
    device->palette_mode = p->eng_mode;
  // The handle is the address of the device object. The registry entry keeps the object alive, so
  // the address cannot be reused while the handle is registered.
  HDEV handle = reinterpret_cast<HDEV>(device.get());
  std::lock_guard<std::mutex> lock(Reg().mutex);
  Reg().devices[handle] = device;
  return handle;
}

void UnregisterDevice(HDEV device) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  Reg().devices.erase(device);
}

// An empty function turns logging off. A call already under way on another thread may still run
// the old callback after this returns, since Log works on a copy.
void SetEngCallLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  Reg().log = std::move(log);
}

// The caller owns the result and must release it with DeleteClipObj, which also drops the registry
// entry. Null is returned only for a non-zero count without rectangles.
CLIPOBJ* CreateClipObj(const RECTL* rects, ULONG count) {
  if (count && !rects)
    return nullptr;
  auto* clip = new CLIPOBJ{};
  auto data = std::make_shared<ClipData>();
  RECTL bounds{0, 0, 0, 0};
  for (ULONG i = 0; i < count; ++i) {
    if (rects[i].left >= rects[i].right || rects[i].top >= rects[i].bottom)
      continue;
    // The first non-empty rectangle replaces the zero bounds; otherwise the union would stretch to
    // the origin. For 10,10,20,20 and 30,5,40,15 the bounds become 10,5,40,20.
    if (data->rects.empty())
      bounds = rects[i];
    bounds.left = std::min(bounds.left, rects[i].left);
    bounds.top = std::min(bounds.top, rects[i].top);
    bounds.right = std::max(bounds.right, rects[i].right);
    bounds.bottom = std::max(bounds.bottom, rects[i].bottom);
    data->rects.push_back(rects[i]);
  }
  clip->rclBounds = bounds;
  // No rectangles at all also gives DC_COMPLEX. Together with the empty list this makes ClipRects
  // report a clip that lets nothing through, rather than an open surface.
  clip->iDComplexity = data->rects.size() == 1 ? DC_RECT : DC_COMPLEX;
  clip->iFComplexity = data->rects.size() == 1 ? FC_RECT : FC_COMPLEX;
  clip->iMode = TC_RECTANGLES;
  std::lock_guard<std::mutex> lock(Reg().mutex);
  clip->iUniq = ++Reg().uniq;
  Reg().clips[clip] = data;
  return clip;
}

void DeleteClipObj(CLIPOBJ* clip) {
  if (!clip)
    return;
  {
    // The entry goes before the memory does: a later CLIPOBJ at the same address must not find the
    // old rectangles.
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().clips.erase(clip);
  }
  delete clip;
}

// The surface must be associated with its device before this call, because the parallelogram hook
// is chosen here and not looked up again.
HDC CreateSurfaceDc(HSURF handle, int dpi_x, int dpi_y, POINT origin) {
  auto surface = FindSurface(handle);
  if (!surface || dpi_x <= 0 || dpi_y <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = NewDc(DcKind::kDevice);
  dc->device_bitmap = surface->bitmap;
  dc->width = surface->bitmap->width();
  dc->height = surface->bitmap->height();
  dc->dpi_x = dpi_x;
  dc->dpi_y = dpi_y;
  dc->technology = DT_RASPRINTER;
  // Shifts drawing so that `origin` falls on the surface's first pixel. For a band that starts at
  // row 512, an origin of 0,512 moves row 512 to row 0.
  dc->outer.e = -origin.x;
  dc->outer.f = -origin.y;
  PFN plg = surface->device && (surface->hooks & HOOK_PLGBLT)
                ? surface->device->Find(INDEX_DrvPlgBlt)
                : nullptr;
  if (plg) {
    // The DC holds the bitmap but only a weak reference to the surface. Once EngDeleteSurface has
    // run and no one else holds the surface, the hook returns false without calling the driver.
    std::weak_ptr<EngSurface> weak = surface;
    auto driver = reinterpret_cast<PFN_DrvPlgBlt>(plg);
    dc->plg_hook = [weak, driver](Dc& target, const double(*corners)[2],
                                  const SourcePixels& src) -> bool {
      auto s = weak.lock();
      if (!s || src.width <= 0 || src.height <= 0)
        return false;
      // The source travels to the driver as a 32-bit engine bitmap.
      quiet = true;
      HBITMAP source =
          EngCreateBitmap({src.width, src.height}, src.width * 4, BMF_32BPP, BMF_TOPDOWN, nullptr);
      quiet = false;
      if (!source)
        return false;
      // The pointer stays valid until EngDeleteSurface below, so the driver must be finished with
      // the source by then.
      SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(source));
      // Copied row by row through lDelta, because the two buffers may have different strides.
      for (int y = 0; y < src.height; ++y)
        std::memcpy(static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta,
                    src.Row(y), 4 * static_cast<size_t>(src.width));
      // Starting from the whole surface and intersecting keeps the driver's rectangles inside the
      // bitmap even when the DC's clip reaches beyond it. If nothing is left, the driver gets a
      // clip with no rectangles.
      RectList rects{RECT{0, 0, s->bitmap->width(), s->bitmap->height()}};
      if (target.st.clipped)
        rects = CombineRects(rects, target.st.clip, RGN_AND);
      if (target.meta_clipped)
        rects = CombineRects(rects, target.meta_clip, RGN_AND);
      CLIPOBJ* clip = CreateClipObj(rects.data(), static_cast<ULONG>(rects.size()));
      POINTFIX pts[3];
      for (int i = 0; i < 3; ++i) {
        // POINTFIX has four fractional bits, so 10.5 becomes 168. The clamp keeps huge coordinates
        // within a 32-bit FIX, where the conversion would otherwise overflow.
        const double x = std::clamp(corners[i][0] * 16, -2e9, 2e9);
        const double y = std::clamp(corners[i][1] * 16, -2e9, 2e9);
        pts[i] = {static_cast<FIX>(std::lround(x)), static_cast<FIX>(std::lround(y))};
      }
      RECTL rect{0, 0, src.width, src.height};
      POINTL brush_origin{0, 0};
      const ULONG mode = static_cast<ULONG>(target.st.stretch_mode);
      Log("DrvPlgBlt " + std::to_string(pts[0].x) + "," + std::to_string(pts[0].y) + " " +
          std::to_string(pts[1].x) + "," + std::to_string(pts[1].y) + " " +
          std::to_string(pts[2].x) + "," + std::to_string(pts[2].y) + " src=" + RectText(rect));
      // Both surface objects are registered ones, so the driver can pass them straight back to
      // EngPlgBlt or EngStretchBlt. Logging is on again at this point, and such calls appear in
      // the log after the DrvPlgBlt line.
      const BOOL ok = driver(&s->so, so, nullptr, clip, nullptr, nullptr, &brush_origin, pts, &rect,
                             nullptr, mode);
      DeleteClipObj(clip);
      EngUnlockSurface(so);
      // The flag is per thread, so calls made by other threads meanwhile are still logged.
      quiet = true;
      EngDeleteSurface(reinterpret_cast<HSURF>(source));
      quiet = false;
      return ok != FALSE;
    };
  }
  return static_cast<HDC>(Insert(dc));
}

}  // namespace gdi

using namespace gdi;

// `delta` counts only with caller memory, and only its magnitude: the row direction comes from
// BMF_TOPDOWN. Without `bits` the bitmap chooses its own stride.
HBITMAP EngCreateBitmap(SIZEL size, LONG delta, ULONG format, FLONG flags, void* bits) {
  const int bpp = BitsOf(format);
  if (!bpp || size.cx <= 0 || size.cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_shared<Bitmap>();
  const bool top_down = (flags & BMF_TOPDOWN) != 0;
  if (bits) {
    // Caller memory: the scan-line length must hold a row, and the whole size stays within
    // what the engine allocates itself.
    const size_t row = (static_cast<size_t>(size.cx) * bpp + 7) / 8;
    // Widened to 64 bits before abs, since the most negative LONG has no positive counterpart. A
    // row is rounded up to whole bytes, so 10 pixels at 1 bit need a stride of at least 2.
    const size_t stride = static_cast<size_t>(std::abs(static_cast<int64_t>(delta)));
    if (stride < row || stride * static_cast<size_t>(size.cy) > (size_t{1} << 30)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    bitmap->Wrap(size.cx, size.cy, bpp, top_down, static_cast<uint8_t*>(bits), stride);
  } else if (!bitmap->Allocate(size.cx, size.cy, bpp, top_down)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (bpp <= 8) {
    // Indexed surfaces start with a grey ramp until a palette says otherwise.
    const size_t n = size_t{1} << bpp;
    bitmap->view.palette.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // Spreads the indices evenly over 0 to 255: at 4 bits the step is 17, at 1 bit the two
      // entries are black and white. Since n is at least 2, the divisor is never zero.
      const uint32_t g = static_cast<uint32_t>(i * 255 / (n - 1));
      bitmap->view.palette[i] = (g << 16) | (g << 8) | g;
    }
  }
  bitmap->dib = true;
  auto surface = std::make_shared<EngSurface>();
  surface->bitmap = bitmap;
  // One handle value serves as both HBITMAP and HSURF. It is needed before the surface can be
  // registered, because it is the key in `surfaces`.
  HBITMAP handle = static_cast<HBITMAP>(Insert(bitmap));
  surface->so.hsurf = reinterpret_cast<HSURF>(handle);
  FillSurfaceObject(*surface, format);
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().surfaces[surface->so.hsurf] = surface;
    Reg().by_object[&surface->so] = surface;
  }
  Log("EngCreateBitmap " + std::to_string(size.cx) + "x" + std::to_string(size.cy) +
      " bpp=" + std::to_string(bpp) + (top_down ? " topdown" : ""));
  return handle;
}

BOOL EngMarkBandingSurface(HSURF handle) {
  auto s = FindSurface(handle);
  if (!s)
    return FALSE;
  s->banding = true;
  Log("EngMarkBandingSurface");
  return TRUE;
}

namespace gdi {
bool IsBandingSurface(HSURF handle) {
  auto s = FindSurface(handle);
  return s && s->banding;
}
}  // namespace gdi

// May be called again to change device or hooks. DCs that CreateSurfaceDc has already made keep
// the driver function they were given.
BOOL EngAssociateSurface(HSURF handle, HDEV hdev, FLONG hooks) {
  auto s = FindSurface(handle);
  std::shared_ptr<EngDevice> device;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().devices.find(hdev);
    if (it != Reg().devices.end())
      device = it->second;
  }
  if (!s || !device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->device = device;
  s->hooks = hooks;
  s->so.hdev = hdev;
  s->so.dhpdev = device->pdev;
  // On a CMYK device the four bytes of a 32-bit pixel are all colour components, so the blits must
  // carry them unconverted. The flag is recomputed on each association, so moving to another kind
  // of device clears it.
  s->bitmap->raw32 = device->palette_mode == PAL_CMYK && s->bitmap->view.bpp == 32;
  Log("EngAssociateSurface hooks=" + std::to_string(hooks));
  return TRUE;
}

BOOL EngEraseSurface(SURFOBJ* so, RECTL* rect, ULONG color) {
  auto s = FindSurface(so);
  if (!s)
    return FALSE;
  Bitmap& b = *s->bitmap;
  // A null rectangle means the whole surface. After trimming to the surface an empty or reversed
  // rectangle paints nothing, yet the call still succeeds and is logged.
  RECTL r = rect ? *rect : RECTL{0, 0, b.width(), b.height()};
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, b.width());
  r.bottom = std::min<LONG>(r.bottom, b.height());
  const int bpp = b.view.bpp;
  // Whole-byte pixels: the first row is filled pixel by pixel and copied to the others (a
  // band surface is erased before every band, so this runs on megabytes per band).
  if (bpp >= 8 && r.left < r.right && r.top < r.bottom) {
    const size_t px = static_cast<size_t>(bpp / 8);
    const size_t bytes = static_cast<size_t>(r.right - r.left) * px;
    uint8_t* first = b.Row(r.top) + static_cast<size_t>(r.left) * px;
    if (px == 4) {
      const auto value = static_cast<uint32_t>(color);
      for (size_t x = 0; x < bytes; x += 4)
        std::memcpy(first + x, &value, 4);
    } else {
      // Writes the colour's low byte first: 0x112233 at 24 bits is stored as 33 22 11.
      for (size_t x = 0; x < bytes; ++x)
        first[x] = static_cast<uint8_t>(color >> (8 * (x % px)));
    }
    for (LONG y = r.top + 1; y < r.bottom; ++y)
      std::memcpy(b.Row(y) + static_cast<size_t>(r.left) * px, first, bytes);
  }
  // Pixels smaller than a byte: each one masked into its byte.
  for (LONG y = r.top; bpp < 8 && y < r.bottom; ++y) {
    uint8_t* row = b.Row(y);
    for (LONG x = r.left; x < r.right; ++x) {
      // At 1 bit and x = 10 the byte is 1 and the shift 8 - 1 - 2 = 5, so the mask is 0x20 and the
      // seven neighbouring pixels keep their values.
      const int shift = 8 - bpp - static_cast<int>((x * bpp) % 8);
      uint8_t& byte = row[x * bpp / 8];
      const uint8_t mask = static_cast<uint8_t>(((1u << bpp) - 1) << shift);
      byte = static_cast<uint8_t>((byte & ~mask) | ((color << shift) & mask));
    }
  }
  // The pixels were written without cairo's knowledge; it has to be told, or it may go on using
  // what it cached before.
  if (b.Direct())
    cairo_surface_mark_dirty(b.Surface());
  Log("EngEraseSurface " + RectText(r) + " color=" + std::to_string(color));
  return TRUE;
}

HPALETTE EngCreatePalette(ULONG mode,
                          ULONG count,
                          ULONG* colors,
                          FLONG red,
                          FLONG green,
                          FLONG blue) {
  auto palette = std::make_shared<Palette>();
  // Only PAL_INDEXED reads `colors` and `count`, and only PAL_BITFIELDS reads the three masks; the
  // other modes ignore them.
  switch (mode) {
    case PAL_INDEXED:
      if (count > 65536 || (count && !colors)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      for (ULONG i = 0; i < count; ++i)
        palette->colors.push_back(colors[i] & 0xFFFFFF);
      break;
    case PAL_BITFIELDS:
      palette->masks[0] = red, palette->masks[1] = green, palette->masks[2] = blue;
      break;
    case PAL_RGB:
    case PAL_BGR:
    case PAL_CMYK:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  // Besides recording the mode, a non-zero value marks the palette as engine-made, which
  // EngDeletePalette and RegisterDevice test for.
  palette->eng_mode = mode;
  Log("EngCreatePalette mode=" + std::to_string(mode));
  return static_cast<HPALETTE>(Insert(palette));
}

BOOL EngDeletePalette(HPALETTE handle) {
  auto p = LookupAs<Palette>(handle, Kind::kPalette);
  // Refuses ordinary GDI palettes, which have no eng_mode.
  if (!p || !p->eng_mode)
    return FALSE;
  Log("EngDeletePalette");
  return Remove(handle) ? TRUE : FALSE;
}

BOOL EngDeleteSurface(HSURF handle) {
  std::shared_ptr<EngSurface> s;
  {
    std::lock_guard<std::mutex> lock(Reg().mutex);
    auto it = Reg().surfaces.find(handle);
    if (it == Reg().surfaces.end())
      return FALSE;
    // This reference keeps `so` valid for the second erase and puts off the surface's destruction
    // until after the lock is released. SURFOBJ pointers from EngLockSurface must not be used once
    // this function has run.
    s = it->second;
    Reg().surfaces.erase(it);
    Reg().by_object.erase(&s->so);
  }
  Log("EngDeleteSurface");
  return Remove(reinterpret_cast<HGDIOBJ>(handle)) ? TRUE : FALSE;
}

// Takes no reference and keeps no count: the pointer is good until the surface is deleted, and
// repeated locks return the same one. That is why EngUnlockSurface has nothing to do.
SURFOBJ* EngLockSurface(HSURF handle) {
  auto s = FindSurface(handle);
  return s ? &s->so : nullptr;
}

void EngUnlockSurface(SURFOBJ*) {}

BOOL EngStretchBlt(SURFOBJ* dest,
                   SURFOBJ* source,
                   SURFOBJ* mask,
                   CLIPOBJ* clip,
                   XLATEOBJ* xlate,
                   COLORADJUSTMENT*,
                   POINTL*,
                   RECTL* dest_rect,
                   RECTL* source_rect,
                   POINTL*,
                   ULONG mode) {
  BlitParts blit;
  // Must come before the rectangles are read below, as it rejects null ones.
  if (!StartBlit(dest, source, mask, dest_rect, source_rect, xlate, &blit))
    return FALSE;
  // A destination rectangle given right-to-left or bottom-to-top mirrors the image, as does
  // a source rectangle given so.
  const bool mirror_x =
      (dest_rect->right < dest_rect->left) != (source_rect->right < source_rect->left);
  const bool mirror_y =
      (dest_rect->bottom < dest_rect->top) != (source_rect->bottom < source_rect->top);
  const double x0 = std::min(dest_rect->left, dest_rect->right);
  const double x1 = std::max(dest_rect->left, dest_rect->right);
  const double y0 = std::min(dest_rect->top, dest_rect->bottom);
  const double y1 = std::max(dest_rect->top, dest_rect->bottom);
  // Mirroring swaps the corners rather than the pixels. A destination from 200 to 100 with an
  // upright source gives left = 200 and right = 100, so the image's left edge lands at x = 200. If
  // both rectangles are reversed, the two flips cancel out.
  const double left = mirror_x ? x1 : x0, right = mirror_x ? x0 : x1;
  const double top = mirror_y ? y1 : y0, bottom = mirror_y ? y0 : y1;
  const double corners[3][2] = {{left, top}, {right, top}, {left, bottom}};
  Log("EngStretchBlt dest=" + RectText(*dest_rect) + " src=" + RectText(*source_rect) +
      " mode=" + std::to_string(mode));
  return FinishBlit(blit, clip, corners, mode);
}

BOOL EngPlgBlt(SURFOBJ* dest,
               SURFOBJ* source,
               SURFOBJ* mask,
               CLIPOBJ* clip,
               XLATEOBJ* xlate,
               COLORADJUSTMENT*,
               POINTL*,
               POINTFIX* points,
               RECTL* source_rect,
               POINTL*,
               ULONG mode) {
  BlitParts blit;
  if (!StartBlit(dest, source, mask, points, source_rect, xlate, &blit))
    return FALSE;
  double corners[3][2];
  for (int i = 0; i < 3; ++i) {
    // The reverse of the hook's scaling: 168 becomes 10.5. `points` must hold three corners; the
    // fourth follows from them.
    corners[i][0] = points[i].x / 16.0;
    corners[i][1] = points[i].y / 16.0;
  }
  Log("EngPlgBlt " + std::to_string(points[0].x) + "," + std::to_string(points[0].y) + " " +
      std::to_string(points[1].x) + "," + std::to_string(points[1].y) + " " +
      std::to_string(points[2].x) + "," + std::to_string(points[2].y) +
      " src=" + RectText(*source_rect) + " mode=" + std::to_string(mode));
  return FinishBlit(blit, clip, corners, mode);
}

// Has to run before CLIPOBJ_bEnum, which hands out what is sorted here; without it a registered
// clip yields no rectangles. Calling it again rewinds the enumeration.
ULONG CLIPOBJ_cEnumStart(CLIPOBJ* clip, BOOL, ULONG, ULONG direction, ULONG limit) {
  if (!clip)
    return 0;
  std::lock_guard<std::mutex> lock(Reg().mutex);
  auto it = Reg().clips.find(clip);
  if (it == Reg().clips.end()) {
    // A clip object made elsewhere: its bounds are its one rectangle.
    return 1;
  }
  ClipData& data = *it->second;
  data.order = data.rects;
  const bool right = direction == CD_RIGHTDOWN || direction == CD_RIGHTUP || direction == CD_ANY;
  const bool down = direction == CD_RIGHTDOWN || direction == CD_LEFTDOWN || direction == CD_ANY;
  // Rows decide first and columns only break ties between equal tops. CD_LEFTDOWN, for instance,
  // goes down the surface and from right to left among rectangles with the same top.
  std::stable_sort(data.order.begin(), data.order.end(), [&](const RECTL& a, const RECTL& b) {
    if (a.top != b.top)
      return down ? a.top < b.top : a.top > b.top;
    return right ? a.left < b.left : a.left > b.left;
  });
  data.next = 0;
  const ULONG count = static_cast<ULONG>(data.order.size());
  // A limit of zero means no limit. With 5 rectangles and a limit of 3 the answer is 0xFFFFFFFF,
  // but the enumeration still delivers all 5.
  return limit && count > limit ? 0xFFFFFFFF : count;
}

BOOL CLIPOBJ_bEnum(CLIPOBJ* clip, ULONG size, ULONG* out) {
  if (!clip || !out || size < sizeof(ULONG))
    return FALSE;
  auto* e = reinterpret_cast<ENUMRECTS*>(out);
  // The buffer is a count followed by rectangles: 36 bytes hold 4 for the count and two rectangles
  // of 16. It needs room for at least one, or the enumeration does not advance.
  const size_t room = (size - offsetof(ENUMRECTS, arcl)) / sizeof(RECTL);
  std::lock_guard<std::mutex> lock(Reg().mutex);
  auto it = Reg().clips.find(clip);
  if (it == Reg().clips.end()) {
    e->c = room ? 1 : 0;
    if (room)
      e->arcl[0] = clip->rclBounds;
    return FALSE;
  }
  ClipData& data = *it->second;
  const size_t n = std::min(room, data.order.size() - data.next);
  for (size_t i = 0; i < n; ++i)
    e->arcl[i] = data.order[data.next + i];
  data.next += n;
  e->c = static_cast<ULONG>(n);
  // False means that nothing follows, not that this batch is empty. Five rectangles with room for
  // two come as 2, 2 and 1 with TRUE, TRUE and FALSE, so callers must use the batch before testing
  // the result.
  return data.next < data.order.size() ? TRUE : FALSE;
}

ULONG XLATEOBJ_iXlate(XLATEOBJ* xlate, ULONG color) {
  if (!xlate || (xlate->flXlate & XO_TRIVIAL))
    return color;
  // Entries are returned whole, without the 24-bit mask SourceOf applies. A translation that is
  // neither trivial nor a table leaves the colour as it is.
  if ((xlate->flXlate & XO_TABLE) && xlate->pulXlate)
    return color < xlate->cEntries ? xlate->pulXlate[color] : 0xFFFFFFFF;
  return color;
}
