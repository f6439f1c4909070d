// The EMF recorder: GDI calls on a metafile DC become records of the public EMF format, with
// the object table and the bounds kept as GDI keeps them.
#include "platform/gdi/EmfRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/win/Status.h"

namespace gdi {

namespace {

// The set of recorders that exist now, with the mutex that guards it. Constructor and destructor
// keep it current, so that ForgetEverywhere can reach recorders its caller knows nothing about.
struct Registry {
  std::mutex mutex;
  std::set<EmfRecorder*> live;
};

// The registry is allocated once and not destroyed, so destructors that run during process exit
// can still lock it.
Registry& Recorders() {
  static Registry* r = new Registry;
  return *r;
}

bool Fits16(const POINT* pts, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    if (pts[i].x < -32768 || pts[i].x > 32767 || pts[i].y < -32768 || pts[i].y > 32767)
      return false;
  return true;
}

}  // namespace

EmfRecorder::EmfRecorder(Dc* dc) : dc_(dc) {
  Registry& r = Recorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.insert(this);
}

// Leaving the set under the lock keeps ForgetEverywhere from walking into a recorder that is being
// destroyed.
EmfRecorder::~EmfRecorder() {
  Registry& r = Recorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.erase(this);
}

// The tables are keyed by object address. Without this call, a new object at a reused address
// would be taken for the old one and get its index. Recorders that hold no entry for the object
// write nothing.
void EmfRecorder::ForgetEverywhere(const Object& object) {
  Registry& r = Recorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (EmfRecorder* rec : r.live) {
    auto it = rec->objects_.find(&object);
    if (it == rec->objects_.end())
      continue;
    rec->Begin(emf::EMR_DELETEOBJECT, 4);
    rec->Put32(it->second);
    // The slot becomes free for the next new object, but slots_ doesn't shrink, so its size stays
    // the highest slot count reached. The index is read through the iterator, so the erase comes
    // last.
    rec->slots_[it->second] = false;
    rec->objects_.erase(it);
  }
}

// 108 bytes is the header form that ends with szlMicrometers, which Finish fills in.
static_assert(sizeof(emf::Header) == 108, "the header fills the room kept for it");

// Starts a record by writing its type and size. The payload excludes those 8 bytes, and the caller
// must then append exactly that many bytes, plus Pad() if the count may not be a multiple of 4.
// The size is fixed here, before the data exists, so a wrong payload would make a reader lose its
// place in the records that follow.
void EmfRecorder::Begin(uint32_t type, size_t payload) {
  // Room for the whole record at once, and for the end-of-file record after it. A growth
  // also keeps room for the small records that usually follow (text, shapes, object
  // selections): a large image must not make the buffer grow (and be copied) again on them.
  constexpr size_t kSlack = size_t{64} * 1024;
  // The extra 64 bytes cover up to 3 bytes of padding and the 20-byte end-of-file record.
  const size_t need = records_.size() + 8 + payload + 64;
  // Growing by at least half of the old capacity keeps the total copying in proportion to the
  // final size.
  if (records_.capacity() < need)
    records_.reserve(std::max(need + kSlack, records_.capacity() + records_.capacity() / 2));
  Put32(type);
  Put32(static_cast<uint32_t>(8 + ((payload + 3) & ~size_t{3})));
  ++count_;
}

// Bytes are copied in host order, which matches the format on a little-endian machine.
void EmfRecorder::Put32(uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  records_.append(b, 4);
}

void EmfRecorder::PutBytes(const void* data, size_t size) {
  records_.append(static_cast<const char*>(data), size);
}

// Pass small only when Fits16 accepted the same points, since the casts would otherwise cut off
// high bits.
void EmfRecorder::PutPoints(const POINT* pts, DWORD count, bool small) {
  for (DWORD i = 0; i < count; ++i) {
    if (small) {
      const int16_t xy[2] = {static_cast<int16_t>(pts[i].x), static_cast<int16_t>(pts[i].y)};
      PutBytes(xy, 4);
    } else {
      PutBytes(&pts[i], 8);
    }
  }
}

// Aligns the buffer's total length, which also aligns the record because records start on a 4-byte
// boundary. Begin has already counted these bytes in the size.
void EmfRecorder::Pad() {
  while (records_.size() % 4)
    records_.push_back('\0');
}

// Widens the picture's bounds, in device units. NaN and infinite values are dropped because they
// would spoil the extremes and couldn't be converted to LONG in Finish.
void EmfRecorder::AddBounds(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y))
    return;
  // Reset clears the flag but not the old extremes, so the first point has to overwrite them
  // instead of being compared with them.
  if (!have_bounds_) {
    bx0_ = bx1_ = x;
    by0_ = by1_ = y;
    have_bounds_ = true;
    return;
  }
  bx0_ = std::min(bx0_, x), bx1_ = std::max(bx1_, x);
  by0_ = std::min(by0_, y), by1_ = std::max(by1_, y);
}

