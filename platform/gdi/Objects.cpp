// The GDI object table, stock objects, pens, brushes, and selecting and deleting objects.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Status.h"

namespace gdi {
namespace {

// The two maps mirror each other: objects owns each object under its handle value, and handles
// leads back from the object's address to that value. Both change under mutex, and Insert and
// Remove update them together, so an object has a handle exactly as long as the table owns it. The
// mutex isn't recursive: code that holds it must not call Insert, Lookup, Remove or HandleOf.
struct Table {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  std::unordered_map<const Object*, uintptr_t> handles;
  // Handle values grow and are never reused, so a stale handle cannot reach a new object.
  uintptr_t next = 0x10000;
};

// Built on first use and never freed, so calls made while static objects are being destroyed at
// exit still find a live table.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

HGDIOBJ Insert(std::shared_ptr<Object> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uintptr_t value = t.next;
  // Handle values step by 4: the first object gets 0x10000, the next 0x10004, then 0x10008.
  t.next += 4;
  // The reverse entry has to be made before the next line moves the pointer away, after which
  // object.get() would be null.
  t.handles[object.get()] = value;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HGDIOBJ>(value);
}

// The lock covers the search alone. The shared_ptr returned keeps the object alive even if another
// thread removes its handle meanwhile, but changes to the object's own fields aren't guarded by
// this mutex.
std::shared_ptr<Object> Lookup(HGDIOBJ handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end())
    return nullptr;
  return it->second;
}

bool Remove(HGDIOBJ handle) {
  Table& t = TheTable();
  std::shared_ptr<Object> doomed;  // destroyed outside the lock
  // Locals are destroyed in reverse order, so the lock, declared after doomed, is released first.
  // A destructor run by doomed may therefore use the table again without deadlock.
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end())
    return false;
  doomed = std::move(it->second);
  // The address is taken from doomed because the map's own pointer has just been moved from. The
  // entry must go while the object still exists: a later object at the same address would
  // otherwise be found under the old handle.
  t.handles.erase(doomed.get());
  t.objects.erase(it);
  return true;
}

// Gives null both for a null object and for one that isn't in the table, such as the temporaries
// made by CurrentBrush and CurrentPen.
HGDIOBJ HandleOf(const Object* object) {
  if (!object)
    return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.handles.find(object);
  return it == t.handles.end() ? nullptr : reinterpret_cast<HGDIOBJ>(it->second);
}

namespace {

HGDIOBJ MakeStockPen(DWORD style, COLORREF color) {
  auto pen = std::make_shared<Pen>();
  pen->style = style;
  pen->color = color;
  pen->stock = true;
  return Insert(pen);
}

HGDIOBJ MakeStockBrush(UINT style, COLORREF color) {
  auto brush = std::make_shared<Brush>();
  brush->style = style;
  brush->color = color;
  brush->stock = true;
  return Insert(brush);
}

// A positive height asks for a cell height and a negative one for a character height, as in
// LOGFONT. The name is cut at LF_FACESIZE - 1 units, so the last element is never written.
HGDIOBJ MakeStockFont(const char16_t* face, LONG height, BYTE pitch) {
  auto font = std::make_shared<Font>();
  font->lf.lfHeight = height;
  font->lf.lfWeight = FW_NORMAL;
  font->lf.lfPitchAndFamily = pitch;
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i)
    font->lf.lfFaceName[i] = face[i];
  font->stock = true;
  return Insert(font);
}

