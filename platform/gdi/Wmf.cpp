// Windows metafiles (standard, or with the placeable header of picture files): a checked
// player for the records pictures use. Picture files come from outside, so every record
// size, parameter count, object index and embedded bitmap is checked against the file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/Wmf.h"
#include "platform/win/Status.h"

namespace gdi {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kMaxWmfBytes = size_t{64} << 20;

enum : uint16_t {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_RESTOREDC = 0x0127,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_DELETEOBJECT = 0x01F0,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_RECTANGLE = 0x041B,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_EXTTEXTOUT = 0x0A32,
  META_DIBSTRETCHBLT = 0x0B41,
  META_STRETCHDIB = 0x0F43,
  // Records that create objects this player does not draw; they still take a table slot.
  META_CREATEPALETTE = 0x00F7,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_CREATEREGION = 0x06FF,
};

template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

class Metafile : public Object {
 public:
  Kind kind() const override { return Kind::kMetafile; }
  std::string bytes;  // without the placeable header
  bool placeable = false;
  RECT bounds{0, 0, 0, 0};
  int inch = 0;
};

// The offset of the first record after the headers, or 0 when the headers are bad.
size_t CheckHeaders(const uint8_t* data, size_t size, WmfInfo* info) {
  size_t base = 0;
  if (size >= 22 && Get<uint32_t>(data) == kPlaceableKey) {
    if (info) {
      info->placeable = true;
      info->bounds = {Get<int16_t>(data + 6), Get<int16_t>(data + 8), Get<int16_t>(data + 10),
                      Get<int16_t>(data + 12)};
      info->inch = Get<uint16_t>(data + 14);
    }
    base = 22;
  }
  if (size - base < 18)
    return 0;
  const uint8_t* h = data + base;
  const uint16_t type = Get<uint16_t>(h), header_words = Get<uint16_t>(h + 2);
  if ((type != 1 && type != 2) || header_words != 9)
    return 0;
  if (info)
    info->objects = Get<uint16_t>(h + 10);
  return base + 18;
}

// Walks the record chain: each record at least three words and inside the data, ending with
// an end record.
bool CheckRecords(const uint8_t* data, size_t size, size_t pos) {
  while (size - pos >= 6) {
    const uint32_t words = Get<uint32_t>(data + pos);
    const uint16_t function = Get<uint16_t>(data + pos + 4);
    if (words < 3 || words > (size - pos) / 2)
      return false;
    if (function == META_EOF)
      return true;
    pos += size_t{words} * 2;
  }
  return false;
}

class WmfPlayer {
 public:
  WmfPlayer(HDC hdc, const uint8_t* data, size_t size, size_t first, int objects, bool picture)
      : hdc_(hdc), data_(data), size_(size), pos_(first), picture_(picture) {
    slots_.assign(static_cast<size_t>(objects), nullptr);
  }
  ~WmfPlayer() {
    for (HGDIOBJ h : slots_)
      if (h)
        DeleteObject(h);
  }

  bool Play() {
    while (size_ - pos_ >= 6) {
      const uint32_t words = Get<uint32_t>(data_ + pos_);
      const uint16_t function = Get<uint16_t>(data_ + pos_ + 4);
      if (words < 3 || words > (size_ - pos_) / 2)
        return Fail();
      if (function == META_EOF)
        return true;
      if (!Record(function, data_ + pos_ + 6, size_t{words} * 2 - 6))
        return Fail();
      pos_ += size_t{words} * 2;
    }
    return Fail();
  }

 private:
  static bool Fail() {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }

  // Puts a new object in the lowest free slot.
  bool Add(HGDIOBJ object) {
    for (HGDIOBJ& slot : slots_)
      if (!slot) {
        slot = object;
        return object != nullptr;
      }
    if (object)
      DeleteObject(object);
    return false;
  }