// Points are mapped with the transform in force at the time of the call. The bounds therefore stay
// right when the transform changes between records.
void EmfRecorder::BoundsOfPoints(const POINT* pts, DWORD count) {
  const Matrix m = dc_->Full();
  for (DWORD i = 0; i < count; ++i) {
    double x = pts[i].x, y = pts[i].y;
    m.Apply(x, y);
    AddBounds(x, y);
  }
}

// Most types here are a bare 8-byte record. For the three that draw the path, the DC must still
// hold it, since the box is computed from dc_->path.
void EmfRecorder::Simple(Type type) {
  if (type != kFillPath && type != kStrokePath && type != kStrokeAndFillPath) {
    Begin(type, 0);
    return;
  }
  // The path-drawing records carry the bounds of the path, in device units.
  Begin(type, 16);
  // A path without points leaves this box as it is, with right < left meaning empty.
  RECT box{0, 0, -1, -1};
  bool first = true;
  for (const PathPoint& pt : dc_->path) {
    if (pt.op == kClose)
      continue;
    // Converting a double outside the LONG range is undefined, hence the clamp. Floor rounds
    // towards the lower pixel on both sides of zero: -0.5 gives -1, not 0.
    const LONG x = static_cast<LONG>(std::floor(std::clamp(pt.x, -2e9, 2e9)));
    const LONG y = static_cast<LONG>(std::floor(std::clamp(pt.y, -2e9, 2e9)));
    if (first) {
      box = {x, y, x, y};
      first = false;
    }
    box.left = std::min(box.left, x), box.top = std::min(box.top, y);
    box.right = std::max(box.right, x), box.bottom = std::max(box.bottom, y);
  }
  PutBytes(&box, 16);
}

void EmfRecorder::Int(Type type, DWORD value) {
  if (type == kSetGraphicsMode)
    return;  // implied by the world-transform records
  Begin(type, 4);
  Put32(value);
}

// For a line, cur_pos is read as its start, so the call must come before the DC moves its
// position. A move draws nothing and leaves the bounds alone.
void EmfRecorder::Pair(Type type, LONG x, LONG y) {
  Begin(type, 8);
  Put32(static_cast<uint32_t>(x));
  Put32(static_cast<uint32_t>(y));
  if (type == kLineTo || type == kMoveToEx) {
    const POINT p{x, y};
    if (type == kLineTo) {
      BoundsOfPoints(&dc_->st.cur_pos, 1);
      BoundsOfPoints(&p, 1);
    }
  }
}

void EmfRecorder::RestoreDc(int relative) {
  Begin(emf::EMR_RESTOREDC, 4);
  // A negative level is stored in two's complement: -1 becomes 0xFFFFFFFF.
  Put32(static_cast<uint32_t>(relative));
}

// Mode 0 replaces the transform. Other values are ModifyWorldTransform modes and follow the six
// floats as an extra word.
void EmfRecorder::WorldTransform(const XFORM& xform, DWORD mode) {
  if (mode == 0) {
    Begin(emf::EMR_SETWORLDTRANSFORM, 24);
    PutBytes(&xform, 24);
  } else {
    Begin(emf::EMR_MODIFYWORLDTRANSFORM, 28);
    PutBytes(&xform, 24);
    Put32(mode);
  }
}