// Holds the handles at the indices GetStockObject takes. Each object is marked stock, which makes
// DeleteObject leave it in place, so these handles stay good for the life of the process.
struct Stock {
  HGDIOBJ objects[20] = {};
  Stock() {
    objects[WHITE_BRUSH] = MakeStockBrush(BS_SOLID, RGB(255, 255, 255));
    objects[LTGRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(192, 192, 192));
    objects[GRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(128, 128, 128));
    objects[DKGRAY_BRUSH] = MakeStockBrush(BS_SOLID, RGB(64, 64, 64));
    objects[BLACK_BRUSH] = MakeStockBrush(BS_SOLID, 0);
    objects[NULL_BRUSH] = MakeStockBrush(BS_NULL, 0);
    objects[WHITE_PEN] = MakeStockPen(PS_SOLID, RGB(255, 255, 255));
    objects[BLACK_PEN] = MakeStockPen(PS_SOLID, 0);
    objects[NULL_PEN] = MakeStockPen(PS_NULL, 0);
    objects[OEM_FIXED_FONT] = MakeStockFont(u"Courier New", 12, FIXED_PITCH | FF_MODERN);
    objects[ANSI_FIXED_FONT] = MakeStockFont(u"Courier New", 12, FIXED_PITCH | FF_MODERN);
    objects[ANSI_VAR_FONT] = MakeStockFont(u"MS Sans Serif", 13, VARIABLE_PITCH | FF_SWISS);
    objects[SYSTEM_FONT] = MakeStockFont(u"MS Shell Dlg", 16, VARIABLE_PITCH | FF_SWISS);
    objects[DEVICE_DEFAULT_FONT] = MakeStockFont(u"MS Shell Dlg", 16, VARIABLE_PITCH | FF_SWISS);
    auto palette = std::make_shared<Palette>();
    palette->stock = true;
    // The 20 static colours of the default palette.
    const uint32_t colors[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
                                 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    palette->colors.assign(colors, colors + 20);
    objects[DEFAULT_PALETTE] = Insert(palette);
    objects[SYSTEM_FIXED_FONT] = MakeStockFont(u"Courier New", 16, FIXED_PITCH | FF_MODERN);
    objects[DEFAULT_GUI_FONT] = MakeStockFont(u"MS Shell Dlg", -11, VARIABLE_PITCH | FF_SWISS);
    objects[DC_BRUSH] = MakeStockBrush(BS_SOLID, RGB(255, 255, 255));
    objects[DC_PEN] = MakeStockPen(PS_SOLID, 0);
  }
};

// The first call inserts the stock objects into the table through Insert, which locks the table's
// mutex, so it must not be made with that mutex held.
Stock& TheStock() {
  static Stock* stock = new Stock;
  return *stock;
}

// Two kinds need more than kind(): a pen made by ExtCreatePen reports OBJ_EXTPEN, and a DC reports
// a memory, metafile or plain type by its dc_kind.
DWORD TypeOf(const Object& object) {
  switch (object.kind()) {
    case Kind::kPen:
      return static_cast<const Pen&>(object).ext ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::kBrush:
      return OBJ_BRUSH;
    case Kind::kFont:
      return OBJ_FONT;
    case Kind::kBitmap:
      return OBJ_BITMAP;
    case Kind::kRegion:
      return OBJ_REGION;
    case Kind::kPalette:
      return OBJ_PAL;
    case Kind::kEnhMetafile:
      return OBJ_ENHMETAFILE;
    case Kind::kMetafile:
      return OBJ_METAFILE;
    case Kind::kDc: {
      const Dc& dc = static_cast<const Dc&>(object);
      if (dc.dc_kind == DcKind::kMemory)
        return OBJ_MEMDC;
      if (dc.dc_kind == DcKind::kEnhMetafile)
        return OBJ_ENHMETADC;
      return OBJ_DC;
    }
  }
  return 0;
}

// One DC (or saved state) fewer holds the object; a bitmap no DC holds any more lets its
// shadow surface go.
void Deselect(Object* o) {
  if (--o->selected == 0 && o->kind() == Kind::kBitmap)
    static_cast<Bitmap*>(o)->DropShadow();
}

template <typename T>
void Swap(std::shared_ptr<T>& slot, std::shared_ptr<T> next) {
  // The new object is counted before the old one is let go. Selecting a bitmap again into the DC
  // that holds it takes its count from 1 to 2 and back to 1; the other order would pass through 0
  // and drop its shadow surface.
  if (next)
    ++next->selected;
  if (slot)
    Deselect(slot.get());
  slot = std::move(next);
}

}  // namespace

// The stock DC_BRUSH is one object shared by all DCs, while its colour belongs to each DC. A
// temporary brush with this DC's colour stands in for it, so drawing code should take the brush
// from here and not from dc.st.brush. The temporary has no handle, and the result is null when no
// brush is selected.
std::shared_ptr<Brush> CurrentBrush(Dc& dc) {
  if (dc.st.brush && HandleOf(dc.st.brush.get()) == TheStock().objects[DC_BRUSH]) {
    auto b = std::make_shared<Brush>();
    b->color = dc.st.dc_brush_color;
    return b;
  }
  return dc.st.brush;
}

// Does for DC_PEN what CurrentBrush does for DC_BRUSH: the temporary pen has Pen's default style
// and width and the DC's own pen colour.
std::shared_ptr<Pen> CurrentPen(Dc& dc) {
  if (dc.st.pen && HandleOf(dc.st.pen.get()) == TheStock().objects[DC_PEN]) {
    auto p = std::make_shared<Pen>();
    p->color = dc.st.dc_pen_color;
    return p;
  }
  return dc.st.pen;
}