  // Reads `count` points of (x, y) 16-bit pairs.
  static std::vector<POINT> Points(const uint8_t* p, size_t count) {
    std::vector<POINT> pts(count);
    for (size_t i = 0; i < count; ++i)
      pts[i] = {Get<int16_t>(p + 4 * i), Get<int16_t>(p + 4 * i + 2)};
    return pts;
  }

  // A DIB at the end of a record: the header and colour table copied (aligned and bounded),
  // the bits checked against what remains.
  static bool Dib(const uint8_t* p, size_t n, std::vector<uint8_t>* info, const uint8_t** bits) {
    if (n < sizeof(BITMAPINFOHEADER))
      return false;
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, sizeof(h));
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > n)
      return false;
    size_t colors = 0;
    if (h.biBitCount > 0 && h.biBitCount <= 8) {
      const size_t max = size_t{1} << h.biBitCount;
      colors = 4 * (h.biClrUsed ? std::min<size_t>(h.biClrUsed, max) : max);
    } else if (h.biCompression == BI_BITFIELDS) {
      colors = 12;
    }
    if (colors > n - h.biSize)
      return false;
    info->assign(p, p + h.biSize + colors);
    if (h.biSize > sizeof(BITMAPINFOHEADER)) {
      // Keep only the classic header before the colours.
      info->erase(info->begin() + sizeof(BITMAPINFOHEADER), info->begin() + h.biSize);
      BITMAPINFOHEADER fixed = h;
      fixed.biSize = sizeof(BITMAPINFOHEADER);
      std::memcpy(info->data(), &fixed, sizeof(fixed));
    }
    DibView view;
    *bits = p + h.biSize + colors;
    return view.Init(reinterpret_cast<const BITMAPINFO*>(info->data()), DIB_RGB_COLORS, *bits,
                     n - h.biSize - colors);
  }

  bool Record(uint16_t function, const uint8_t* p, size_t n) {
    auto i16 = [&](size_t i) { return static_cast<int>(Get<int16_t>(p + 2 * i)); };
    auto need = [&](size_t words) { return n >= 2 * words; };
    switch (function) {
      case META_SAVEDC:
        if (SaveDC(hdc_))
          ++saved_;
        return true;
      case META_RESTOREDC:
        if (!need(1))
          return false;
        // Only states saved by the metafile itself can be restored.
        if (saved_ > 0 && i16(0) < 0 && -i16(0) <= saved_) {
          RestoreDC(hdc_, i16(0));
          saved_ += i16(0);
        }
        return true;
      case META_SETBKMODE:
      case META_SETMAPMODE:
      case META_SETROP2:
      case META_SETPOLYFILLMODE:
      case META_SETSTRETCHBLTMODE:
      case META_SETTEXTALIGN: {
        if (!need(1))
          return false;
        const int v = Get<uint16_t>(p);
        if (function == META_SETBKMODE)
          SetBkMode(hdc_, v);
        else if (function == META_SETMAPMODE && !picture_)
          SetMapMode(hdc_, v);
        else if (function == META_SETROP2)
          SetROP2(hdc_, v);
        else if (function == META_SETPOLYFILLMODE)
          SetPolyFillMode(hdc_, v);
        else if (function == META_SETSTRETCHBLTMODE)
          SetStretchBltMode(hdc_, v);
        else if (function == META_SETTEXTALIGN)
          SetTextAlign(hdc_, static_cast<UINT>(v));
        return true;
      }
      case META_SETBKCOLOR:
      case META_SETTEXTCOLOR:
        if (!need(2))
          return false;
        if (function == META_SETBKCOLOR)
          SetBkColor(hdc_, Get<uint32_t>(p) & 0xFFFFFF);
        else
          SetTextColor(hdc_, Get<uint32_t>(p) & 0xFFFFFF);
        return true;
      case META_SETWINDOWORG:
      case META_SETWINDOWEXT:
      case META_SETVIEWPORTORG:
      case META_SETVIEWPORTEXT:
        if (!need(2))
          return false;
        // Parameters come y first.
        if (function == META_SETWINDOWORG)
          SetWindowOrgEx(hdc_, i16(1), i16(0), nullptr);
        else if (function == META_SETWINDOWEXT) {
          if (i16(0) == 0 || i16(1) == 0)
            return true;
          SetWindowExtEx(hdc_, i16(1), i16(0), nullptr);
        } else if (!picture_) {
          if (function == META_SETVIEWPORTORG)
            SetViewportOrgEx(hdc_, i16(1), i16(0), nullptr);
          else if (i16(0) && i16(1))
            SetViewportExtEx(hdc_, i16(1), i16(0), nullptr);
        }
        return true;
      case META_MOVETO:
      case META_LINETO:
        if (!need(2))
          return false;
        if (function == META_MOVETO)
          MoveToEx(hdc_, i16(1), i16(0), nullptr);
        else
          LineTo(hdc_, i16(1), i16(0));
        return true;
      case META_RECTANGLE:
      case META_ELLIPSE:
      case META_INTERSECTCLIPRECT:
      case META_EXCLUDECLIPRECT:
        if (!need(4))
          return false;
        // bottom, right, top, left
        if (function == META_RECTANGLE)
          Rectangle(hdc_, i16(3), i16(2), i16(1), i16(0));
        else if (function == META_ELLIPSE)
          Ellipse(hdc_, i16(3), i16(2), i16(1), i16(0));
        else if (function == META_INTERSECTCLIPRECT)
          IntersectClipRect(hdc_, i16(3), i16(2), i16(1), i16(0));
        else
          ExcludeClipRect(hdc_, i16(3), i16(2), i16(1), i16(0));
        return true;
      case META_ROUNDRECT:
        if (!need(6))
          return false;
        RoundRect(hdc_, i16(5), i16(4), i16(3), i16(2), i16(1), i16(0));
        return true;
      case META_POLYGON:
      case META_POLYLINE: {
        if (!need(1))
          return false;
        const int count = i16(0);
        if (count < 0 || n - 2 < static_cast<size_t>(count) * 4)
          return false;
        const std::vector<POINT> pts = Points(p + 2, static_cast<size_t>(count));
        if (function == META_POLYGON)
          Polygon(hdc_, pts.data(), count);
        else
          Polyline(hdc_, pts.data(), count);
        return true;
      }
      case META_POLYPOLYGON: {
        if (!need(1))
          return false;
        const size_t polys = Get<uint16_t>(p);
        if (n - 2 < polys * 2)
          return false;
        std::vector<INT> counts(polys);
        size_t total = 0;
        for (size_t i = 0; i < polys; ++i) {
          counts[i] = Get<uint16_t>(p + 2 + 2 * i);
          total += static_cast<size_t>(counts[i]);
        }
        const size_t at = 2 + polys * 2;
        if ((n - at) / 4 < total)
          return false;
        const std::vector<POINT> pts = Points(p + at, total);
        if (polys)
          PolyPolygon(hdc_, pts.data(), counts.data(), static_cast<int>(polys));
        return true;
      }
      case META_PATBLT:
        if (!need(6))
          return false;
        PatBlt(hdc_, i16(5), i16(4), i16(3), i16(2), Get<uint32_t>(p));
        return true;
      case META_TEXTOUT: {
        if (!need(1))
          return false;
        const int len = i16(0);
        const size_t padded = (static_cast<size_t>(std::max(len, 0)) + 1) & ~size_t{1};
        if (len < 0 || n < 2 + padded + 4)
          return false;
        const std::string text(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(len));
        const int y = Get<int16_t>(p + 2 + padded), x = Get<int16_t>(p + 4 + padded);
        TextOutA(hdc_, x, y, text.data(), len);
        return true;
      }
      case META_EXTTEXTOUT: {
        if (!need(4))
          return false;
        const int y = i16(0), x = i16(1), len = i16(2);
        const UINT options = Get<uint16_t>(p + 6);
        size_t at = 8;
        RECT rect{0, 0, 0, 0};
        const bool has_rect = (options & (ETO_OPAQUE | ETO_CLIPPED)) != 0;
        if (has_rect) {
          if (n < at + 8)
            return false;
          rect = {Get<int16_t>(p + at), Get<int16_t>(p + at + 2), Get<int16_t>(p + at + 4),
                  Get<int16_t>(p + at + 6)};
          at += 8;
        }
        const size_t padded = (static_cast<size_t>(std::max(len, 0)) + 1) & ~size_t{1};
        if (len < 0 || n - at < padded)
          return false;
        const std::string text(reinterpret_cast<const char*>(p + at), static_cast<size_t>(len));
        at += padded;
        std::vector<INT> dx;
        if (n - at >= static_cast<size_t>(len) * 2 && len > 0) {
          dx.resize(static_cast<size_t>(len));
          for (size_t i = 0; i < dx.size(); ++i)
            dx[i] = Get<int16_t>(p + at + 2 * i);
        }
        ExtTextOutA(hdc_, x, y, options & (ETO_OPAQUE | ETO_CLIPPED), has_rect ? &rect : nullptr,
                    text.data(), static_cast<UINT>(len), dx.empty() ? nullptr : dx.data());
        return true;
      }
      case META_STRETCHDIB:
      case META_DIBSTRETCHBLT: {
        const bool stretchdib = function == META_STRETCHDIB;
        const size_t words = stretchdib ? 11 : 10;
        if (!need(words))
          return false;
        const DWORD rop = Get<uint32_t>(p);
        const size_t k = stretchdib ? 3 : 2;  // first of the coordinates, in words
        const int sh = i16(k), sw = i16(k + 1), sy = i16(k + 2), sx = i16(k + 3);
        const int dh = i16(k + 4), dw = i16(k + 5), dy = i16(k + 6), dx = i16(k + 7);
        std::vector<uint8_t> info;
        const uint8_t* bits = nullptr;
        if (!Dib(p + 2 * words, n - 2 * words, &info, &bits))
          return false;
        StretchDIBits(hdc_, dx, dy, dw, dh, sx, sy, sw, sh, bits,
                      reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, rop);
        return true;
      }
      case META_CREATEPENINDIRECT: {
        if (!need(5))
          return false;
        LOGPEN pen{Get<uint16_t>(p), {i16(1), 0}, Get<uint32_t>(p + 6) & 0xFFFFFF};
        return Add(CreatePenIndirect(&pen));
      }
      case META_CREATEBRUSHINDIRECT: {
        if (!need(4))
          return false;
        const UINT style = Get<uint16_t>(p);
        LOGBRUSH lb{style, Get<uint32_t>(p + 2) & 0xFFFFFF, Get<uint16_t>(p + 6)};
        if (style != BS_SOLID && style != BS_NULL && style != BS_HATCHED)
          lb = {BS_NULL, 0, 0};
        if (style == BS_HATCHED && lb.lbHatch > HS_DIAGCROSS)
          lb.lbHatch = HS_CROSS;
        return Add(CreateBrushIndirect(&lb));
      }
      case META_CREATEFONTINDIRECT: {
        if (!need(9))
          return false;
        LOGFONTA lf{};
        lf.lfHeight = i16(0);
        lf.lfWidth = i16(1);
        lf.lfEscapement = i16(2);
        lf.lfOrientation = i16(3);
        lf.lfWeight = i16(4);
        std::memcpy(&lf.lfItalic, p + 10, 8);
        const size_t face = std::min<size_t>(n - 18, LF_FACESIZE - 1);
        std::memcpy(lf.lfFaceName, p + 18, face);
        lf.lfFaceName[LF_FACESIZE - 1] = '\0';
        return Add(CreateFontIndirectA(&lf));
      }
      case META_CREATEPALETTE:
      case META_DIBCREATEPATTERNBRUSH:
      case META_CREATEPATTERNBRUSH:
      case META_CREATEREGION: {
        // Not drawn here; a hollow brush keeps the object numbering of the file.
        LOGBRUSH hollow{BS_NULL, 0, 0};
        return Add(CreateBrushIndirect(&hollow));
      }
      case META_SELECTOBJECT:
      case META_DELETEOBJECT: {
        if (!need(1))
          return false;
        const size_t index = Get<uint16_t>(p);
        if (index >= slots_.size() || !slots_[index])
          return false;
        if (function == META_SELECTOBJECT) {
          SelectObject(hdc_, slots_[index]);
          return true;
        }
        // A selected object stays alive until playback ends.
        if (!DeleteObject(slots_[index]))
          deferred_.push_back(slots_[index]);
        slots_[index] = nullptr;
        return true;
      }
      default:
        // Other records (escapes, palettes, regions) do not change the picture here.
        return true;
    }
  }

 public:
  std::vector<HGDIOBJ> deferred_;

 private:
  HDC hdc_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  bool picture_;
  int saved_ = 0;
  std::vector<HGDIOBJ> slots_;
};

}  // namespace