// Returns the object's index in the file, writing its creation record at first use. It can append
// records of its own, so call it before Begin, not between Begin and the payload.
uint32_t EmfRecorder::EnsureObject(const Object& object) {
  const HGDIOBJ handle = HandleOf(&object);
  if (object.stock) {
    // The position in the stock list is the index: stock object 5 gives 0x80000005. A stock object
    // not found here is recorded like an ordinary one.
    for (int i = 0; i < 20; ++i)
      if (GetStockObject(i) == handle)
        return emf::kStockFlag | static_cast<uint32_t>(i);
  }
  auto it = objects_.find(&object);
  if (it != objects_.end())
    return it->second;
  // Takes the lowest free slot. Slot 0 belongs to the metafile itself and is marked used by Reset,
  // so the search starts at 1. With slots 0, 1 and 3 taken the result is 2; with 0 to 3 taken,
  // slot 4 is appended.
  uint32_t index = 1;
  while (index < slots_.size() && slots_[index])
    ++index;
  if (index == slots_.size())
    slots_.push_back(true);
  slots_[index] = true;
  objects_[&object] = index;
  switch (object.kind()) {
    case Kind::kPen: {
      const Pen& pen = static_cast<const Pen&>(object);
      if (!pen.ext) {
        Begin(emf::EMR_CREATEPEN, 20);
        Put32(index);
        Put32(pen.style);
        Put32(pen.width);
        // The format stores the width as a point, whose y is unused.
        Put32(0);
        Put32(pen.color);
      } else {
        // Readers expect room for at least one style entry, even when none is used.
        const size_t n = pen.user_dashes.size();
        // The 44 bytes are the index, four bitmap words and six pen words. Three dashes give 44 +
        // 12 = 56. No dashes give 48: the count is written as 0, but one zero entry still follows.
        Begin(emf::EMR_EXTCREATEPEN, 44 + 4 * std::max<size_t>(n, 1));
        Put32(index);
        for (int i = 0; i < 4; ++i)
          Put32(0);  // no brush bitmap
        Put32(pen.style);
        Put32(pen.width);
        Put32(BS_SOLID);
        Put32(pen.color);
        Put32(0);
        Put32(static_cast<uint32_t>(n));
        for (DWORD d : pen.user_dashes)
          Put32(d);
        if (n == 0)
          Put32(0);
      }
      break;
    }
    case Kind::kBrush: {
      const Brush& brush = static_cast<const Brush&>(object);
      // A pattern brush without a bitmap falls through to the plain record below, where it becomes
      // a solid brush of its colour.
      if (brush.style == BS_PATTERN && brush.pattern_w > 0 && brush.pattern_h > 0) {
        // Pattern brushes travel as their bitmap: 1 bit (drawn in the text and background
        // colours) or 32 bits, top-down.
        const bool mono = brush.pattern_mono;
        const int w = brush.pattern_w, h = brush.pattern_h;
        // Rows are padded to 4 bytes. A 1-bit row of 10 pixels takes 4 bytes and one of 33 takes
        // 8; 32-bit rows are aligned already.
        const size_t stride = mono ? ((static_cast<size_t>(w) + 31) / 32) * 4 : size_t(w) * 4;
        const size_t cb_bmi = sizeof(BITMAPINFOHEADER) + (mono ? 8 : 0);
        const size_t cb_bits = stride * static_cast<size_t>(h);
        Begin(mono ? emf::EMR_CREATEMONOBRUSH : emf::EMR_CREATEDIBPATTERNBRUSHPT,
              24 + cb_bmi + cb_bits);
        Put32(index);
        Put32(DIB_RGB_COLORS);
        // Offset of the bitmap header from the record start: 8 bytes of type and size plus the six
        // words of this payload.
        Put32(32);
        Put32(static_cast<uint32_t>(cb_bmi));
        Put32(static_cast<uint32_t>(32 + cb_bmi));
        Put32(static_cast<uint32_t>(cb_bits));
        const BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER),
                                      w,
                                      -h,
                                      1,
                                      static_cast<WORD>(mono ? 1 : 32),
                                      BI_RGB,
                                      static_cast<DWORD>(cb_bits),
                                      0,
                                      0,
                                      mono ? 2u : 0u,
                                      0};
        PutBytes(&header, sizeof(header));
        if (mono) {
          Put32(0x000000);
          Put32(0xFFFFFF);
        }
        std::string bits(cb_bits, '\0');
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            // The top byte is unused in a 32-bit BI_RGB pixel, so it is cleared. It also mustn't
            // count in the mono test below, where a nonzero colour sets the bit.
            const uint32_t v = brush.pattern[static_cast<size_t>(y) * w + x] & 0xFFFFFF;
            char* row = &bits[static_cast<size_t>(y) * stride];
            if (mono) {
              if (v)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            } else {
              std::memcpy(row + static_cast<size_t>(x) * 4, &v, 4);
            }
          }
        records_.append(bits);
        Pad();
        break;
      }
      Begin(emf::EMR_CREATEBRUSHINDIRECT, 16);
      Put32(index);
      const UINT style =
          brush.style == BS_HATCHED || brush.style == BS_NULL ? brush.style : BS_SOLID;
      Put32(style);
      Put32(brush.color);
      Put32(static_cast<uint32_t>(brush.hatch));
      break;
    }
    case Kind::kFont: {
      const Font& font = static_cast<const Font&>(object);
      // A private font travels inside the metafile, once, ahead of its first use: the
      // process that plays the metafile does not have it.
      if (auto program = PrivateFontProgram(font.lf); program && !fonts_sent_.count(program)) {
        // The comment record has to be complete before the font record begins, because records
        // can't nest. Its data is the 4-byte tag followed by the font program.
        fonts_sent_.insert(program);
        std::string data(4, '\0');
        const uint32_t tag = emf::kCommentFont;
        std::memcpy(data.data(), &tag, 4);
        data += *program;
        Comment(reinterpret_cast<const BYTE*>(data.data()), static_cast<UINT>(data.size()));
      }
      Begin(emf::EMR_EXTCREATEFONTINDIRECTW, 4 + sizeof(LOGFONTW));
      Put32(index);
      PutBytes(&font.lf, sizeof(LOGFONTW));
      break;
    }
    default:
      break;
  }
  return index;
}