// Counts one more holder for each object in the state. Every such count needs one matching
// ReleaseState or Swap, or DeleteObject goes on answering ERROR_BUSY for the object.
void RetainState(const DcState& st) {
  for (Object* o : {static_cast<Object*>(st.pen.get()), static_cast<Object*>(st.brush.get()),
                    static_cast<Object*>(st.font.get()), static_cast<Object*>(st.bitmap.get())})
    if (o)
      ++o->selected;
}

// Lowers the counts but leaves the pointers in place, so it must run just once for a state that
// was retained; a second run would take away counts that belong to other holders.
void ReleaseState(DcState& st) {
  for (Object* o : {static_cast<Object*>(st.pen.get()), static_cast<Object*>(st.brush.get()),
                    static_cast<Object*>(st.font.get()), static_cast<Object*>(st.bitmap.get())})
    if (o)
      Deselect(o);
}

std::shared_ptr<Dc> LookupDc(HDC dc) {
  auto d = LookupAs<Dc>(dc, Kind::kDc);
  if (!d)
    SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

// Fresh DC state with the stock objects selected.
void InitDcState(Dc& dc) {
  // The slots are overwritten without Deselect, so the state must not already hold a counted pen,
  // brush or font. RetainState then counts the three stock objects, and a bitmap too if one is
  // already set.
  Stock& s = TheStock();
  dc.st.pen = LookupAs<Pen>(s.objects[BLACK_PEN], Kind::kPen);
  dc.st.brush = LookupAs<Brush>(s.objects[WHITE_BRUSH], Kind::kBrush);
  dc.st.font = LookupAs<Font>(s.objects[SYSTEM_FONT], Kind::kFont);
  RetainState(dc.st);
}

bool SetPenDashOffset(HPEN handle, double offset) {
  std::shared_ptr<Pen> pen = LookupAs<Pen>(handle, Kind::kPen);
  // Written as !(offset >= 0) so that NaN, for which every comparison is false, is refused along
  // with negative values; isfinite then refuses infinity. Failure is told by the result alone,
  // with no last error set.
  if (!pen || !(offset >= 0) || !std::isfinite(offset))
    return false;
  pen->dash_offset = offset;
  return true;
}

}  // namespace gdi

using namespace gdi;