bool ParseWmf(const uint8_t* data, size_t size, WmfInfo* info) {
  if (!data || size > kMaxWmfBytes)
    return false;
  WmfInfo local;
  const size_t first = CheckHeaders(data, size, &local);
  if (!first || !CheckRecords(data, size, first))
    return false;
  if (info)
    *info = local;
  return true;
}

bool PlayWmf(HDC hdc, const uint8_t* data, size_t size, const RECT* picture) {
  WmfInfo info;
  if (!ParseWmf(data, size, &info) || !LookupDc(hdc)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  const int saved = SaveDC(hdc);
  if (picture) {
    // The picture's logical space (the placeable bounds, or the window the records set)
    // maps onto the destination rectangle, given in the DC's device units.
    SetMapMode(hdc, MM_ANISOTROPIC);
    SetViewportOrgEx(hdc, picture->left, picture->top, nullptr);
    SetViewportExtEx(hdc, std::max<LONG>(1, picture->right - picture->left),
                     std::max<LONG>(1, picture->bottom - picture->top), nullptr);
    if (info.placeable && info.bounds.right != info.bounds.left &&
        info.bounds.bottom != info.bounds.top) {
      SetWindowOrgEx(hdc, info.bounds.left, info.bounds.top, nullptr);
      SetWindowExtEx(hdc, info.bounds.right - info.bounds.left,
                     info.bounds.bottom - info.bounds.top, nullptr);
    }
  }
  bool ok;
  std::vector<HGDIOBJ> deferred;
  {
    WmfPlayer player(hdc, data, size, CheckHeaders(data, size, nullptr), info.objects,
                     picture != nullptr);
    ok = player.Play();
    RestoreDC(hdc, saved);
    deferred = std::move(player.deferred_);
  }
  for (HGDIOBJ h : deferred)
    DeleteObject(h);
  return ok;
}

}  // namespace gdi

using namespace gdi;

HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* data) {
  WmfInfo info;
  if (!ParseWmf(data, size, &info)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto mf = std::make_shared<Metafile>();
  mf->bytes.assign(reinterpret_cast<const char*>(data), size);
  return static_cast<HMETAFILE>(Insert(mf));
}

BOOL PlayMetaFile(HDC dc, HMETAFILE handle) {
  auto mf = LookupAs<Metafile>(handle, Kind::kMetafile);
  if (!mf) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return PlayWmf(dc, reinterpret_cast<const uint8_t*>(mf->bytes.data()), mf->bytes.size(), nullptr)
             ? TRUE
             : FALSE;
}

BOOL DeleteMetaFile(HMETAFILE handle) {
  if (!LookupAs<Metafile>(handle, Kind::kMetafile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Remove(handle) ? TRUE : FALSE;
}