void EmfRecorder::SelectObject(const Object& object) {
  if (object.kind() != Kind::kPen && object.kind() != Kind::kBrush && object.kind() != Kind::kFont)
    return;
  // The creation record, if one is needed, must come ahead of the selection that refers to it.
  const uint32_t index = EnsureObject(object);
  Begin(emf::EMR_SELECTOBJECT, 4);
  Put32(index);
}

// A null handle is recorded with a region size of 0, which with RGN_COPY removes the clip region.
// A handle that isn't a region records nothing.
void EmfRecorder::ExtSelectClipRgn(HRGN handle, int mode) {
  std::vector<RECT> rects;
  if (handle) {
    auto region = LookupAs<Region>(handle, Kind::kRegion);
    if (!region)
      return;
    rects = region->rects;
  }
  // A 32-byte region header plus 16 bytes per rectangle: three rectangles give 80, and a record of
  // 96 bytes.
  const size_t rgn_size = handle ? 32 + 16 * rects.size() : 0;
  Begin(emf::EMR_EXTSELECTCLIPRGN, 8 + rgn_size);
  Put32(static_cast<uint32_t>(rgn_size));
  Put32(static_cast<uint32_t>(mode));
  if (!handle)
    return;
  const RECT box = BoundsOf(rects);
  Put32(32);
  Put32(1);  // RDH_RECTANGLES
  Put32(static_cast<uint32_t>(rects.size()));
  Put32(static_cast<uint32_t>(16 * rects.size()));
  PutBytes(&box, 16);
  for (const RECT& r : rects)
    PutBytes(&r, 16);
}

// Clipping draws nothing, so the picture's bounds stay unchanged.
void EmfRecorder::ClipRect(bool intersect, int l, int t, int r, int b) {
  Begin(intersect ? emf::EMR_INTERSECTCLIPRECT : emf::EMR_EXCLUDECLIPRECT, 16);
  const RECT rc{l, t, r, b};
  PutBytes(&rc, 16);
}

void EmfRecorder::SetPixel(int x, int y, COLORREF color) {
  Begin(emf::EMR_SETPIXELV, 12);
  Put32(static_cast<uint32_t>(x));
  Put32(static_cast<uint32_t>(y));
  Put32(color);
  const POINT p{x, y};
  BoundsOfPoints(&p, 1);
}

// Writes up to three records: select the fill brush, blit, select the DC's own brush again.
// Without the last one, later shapes would be played with the fill brush. An unknown brush handle
// records nothing.
void EmfRecorder::FillRect(const RECT& rect, HBRUSH handle) {
  // Recorded as GDI records it: the brush selected for a pattern copy, then restored.
  std::shared_ptr<Brush> brush = LookupAs<Brush>(handle, Kind::kBrush);
  if (!brush)
    return;
  SelectObject(*brush);
  Blt(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, PATCOPY, nullptr);
  if (dc_->st.brush)
    SelectObject(*dc_->st.brush);
}