HGDIOBJ GetStockObject(int index) {
  // Stock indices run from 0 to 19 with a gap at 9, which has no object.
  if (index < 0 || index >= 20 || index == 9)
    return nullptr;
  return TheStock().objects[index];
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  gdi::LogCall(hdc, "SelectObject", gdi::ObjectArg(handle));
  auto dc = LookupDc(hdc);
  std::shared_ptr<Object> object = Lookup(handle);
  if (!dc || !object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Each case reads the old handle before Swap, which overwrites the slot it is read from. The
  // caller gets that handle to select the old object back later.
  HGDIOBJ previous = nullptr;
  switch (object->kind()) {
    case Kind::kPen:
      previous = HandleOf(dc->st.pen.get());
      Swap(dc->st.pen, std::static_pointer_cast<Pen>(object));
      break;
    case Kind::kBrush:
      previous = HandleOf(dc->st.brush.get());
      Swap(dc->st.brush, std::static_pointer_cast<Brush>(object));
      break;
    case Kind::kFont:
      previous = HandleOf(dc->st.font.get());
      Swap(dc->st.font, std::static_pointer_cast<Font>(object));
      break;
    case Kind::kBitmap: {
      if (dc->dc_kind != DcKind::kMemory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      auto bitmap = std::static_pointer_cast<Bitmap>(object);
      // A bitmap lives in one memory DC at a time.
      if (bitmap->selected > 0 && bitmap != dc->st.bitmap && !bitmap->stock) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      previous = HandleOf(dc->st.bitmap.get());
      Swap(dc->st.bitmap, bitmap);
      // A memory DC takes its size from the selected bitmap, so both must change together.
      dc->width = bitmap->width();
      dc->height = bitmap->height();
      // Selecting a bitmap resets the clip to the whole surface.
      dc->st.clipped = false;
      dc->st.clip.clear();
      break;
    }
    case Kind::kRegion: {
      // A region is not held by the DC as an object: the result is SelectClipRgn's region code
      // cast to a handle, not a previous object, and it must not be selected back. This path also
      // returns before the recorder call below.
      int r = SelectClipRgn(hdc, static_cast<HRGN>(handle));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r));
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  // Reached only once a pen, brush, font or bitmap has been selected, so refused selections are
  // not recorded.
  if (dc->recorder)
    dc->recorder->SelectObject(*object);
  return previous;
}

BOOL DeleteObject(HGDIOBJ handle) {
  std::shared_ptr<Object> object = Lookup(handle);
  // DCs and metafiles are refused here and stay in the table; GDI has separate calls to delete
  // them.
  if (!object || object->kind() == Kind::kDc || object->kind() == Kind::kEnhMetafile ||
      object->kind() == Kind::kMetafile) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting a stock object succeeds without doing anything, so callers may delete whatever handle
  // they hold without checking for stock.
  if (object->stock)
    return TRUE;
  // The count covers all DCs and retained states, so an object must be deselected everywhere
  // before it can go.
  if (object->selected > 0) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  // The recorders are told before the handle disappears. The local shared_ptr keeps the object
  // alive through both calls.
  EmfRecorder::ForgetEverywhere(*object);
  Remove(handle);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return TypeOf(*object);
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return nullptr;
  switch (type) {
    case OBJ_PEN:
      return HandleOf(dc->st.pen.get());
    case OBJ_BRUSH:
      return HandleOf(dc->st.brush.get());
    case OBJ_FONT:
      return HandleOf(dc->st.font.get());
    case OBJ_BITMAP:
      return HandleOf(dc->st.bitmap.get());
    // SelectObject takes no palettes, so the answer is the default palette for each DC.
    case OBJ_PAL:
      return TheStock().objects[DEFAULT_PALETTE];
  }
  return nullptr;
}

namespace {

// Shared ending of the GetObject calls. A null out asks for the size needed; otherwise at most
// size bytes are copied and their number returned, so a short buffer gets the front of the
// structure. For a palette's WORD count, null gives 2, a size of 100 copies 2 bytes, and a size of
// 0 or less copies nothing and gives 0.
template <typename T>
int CopyOut(const T& value, int size, LPVOID out) {
  if (!out)
    return sizeof(T);
  const int n = std::min<int>(size, sizeof(T));
  if (n <= 0)
    return 0;
  std::memcpy(out, &value, n);
  return n;
}

int GetObjectCommon(HGDIOBJ handle, int size, LPVOID out, bool wide) {
  std::shared_ptr<Object> object = Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (object->kind()) {
    case Kind::kBitmap: {
      auto& b = static_cast<Bitmap&>(*object);
      BITMAP bm{0,
                b.width(),
                b.height(),
                static_cast<LONG>(b.view.stride),
                1,
                static_cast<WORD>(b.view.bpp),
                b.dib ? b.data : nullptr};
      if (!b.dib) {
        // Device-dependent bitmaps report rows padded to 2 bytes.
        bm.bmWidthBytes = ((b.width() * b.view.bpp + 15) / 16) * 2;
      }
      // The full DIBSECTION is given only when the buffer can hold all of it. With a smaller
      // buffer or a null out, a DIB is answered as a plain BITMAP, like other bitmaps.
      if (b.dib && out && size >= static_cast<int>(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = b.width();
        // The sign carries the row order, as in a DIB header: 50 rows stored top-down are reported
        // as -50.
        ds.dsBmih.biHeight = b.view.top_down ? -b.height() : b.height();
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = static_cast<WORD>(b.view.bpp);
        ds.dsBmih.biSizeImage = static_cast<DWORD>(b.view.stride * b.height());
        ds.dsBmih.biClrUsed = static_cast<DWORD>(b.view.palette.size());
        std::memcpy(ds.dsBitfields, b.view.masks, sizeof(ds.dsBitfields));
        std::memcpy(out, &ds, sizeof(ds));
        return sizeof(DIBSECTION);
      }
      return CopyOut(bm, size, out);
    }
    case Kind::kPen: {
      auto& p = static_cast<Pen&>(*object);
      if (p.ext) {
        EXTLOGPEN e{p.style, p.width, BS_SOLID, p.color, 0, 0, {0}};
        return CopyOut(e, size, out);
      }
      LOGPEN lp{p.style, {static_cast<LONG>(p.width), 0}, p.color};
      return CopyOut(lp, size, out);
    }
    case Kind::kBrush: {
      auto& b = static_cast<Brush&>(*object);
      LOGBRUSH lb{b.style, b.color, static_cast<ULONG_PTR>(b.hatch)};
      return CopyOut(lb, size, out);
    }
    case Kind::kFont: {
      auto& f = static_cast<Font&>(*object);
      if (wide)
        return CopyOut(f.lf, size, out);
      LOGFONTA a;
      // LOGFONTA and the wide structure have the same layout up to the face name, so that part is
      // copied whole. The name is then narrowed unit by unit: ASCII is kept, the terminating zero
      // included, and anything from 0x80 up becomes a question mark.
      std::memcpy(&a, &f.lf, offsetof(LOGFONTA, lfFaceName));
      for (int i = 0; i < LF_FACESIZE; ++i)
        a.lfFaceName[i] = f.lf.lfFaceName[i] < 0x80 ? static_cast<char>(f.lf.lfFaceName[i]) : '?';
      return CopyOut(a, size, out);
    }
    case Kind::kPalette: {
      WORD count = static_cast<WORD>(static_cast<Palette&>(*object).colors.size());
      return CopyOut(count, size, out);
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

}  // namespace

int GetObjectA(HGDIOBJ handle, int size, LPVOID out) {
  return GetObjectCommon(handle, size, out, false);
}
int GetObjectW(HGDIOBJ handle, int size, LPVOID out) {
  return GetObjectCommon(handle, size, out, true);
}

// ---- pens and brushes ----

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < 0 || style > static_cast<int>(PS_INSIDEFRAME)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto pen = std::make_shared<Pen>();
  pen->style = static_cast<DWORD>(style);
  // A negative width becomes 0, and the colour keeps its low 24 bits: 0x02FF0000 is stored as
  // 0xFF0000. The pen's ext flag stays unset, which is how TypeOf and GetObject tell it from an
  // ExtCreatePen pen.
  pen->width = static_cast<DWORD>(std::max(width, 0));
  pen->color = color & 0xFFFFFF;
  return static_cast<HPEN>(Insert(pen));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

HPEN ExtCreatePen(DWORD style,
                  DWORD width,
                  const LOGBRUSH* brush,
                  DWORD style_count,
                  const DWORD* styles) {
  const DWORD dash = style & PS_STYLE_MASK;
  // A pen that is not geometric is cosmetic and must have width 1. A dash array must come with
  // PS_USERSTYLE and with no other style.
  const bool geometric = (style & PS_TYPE_MASK) == PS_GEOMETRIC;
  // Style arrays are capped at 16 entries, as GDI caps them.
  if (!brush || dash > PS_ALTERNATE || (!geometric && width != 1) ||
      (dash == PS_USERSTYLE && (style_count == 0 || style_count > 16 || !styles)) ||
      (dash != PS_USERSTYLE && style_count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto pen = std::make_shared<Pen>();
  pen->style = style;
  pen->width = width;
  pen->color = brush->lbStyle == BS_NULL ? 0 : (brush->lbColor & 0xFFFFFF);
  if (brush->lbStyle == BS_NULL)
    pen->style = (style & ~PS_STYLE_MASK) | PS_NULL;
  pen->ext = true;
  if (dash == PS_USERSTYLE)
    pen->user_dashes.assign(styles, styles + style_count);
  return static_cast<HPEN>(Insert(pen));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto brush = std::make_shared<Brush>();
  // The style is left at Brush's default; CurrentBrush relies on the same default for its
  // temporary.
  brush->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Insert(brush));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto brush = std::make_shared<Brush>();
  brush->style = BS_HATCHED;
  brush->hatch = hatch;
  brush->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Insert(brush));
}

HBRUSH CreatePatternBrush(HBITMAP handle) {
  auto bitmap = LookupAs<Bitmap>(handle, Kind::kBitmap);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto brush = std::make_shared<Brush>();
  brush->style = BS_PATTERN;
  brush->pattern_w = bitmap->width();
  brush->pattern_h = bitmap->height();
  brush->pattern_mono = bitmap->mono_ddb;
  // The pixels are copied into the brush row by row, so the bitmap may be changed or deleted
  // afterwards. In a pattern 8 pixels wide, pixel (3, 2) lies at 2 * 8 + 3 = 19. The cast to
  // size_t comes before the multiplication so that the product is not computed in int.
  brush->pattern.resize(static_cast<size_t>(brush->pattern_w) * brush->pattern_h);
  for (int y = 0; y < brush->pattern_h; ++y)
    for (int x = 0; x < brush->pattern_w; ++x)
      brush->pattern[static_cast<size_t>(y) * brush->pattern_w + x] = bitmap->Read(x, y);
  return static_cast<HBRUSH>(Insert(brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The meaning of lbHatch depends on the style: a hatch index for BS_HATCHED, a bitmap handle for
  // BS_PATTERN, and unused for solid and null brushes. The helpers check the value and set the
  // last error themselves; styles not listed fail below.
  switch (lb->lbStyle) {
    case BS_SOLID:
      return CreateSolidBrush(lb->lbColor);
    case BS_NULL: {
      auto brush = std::make_shared<Brush>();
      brush->style = BS_NULL;
      return static_cast<HBRUSH>(Insert(brush));
    }
    case BS_HATCHED:
      return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
    case BS_PATTERN:
      return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}