void EmfRecorder::Box(Type type, int l, int t, int r, int b) {
  Begin(type, 16);
  const RECT rc{l, t, r, b};
  PutBytes(&rc, 16);
  const POINT pts[2] = {{l, t}, {r, b}};
  BoundsOfPoints(pts, 2);
}

void EmfRecorder::RoundRect(int l, int t, int r, int b, int w, int h) {
  Begin(emf::EMR_ROUNDRECT, 24);
  const RECT rc{l, t, r, b};
  PutBytes(&rc, 16);
  Put32(static_cast<uint32_t>(w));
  Put32(static_cast<uint32_t>(h));
  const POINT pts[2] = {{l, t}, {r, b}};
  BoundsOfPoints(pts, 2);
}

namespace {
// Smallest box around the points in their own units, with no transform applied and both edges
// included. No points give a zero box.
RECT PointBox(const POINT* pts, DWORD count) {
  RECT r{0, 0, 0, 0};
  for (DWORD i = 0; i < count; ++i) {
    if (i == 0) {
      r = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
      continue;
    }
    r.left = std::min(r.left, pts[i].x), r.right = std::max(r.right, pts[i].x);
    r.top = std::min(r.top, pts[i].y), r.bottom = std::max(r.bottom, pts[i].y);
  }
  return r;
}
}  // namespace

// Three points that fit 16 bits take a payload of 20 + 12 = 32 bytes, against 44 in the 32-bit
// form.
void EmfRecorder::Poly(Type type, const POINT* pts, DWORD count) {
  const bool small = Fits16(pts, count);
  // The 16-bit forms follow their 32-bit types by a fixed distance.
  uint32_t t = type;
  if (small)
    t = type == kPolyBezier     ? emf::EMR_POLYBEZIER16
        : type == kPolygon      ? emf::EMR_POLYGON16
        : type == kPolyline     ? emf::EMR_POLYLINE16
        : type == kPolyBezierTo ? emf::EMR_POLYBEZIERTO16
                                : emf::EMR_POLYLINETO16;
  Begin(t, 20 + count * (small ? 4 : 8));
  const RECT box = PointBox(pts, count);
  PutBytes(&box, 16);
  Put32(count);
  PutPoints(pts, count, small);
  Pad();
  BoundsOfPoints(pts, count);
  // These curves start at the current position, which isn't among the points, so it is added to
  // the bounds. The DC must not have moved it yet.
  if ((type == kPolylineTo || type == kPolyBezierTo) && count)
    BoundsOfPoints(&dc_->st.cur_pos, 1);
}

// The points of the figures lie back to back in pts, and counts splits them. Two figures of 3 and
// 4 small points give 24 + 8 + 28 = 60 payload bytes.
void EmfRecorder::PolyPoly(Type type, const POINT* pts, const DWORD* counts, DWORD n) {
  DWORD total = 0;
  for (DWORD i = 0; i < n; ++i)
    total += counts[i];
  const bool small = Fits16(pts, total);
  uint32_t t = type;
  if (small)
    t = type == kPolyPolygon ? emf::EMR_POLYPOLYGON16 : emf::EMR_POLYPOLYLINE16;
  Begin(t, 24 + 4 * n + total * (small ? 4 : 8));
  const RECT box = PointBox(pts, total);
  PutBytes(&box, 16);
  Put32(n);
  Put32(total);
  for (DWORD i = 0; i < n; ++i)
    Put32(counts[i]);
  PutPoints(pts, total, small);
  Pad();
  BoundsOfPoints(pts, total);
}

// Ends with four zero words for the bitmap's offsets and sizes and returns their position, for
// PutBitmap to fill in. Left at zero, they mean there is no bitmap. A position stays valid when
// the buffer is reallocated; a pointer might not.
size_t EmfRecorder::PutSourceTransform() {
  const XFORM identity{1, 0, 0, 1, 0, 0};
  PutBytes(&identity, 24);
  Put32(dc_->st.bk_color);
  Put32(DIB_RGB_COLORS);
  const size_t offsets = records_.size();
  for (int i = 0; i < 4; ++i)
    Put32(0);
  return offsets;
}

// Appends the header and pixels, then patches the four words reserved by PutSourceTransform.
// Offsets count from the record's type word, so record_start must be taken before Begin. In a
// stretch record the header lands at 108 and the pixels at 148.
void EmfRecorder::PutBitmap(const SourcePixels& src, size_t offsets, size_t record_start) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = src.width;
  // A negative height marks the rows as top-down.
  h.biHeight = -src.height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biSizeImage = static_cast<DWORD>(src.pixels.size() * 4);
  uint32_t v[4];  // bitmap header offset and size, pixels offset and size
  v[0] = static_cast<uint32_t>(records_.size() - record_start);
  v[1] = sizeof(h);
  PutBytes(&h, sizeof(h));
  v[2] = static_cast<uint32_t>(records_.size() - record_start);
  v[3] = h.biSizeImage;
  PutBytes(src.pixels.data(), src.pixels.size() * 4);
  std::memcpy(&records_[offsets], v, sizeof(v));
}

void EmfRecorder::Blt(int x, int y, int w, int h, DWORD rop, const SourcePixels* src) {
  BltRecord(src ? emf::EMR_STRETCHBLT : emf::EMR_BITBLT, x, y, w, h, rop, src);
}

void EmfRecorder::AlphaBlend(int x, int y, int w, int h, const SourcePixels& src, DWORD blend) {
  BltRecord(emf::EMR_ALPHABLEND, x, y, w, h, blend, &src);
}

// For an alpha blend, word holds the blend function in the place where the other records have the
// raster operation.
void EmfRecorder::BltRecord(uint32_t type,
                            int x,
                            int y,
                            int w,
                            int h,
                            DWORD word,
                            const SourcePixels* src) {
  // EMR_STRETCHBLT and EMR_ALPHABLEND: bounds, destination, rop or blend function, source
  // origin and transform, background colour, usage, bitmap offsets and sizes, source size.
  // Without a source (pattern operations) the shorter EMR_BITBLT, which has no source size.
  const size_t start = records_.size();
  const size_t bits = src ? sizeof(BITMAPINFOHEADER) + src->pixels.size() * 4 : 0;
  Begin(type, (src ? 100 : 92) + bits);
  // The record's box includes its right and bottom edges: x = 10 and w = 5 give 10 to 14.
  const RECT bounds{x, y, x + w - 1, y + h - 1};
  PutBytes(&bounds, 16);
  for (int v : {x, y, w, h})
    Put32(static_cast<uint32_t>(v));
  Put32(word);
  // The source origin is 0, 0 because the whole of src is written.
  Put32(0);
  Put32(0);
  const size_t offsets = PutSourceTransform();
  if (src) {
    Put32(static_cast<uint32_t>(src->width));
    Put32(static_cast<uint32_t>(src->height));
    PutBitmap(*src, offsets, start);
  }
  Pad();
  const POINT pts[2] = {{x, y}, {x + w, y + h}};
  BoundsOfPoints(pts, 2);
}

// Unlike the other bitmap records, this one keeps the caller's bit depth, palette or masks, and
// rows instead of 32-bit pixels.
void EmfRecorder::StretchDiBits(int x,
                                int y,
                                int w,
                                int h,
                                int sx,
                                int sy,
                                int sw,
                                int sh,
                                const DibView& view,
                                const BITMAPINFO* info,
                                DWORD rop) {
  // Palettes are written at full length: 4 bits per pixel give 16 entries, 64 bytes. view.palette
  // must have exactly that many, since the loop below writes it whole. Bit-field formats carry
  // three masks instead.
  const size_t colors = view.bpp <= 8 ? (size_t{1} << view.bpp) * 4
                        : info->bmiHeader.biCompression == BI_BITFIELDS ? 12
                                                                        : 0;
  const size_t cb_bmi = sizeof(BITMAPINFOHEADER) + colors;
  const size_t cb_bits = view.stride * static_cast<size_t>(view.height);
  Begin(emf::EMR_STRETCHDIBITS, 72 + cb_bmi + cb_bits);
  const RECT bounds{x, y, x + w - 1, y + h - 1};
  PutBytes(&bounds, 16);
  // The format puts the destination size near the end of the fixed part, after the raster
  // operation, so w and h are absent here.
  for (int v : {x, y, sx, sy, sw, sh})
    Put32(static_cast<uint32_t>(v));
  Put32(80);
  Put32(static_cast<uint32_t>(cb_bmi));
  Put32(static_cast<uint32_t>(80 + cb_bmi));
  Put32(static_cast<uint32_t>(cb_bits));
  Put32(DIB_RGB_COLORS);
  Put32(rop);
  Put32(static_cast<uint32_t>(w));
  Put32(static_cast<uint32_t>(h));
  // The caller's header may be a longer variant or declare fewer colours. Size and colour count
  // are rewritten to match what is stored, or a reader would look for the pixels in the wrong
  // place.
  BITMAPINFOHEADER header = info->bmiHeader;
  header.biSize = sizeof(header);
  header.biClrUsed = view.bpp <= 8 ? (1u << view.bpp) : 0;
  PutBytes(&header, sizeof(header));
  if (view.bpp <= 8) {
    for (uint32_t c : view.palette)
      Put32(c);
  } else if (colors) {
    PutBytes(view.masks, 12);
  }
  PutBytes(view.bits, cb_bits);
  Pad();
  const POINT pts[2] = {{x, y}, {x + w, y + h}};
  BoundsOfPoints(pts, 2);
}

void EmfRecorder::PlgBlt(const POINT* pts, const SourcePixels& src) {
  const size_t start = records_.size();
  Begin(emf::EMR_PLGBLT, 132 + sizeof(BITMAPINFOHEADER) + src.pixels.size() * 4);
  RECT box = PointBox(pts, 3);
  // The three points fix a parallelogram, and the fourth corner follows: (0,0), (10,0) and (3,5)
  // give (13,5). It isn't stored, but both boxes must cover it.
  const POINT fourth{pts[1].x + pts[2].x - pts[0].x, pts[1].y + pts[2].y - pts[0].y};
  box.left = std::min(box.left, fourth.x), box.right = std::max(box.right, fourth.x);
  box.top = std::min(box.top, fourth.y), box.bottom = std::max(box.bottom, fourth.y);
  PutBytes(&box, 16);
  PutBytes(pts, 24);
  Put32(0);
  Put32(0);
  Put32(static_cast<uint32_t>(src.width));
  Put32(static_cast<uint32_t>(src.height));
  const size_t offsets = PutSourceTransform();
  for (int i = 0; i < 7; ++i)
    Put32(0);  // no mask
  PutBitmap(src, offsets, start);
  Pad();
  BoundsOfPoints(pts, 3);
  BoundsOfPoints(&fourth, 1);
}

// Expects device_bounds in device units, so they go to AddBounds directly instead of through the
// transform.
void EmfRecorder::Text(int x,
                       int y,
                       UINT options,
                       const RECT* rect,
                       const std::u16string& text,
                       const std::vector<INT>& dx,
                       const RECT& device_bounds) {
  const size_t n = text.size();
  // Three characters take 6 bytes, rounded up to 8, which puts the spacing array at 76 + 8 = 84.
  const size_t string_bytes = (n * 2 + 3) & ~size_t{3};
  Begin(emf::EMR_EXTTEXTOUTW, 68 + string_bytes + 4 * n);
  PutBytes(&device_bounds, 16);
  Put32(static_cast<uint32_t>(dc_->st.graphics_mode));
  const float scale = 1.0f;
  PutBytes(&scale, 4);
  PutBytes(&scale, 4);
  emf::EmrText t{};
  t.ptlReference = {x, y};
  t.nChars = static_cast<uint32_t>(n);
  t.offString = 76;
  t.fOptions = options;
  if (rect)
    t.rcl = *rect;
  t.offDx = static_cast<uint32_t>(76 + string_bytes);
  PutBytes(&t, sizeof(t));
  PutBytes(text.data(), n * 2);
  // This padding falls inside the record and aligns the spacing array to the offset given in
  // offDx.
  Pad();
  // The array needs one entry per character, so a short dx is filled up with zeros.
  for (size_t i = 0; i < n; ++i)
    Put32(static_cast<uint32_t>(i < dx.size() ? dx[i] : 0));
  AddBounds(device_bounds.left, device_bounds.top);
  AddBounds(device_bounds.right, device_bounds.bottom);
}

// The stored size is the exact data length, while the record size is rounded up. Five bytes give a
// payload of 9 and a record of 20, the last 3 bytes being padding.
void EmfRecorder::Comment(const BYTE* data, UINT size) {
  Begin(emf::EMR_GDICOMMENT, 4 + size);
  Put32(size);
  PutBytes(data, size);
  Pad();
}

// Closes the stream, builds the header from what was collected, puts it in the room kept at the
// front, and leaves the recorder empty for a new picture.
std::string EmfRecorder::Finish(const RECT* frame, const std::u16string& description) {
  Begin(emf::EMR_EOF, 12);
  Put32(0);
  Put32(16);
  // The last word repeats the record's own size, so the record can be found from the end of the
  // file.
  Put32(20);
  emf::Header h{};
  h.iType = emf::EMR_HEADER;
  const size_t desc_bytes =
      description.empty() ? 0 : ((description.size() + 1) * 2 + 3) & ~size_t{3};
  h.nSize = static_cast<uint32_t>(sizeof(h) + desc_bytes);
  if (have_bounds_) {
    // Rounded outwards so that partly covered pixels count: 10.2 to 20.5 becomes 10 to 21.
    h.rclBounds = {static_cast<LONG>(std::floor(bx0_)), static_cast<LONG>(std::floor(by0_)),
                   static_cast<LONG>(std::ceil(bx1_)), static_cast<LONG>(std::ceil(by1_))};
  } else {
    // An empty picture: bounds with right < left, as GDI writes them.
    h.rclBounds = {0, 0, -1, -1};
  }
  // A device 1920 pixels wide at 96 dpi gives 508 mm, and 508000 micrometres below.
  const double mm_x = dc_->width * 25.4 / dc_->dpi_x, mm_y = dc_->height * 25.4 / dc_->dpi_y;
  h.szlDevice = {dc_->width, dc_->height};
  h.szlMillimeters = {static_cast<LONG>(std::lround(mm_x)), static_cast<LONG>(std::lround(mm_y))};
  h.szlMicrometers = {static_cast<LONG>(std::lround(mm_x * 1000)),
                      static_cast<LONG>(std::lround(mm_y * 1000))};
  // A given frame is used unchanged. Otherwise 1 is added to right and bottom because the bounds
  // include their last pixel: 0 to 95 at 96 dpi gives 2540, one inch. An empty picture gets a zero
  // frame.
  if (frame) {
    h.rclFrame = *frame;
  } else {
    // The bounds in .01 mm.
    h.rclFrame = {static_cast<LONG>(std::lround(h.rclBounds.left * 2540.0 / dc_->dpi_x)),
                  static_cast<LONG>(std::lround(h.rclBounds.top * 2540.0 / dc_->dpi_y)),
                  static_cast<LONG>(std::lround((h.rclBounds.right + 1) * 2540.0 / dc_->dpi_x)),
                  static_cast<LONG>(std::lround((h.rclBounds.bottom + 1) * 2540.0 / dc_->dpi_y))};
  }
  h.dSignature = emf::kSignature;
  h.nVersion = 0x10000;
  // Begin counted the other records, the end-of-file record included; the header adds one.
  h.nRecords = count_ + 1;
  // Includes the reserved slot 0 and slots since freed, because a player needs room for the
  // highest index used. The field has 16 bits.
  h.nHandles = static_cast<uint16_t>(std::min<size_t>(slots_.size(), 0xFFFF));
  if (!description.empty()) {
    // Counted in characters with the terminator, not in bytes.
    h.nDescription = static_cast<uint32_t>(description.size() + 1);
    h.offDescription = sizeof(h);
  }
  // The placeholder is swapped for the real header, so its length is taken off and nSize, which
  // includes a padded description, is added.
  h.nBytes = static_cast<uint32_t>(h.nSize + records_.size() - kHeaderRoom);
  std::string prefix(reinterpret_cast<const char*>(&h), sizeof(h));
  if (!description.empty()) {
    std::u16string d = description;
    d.push_back(u'\0');
    prefix.append(reinterpret_cast<const char*>(d.data()), d.size() * 2);
    while (prefix.size() % 4)
      prefix.push_back('\0');
  }
  std::string out = std::move(records_);
  out.replace(0, kHeaderRoom, prefix);  // in place unless a description follows the header
  Reset();
  return out;
}

void EmfRecorder::Abandon() {
  Reset();
}

// Restores the state recording starts from: blank header room, slot 0 taken, no known objects.
// Objects used again get new creation records, since an index has meaning only within one
// metafile.
void EmfRecorder::Reset() {
  records_.assign(kHeaderRoom, '\0');
  count_ = 0;
  objects_.clear();
  slots_.assign(1, true);
  have_bounds_ = false;
}

}  // namespace gdi
