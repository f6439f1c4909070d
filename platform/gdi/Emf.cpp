// Enhanced metafiles: recording DCs, metafile handles, and the player. Metafiles come from
// other processes and from picture files, so the player checks every record's size, every
// offset and count inside it, and every object index before use.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/FileBytes.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace gdi {

// Turns drawing into enhanced metafiles and replays stored ones onto a DC. A recording starts when
// CreateEnhMetaFileW attaches an EmfRecorder to a new DC, and ends when CloseEnhMetaFile takes the
// finished bytes, deletes that DC and keeps the bytes in an EnhMetafile behind a handle. Bytes
// from a file or a caller pass ValidateEmf before they get a handle. For playback PlayEmf
// validates the bytes and builds a Player: Play saves the DC's state and sets the mapping, Records
// walks the chain, and Record turns one record at a time into calls on that DC. Records share the
// DC state and the player's object table, so they must run in file order.
std::shared_ptr<Dc> NewDc(DcKind kind);
int ApplyClip(Dc& dc, const RectList& rects, int mode);

namespace {

// A metafile may not exceed 256 MiB: a page of this system at 600 dpi with its images stays
// far below, and the cap bounds what a hostile file can make the player read.
constexpr size_t kMaxMetafileBytes = size_t{256} << 20;

// Reads through memcpy because a field may sit at an address not aligned for T. There is no bounds
// check here: the caller must already know that sizeof(T) bytes are present at p.
template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

}  // namespace

// Checks the header and the record chain: every record at least 8 bytes, a multiple of 4,
// inside the data, and an EOF record last.
bool ValidateEmf(const uint8_t* data, size_t size) {
  // The size test must come first, since it makes the reads at offsets 0, 4 and 40 below legal. 88
  // bytes is the smallest header the format has.
  if (!data || size < 88 || size > kMaxMetafileBytes)
    return false;
  if (Get<uint32_t>(data) != emf::EMR_HEADER || Get<uint32_t>(data + 40) != emf::kSignature)
    return false;
  const uint32_t header_size = Get<uint32_t>(data + 4);
  if (header_size < 88 || header_size > size || header_size % 4)
    return false;
  // The header is itself the first record, so the walk starts at 0 and its size field leads to the
  // second record.
  size_t pos = 0;
  while (pos + 8 <= size) {
    const uint32_t type = Get<uint32_t>(data + pos);
    const uint32_t rsize = Get<uint32_t>(data + pos + 4);
    // A size of at least 8 guarantees that the loop advances. Comparing with size - pos rather
    // than adding to pos cannot overflow: with 100 bytes and pos 88, a record claiming 16 is
    // refused because only 12 remain.
    if (rsize < 8 || rsize % 4 || rsize > size - pos)
      return false;
    pos += rsize;
    // The first EOF record ends the walk, and Player::Records() stops at the same place, so bytes
    // after it are never interpreted.
    if (type == emf::EMR_EOF)
      return true;
  }
  // The data ran out before an EOF record appeared, which makes the chain invalid.
  return false;
}

// Takes over the bytes and wraps them in a handle without checking them. Data from outside must go
// through ValidateEmf first, as SetEnhMetaFileBits does.
HENHMETAFILE NewMetafile(std::string bytes) {
  auto mf = std::make_shared<EnhMetafile>();
  mf->bytes = std::move(bytes);
  return static_cast<HENHMETAFILE>(Insert(mf));
}

namespace {

// Plays one metafile onto one DC. It holds a reference to the DC and a plain pointer to the data,
// so both must outlive it. Objects and fonts created on the way belong to the player and go away
// with it.
class Player {
 public:
  Player(HDC hdc, Dc& dc, const uint8_t* data, size_t size)
      : hdc_(hdc), dc_(dc), data_(data), size_(size) {}
  // Runs after Play() has restored the DC, so objects the metafile left selected are no longer in
  // use and can be deleted now. Fonts are unregistered last, after the font objects that may refer
  // to them.
  ~Player() {
    for (HGDIOBJ h : handles_)
      if (h)
        DeleteObject(h);
    for (HGDIOBJ h : pending_delete_)
      DeleteObject(h);
    for (HANDLE f : fonts_)
      RemoveFontMemResourceEx(f);
  }

  // Maps the metafile's frame onto rect, given in the DC's logical units, and plays the records.
  // With a null rect the DC's present outer transform stays in force and no frame mapping is
  // applied. The early failures come before SaveDC, so they leave nothing to undo.
  bool Play(const RECT* rect) {
    // The header is copied out: a record buffer need not be aligned for the packed struct.
    emf::Header header;
    std::memset(&header, 0, sizeof(header));
    // Copies no more than the header's own nSize, so fields that a shorter header lacks stay zero
    // from the memset.
    std::memcpy(&header, data_, std::min<size_t>(sizeof(header), Get<uint32_t>(data_ + 4)));
    // One slot per handle the header announces, and at least one, because slot 0 is reserved and
    // never filled.
    handles_.assign(std::max<size_t>(header.nHandles, 1), nullptr);
    // Frame (.01 mm) in reference pixels.
    double px_per_hmm_x = 96.0 / 2540.0, px_per_hmm_y = 96.0 / 2540.0;
    // The micrometre size is present only in headers of 108 bytes or more and is preferred as the
    // finer measure. Ten micrometres make one frame unit: 1920 pixels over 508000 micrometres give
    // 1920 / 50800, about 0.0378 pixels per unit, which is 96 dpi.
    if (header.nSize >= 108 && header.szlMicrometers.cx > 0 && header.szlMicrometers.cy > 0) {
      px_per_hmm_x = header.szlDevice.cx / (header.szlMicrometers.cx / 10.0);
      px_per_hmm_y = header.szlDevice.cy / (header.szlMicrometers.cy / 10.0);
    } else if (header.szlMillimeters.cx > 0 && header.szlMillimeters.cy > 0) {
      // One millimetre is 100 frame units, so 508 mm count as 50800.
      px_per_hmm_x = header.szlDevice.cx / (header.szlMillimeters.cx * 100.0);
      px_per_hmm_y = header.szlDevice.cy / (header.szlMillimeters.cy * 100.0);
    }
    // Written as !(x > 0) so that a NaN fails as well. A device size of zero or below ends here
    // too.
    if (!(px_per_hmm_x > 0) || !(px_per_hmm_y > 0) || !std::isfinite(px_per_hmm_x) ||
        !std::isfinite(px_per_hmm_y))
      return Fail();
    const double fx0 = header.rclFrame.left * px_per_hmm_x;
    const double fy0 = header.rclFrame.top * px_per_hmm_y;
    // One operand is widened to double before the subtraction, since the difference of two 32-bit
    // edges may not fit in 32 bits.
    const double fw =
        (header.rclFrame.right - static_cast<double>(header.rclFrame.left)) * px_per_hmm_x;
    const double fh =
        (header.rclFrame.bottom - static_cast<double>(header.rclFrame.top)) * px_per_hmm_y;
    Matrix map;  // frame (reference pixels) to the destination rectangle (device pixels)
    if (rect) {
      double x0 = rect->left, y0 = rect->top, x1 = rect->right, y1 = rect->bottom;
      const Matrix full = dc_.Full();
      full.Apply(x0, y0);
      full.Apply(x1, y1);
      // An empty frame has no scale and would divide by zero below.
      if (fw == 0 || fh == 0)
        return Fail();
      // Scale first, then the offset that puts the frame's corner on the rectangle's corner. A
      // frame 96 pixels wide starting at 0 and a destination from 100 to 292 give a = 192 / 96 = 2
      // and e = 100 - 0 * 2 = 100.
      map.a = (x1 - x0) / fw;
      map.d = (y1 - y0) / fh;
      map.e = x0 - fx0 * map.a;
      map.f = y0 - fy0 * map.d;
    }
    // The outer transform and the meta clip live outside dc_.st, so they are kept here and put
    // back by hand at the end.
    const Matrix saved_outer = dc_.outer;
    const bool saved_meta = dc_.meta_clipped;
    const RectList saved_meta_clip = dc_.meta_clip;
    const int base = SaveDC(hdc_);
    // The destination's clip bounds everything the metafile draws.
    if (dc_.st.clipped) {
      dc_.meta_clip =
          saved_meta ? CombineRects(dc_.st.clip, saved_meta_clip, RGN_AND) : dc_.st.clip;
      dc_.meta_clipped = true;
    }
    // Playback starts from default attributes with the mapping as the outermost transform.
    // The destination rectangle was mapped through the DC's whole transform, its outer
    // offset (a band's origin) included, so the mapping replaces that offset.
    dc_.outer = rect ? map : saved_outer;
    dc_.st.map_mode = MM_TEXT;
    dc_.st.window_org = dc_.st.viewport_org = {0, 0};
    dc_.st.window_ext = dc_.st.viewport_ext = {1, 1};
    dc_.st.graphics_mode = GM_COMPATIBLE;
    dc_.st.world = {1, 0, 0, 1, 0, 0};
    dc_.st.clipped = false;
    dc_.st.clip.clear();
    // Taken after the SaveDC above, so it counts that save too. EMR_RESTOREDC uses it as the floor
    // below which a metafile may not go.
    base_depth_ = static_cast<int>(dc_.saved.size());
    // The path is no part of the saved state: the metafile starts without one, and whatever
    // path it leaves is dropped, so that no playback inherits or hands on a path.
    std::vector<PathPoint> saved_path = std::move(dc_.path);
    const bool saved_path_open = dc_.path_open;
    const bool saved_path_closed = dc_.path_closed_ok;
    dc_.path.clear();
    dc_.path_open = dc_.path_closed_ok = false;
    // The result is only stored, so that the restoring below also happens when a record fails
    // halfway. What was drawn before the failure stays on the DC.
    bool ok = Records();
    // Goes back to the level from SaveDC by number, which also discards saves the metafile made
    // and never restored.
    RestoreDC(hdc_, base);
    dc_.path = std::move(saved_path);
    dc_.path_open = saved_path_open;
    dc_.path_closed_ok = saved_path_closed;
    dc_.outer = saved_outer;
    dc_.meta_clipped = saved_meta;
    dc_.meta_clip = saved_meta_clip;
    return ok;
  }

 private:
  // Sets the error and returns false, so that a caller can fail in one statement.
  bool Fail() {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }

  // Resolves an object index from a record. With the stock flag set, the low 31 bits name a stock
  // object: 0x80000005 becomes GetStockObject(5). Otherwise it is a slot in handles_, and index 0,
  // an index out of range or an empty slot gives null.
  HGDIOBJ Object(uint32_t index) {
    if (index & emf::kStockFlag)
      return GetStockObject(static_cast<int>(index & 0x7FFFFFFF));
    if (index == 0 || index >= handles_.size())
      return nullptr;
    return handles_[index];
  }

  // Takes ownership of object in every case: with an unusable index it is deleted at once, so it
  // cannot leak. The creating records ignore the result, so a bad index or a failed creation does
  // not stop playback.
  bool Store(uint32_t index, HGDIOBJ object) {
    if (index == 0 || index >= handles_.size() || !object) {
      if (object)
        DeleteObject(object);
      return false;
    }
    // A metafile may reuse a slot without deleting the old object. If that object cannot be
    // deleted yet, for instance because it is still selected, it is parked for the destructor.
    if (handles_[index] && !DeleteObject(handles_[index]))
      pending_delete_.push_back(handles_[index]);
    handles_[index] = object;
    return true;
  }

  // Reads `count` points of `size` 4 or 8 bytes at `p`.
  static std::vector<POINT> Points(const uint8_t* p, size_t count, bool small) {
    std::vector<POINT> pts(count);
    for (size_t i = 0; i < count; ++i) {
      if (small)
        pts[i] = {Get<int16_t>(p + 4 * i), Get<int16_t>(p + 4 * i + 2)};
      else
        pts[i] = {Get<int32_t>(p + 8 * i), Get<int32_t>(p + 8 * i + 4)};
    }
    return pts;
  }

  // A DIB inside a record: offsets and sizes checked against the record.
  bool Dib(const uint8_t* rec,
           uint32_t rsize,
           uint32_t off_bmi,
           uint32_t cb_bmi,
           uint32_t off_bits,
           uint32_t cb_bits,
           DibView* view,
           std::vector<uint8_t>* info_copy) {
    // Offsets count from the start of the record, type and size fields included, so a header
    // offset below 8 would overlap those fields. Each length is compared with what is left after
    // its offset, because offset + length could wrap around.
    if (off_bmi < 8 || cb_bmi < sizeof(BITMAPINFOHEADER) || off_bmi > rsize ||
        cb_bmi > rsize - off_bmi || off_bits > rsize || cb_bits > rsize - off_bits)
      return false;
    // The header and colour table are copied so that they are aligned and bounded.
    info_copy->assign(rec + off_bmi, rec + off_bmi + cb_bmi);
    BITMAPINFOHEADER h;
    std::memcpy(&h, info_copy->data(), sizeof(h));
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > cb_bmi)
      return false;
    // First a number of entries, then bytes. A 4-bit image with biClrUsed 0 needs 16 entries or 64
    // bytes, so with a 40-byte header cb_bmi must be at least 104. A biClrUsed above the maximum
    // for the depth is cut down to it.
    size_t colors = 0;
    if (h.biBitCount <= 8 && h.biBitCount > 0) {
      const size_t max = size_t{1} << std::min<int>(h.biBitCount, 8);
      colors = h.biClrUsed ? std::min<size_t>(h.biClrUsed, max) : max;
      colors *= 4;
    } else if (h.biCompression == BI_BITFIELDS) {
      colors = 12;
    }
    // The earlier test that biSize is at most cb_bmi keeps this subtraction from wrapping.
    if (colors > cb_bmi - h.biSize)
      return false;
    // The view gets the copied header but the pixel bits in place, so info_copy and the record
    // must both stay alive while the view is used.
    return view->Init(reinterpret_cast<const BITMAPINFO*>(info_copy->data()), DIB_RGB_COLORS,
                      rec + off_bits, cb_bits);
  }

  bool Records();
  bool Record(uint32_t type, const uint8_t* rec, uint32_t rsize);

  HDC hdc_;
  Dc& dc_;
  // Not owned: the caller of PlayEmf keeps the bytes alive.
  const uint8_t* data_;
  size_t size_;
  // Depth of the DC's save stack when the first record runs.
  int base_depth_ = 0;
  // The metafile's object table, indexed by the handle numbers in its records. Null marks a free
  // slot.
  std::vector<HGDIOBJ> handles_;
  // Objects already dropped from the table that could not be deleted at the time.
  std::vector<HGDIOBJ> pending_delete_;
  // Fonts registered from comment records, released in the destructor.
  std::vector<HANDLE> fonts_;
};

// Walks the chain up to the EOF record and stops at the first record that Record() refuses.
// Running out of data without an EOF record is a failure.
bool Player::Records() {
  size_t pos = 0;
  while (pos + 8 <= size_) {
    const uint32_t type = Get<uint32_t>(data_ + pos);
    const uint32_t rsize = Get<uint32_t>(data_ + pos + 4);
    if (rsize < 8 || rsize % 4 || rsize > size_ - pos)
      return Fail();
    if (type == emf::EMR_EOF)
      return true;
    // The record at position 0 is the header, which Play() has already used.
    if (pos > 0 && !Record(type, data_ + pos, rsize))
      return Fail();
    pos += rsize;
  }
  return Fail();
}

// Plays one record. False means the record is malformed and ends the playback; a drawing call that
// fails is mostly ignored, so one bad operation does not lose the rest of the picture.
bool Player::Record(uint32_t type, const uint8_t* rec, uint32_t rsize) {
  // The offsets given to i32 and u32 count from the payload, so they are 8 less than offsets from
  // the start of the record. Neither checks bounds, hence the need() test at the top of each case
  // that reads fields.
  const uint8_t* p = rec + 8;
  const uint32_t n = rsize - 8;  // payload bytes
  auto need = [&](uint32_t bytes) { return n >= bytes; };
  auto i32 = [&](uint32_t off) { return Get<int32_t>(p + off); };
  auto u32 = [&](uint32_t off) { return Get<uint32_t>(p + off); };
  switch (type) {
    case emf::EMR_SETWINDOWEXTEX:
    case emf::EMR_SETVIEWPORTEXTEX:
    case emf::EMR_SETWINDOWORGEX:
    case emf::EMR_SETVIEWPORTORGEX:
    case emf::EMR_SETBRUSHORGEX:
    case emf::EMR_MOVETOEX:
    case emf::EMR_LINETO:
      if (!need(8))
        return false;
      switch (type) {
        case emf::EMR_SETWINDOWEXTEX:
          SetWindowExtEx(hdc_, i32(0), i32(4), nullptr);
          break;
        case emf::EMR_SETVIEWPORTEXTEX:
          SetViewportExtEx(hdc_, i32(0), i32(4), nullptr);
          break;
        case emf::EMR_SETWINDOWORGEX:
          SetWindowOrgEx(hdc_, i32(0), i32(4), nullptr);
          break;
        case emf::EMR_SETVIEWPORTORGEX:
          SetViewportOrgEx(hdc_, i32(0), i32(4), nullptr);
          break;
        case emf::EMR_SETBRUSHORGEX:
          SetBrushOrgEx(hdc_, i32(0), i32(4), nullptr);
          break;
        case emf::EMR_MOVETOEX:
          MoveToEx(hdc_, i32(0), i32(4), nullptr);
          break;
        case emf::EMR_LINETO:
          LineTo(hdc_, i32(0), i32(4));
          break;
      }
      return true;
    case emf::EMR_SETMAPMODE:
    case emf::EMR_SETBKMODE:
    case emf::EMR_SETPOLYFILLMODE:
    case emf::EMR_SETROP2:
    case emf::EMR_SETSTRETCHBLTMODE:
    case emf::EMR_SETTEXTALIGN:
    case emf::EMR_SETTEXTCOLOR:
    case emf::EMR_SETBKCOLOR:
    case emf::EMR_SETMITERLIMIT:
    case emf::EMR_RESTOREDC:
    case emf::EMR_SELECTOBJECT:
    case emf::EMR_DELETEOBJECT:
    case emf::EMR_SELECTCLIPPATH:
      if (!need(4))
        return false;
      switch (type) {
        case emf::EMR_SETMAPMODE:
          SetMapMode(hdc_, i32(0));
          break;
        case emf::EMR_SETBKMODE:
          SetBkMode(hdc_, i32(0));
          break;
        case emf::EMR_SETPOLYFILLMODE:
          SetPolyFillMode(hdc_, i32(0));
          break;
        case emf::EMR_SETROP2:
          SetROP2(hdc_, i32(0));
          break;
        case emf::EMR_SETSTRETCHBLTMODE:
          SetStretchBltMode(hdc_, i32(0));
          break;
        case emf::EMR_SETTEXTALIGN:
          SetTextAlign(hdc_, u32(0));
          break;
        case emf::EMR_SETTEXTCOLOR:
          SetTextColor(hdc_, u32(0));
          break;
        case emf::EMR_SETBKCOLOR:
          SetBkColor(hdc_, u32(0));
          break;
        case emf::EMR_SETMITERLIMIT:
          SetMiterLimit(hdc_, static_cast<float>(u32(0)), nullptr);
          break;
        case emf::EMR_RESTOREDC: {
          // Only the saves made by this metafile can be restored.
          const int relative = i32(0);
          const int depth = static_cast<int>(dc_.saved.size());
          if (relative < 0 && depth + relative >= base_depth_)
            RestoreDC(hdc_, relative);
          break;
        }
        case emf::EMR_SELECTOBJECT: {
          // An index that resolves to nothing is skipped, and the present selection stays.
          HGDIOBJ object = Object(u32(0));
          if (object)
            SelectObject(hdc_, object);
          break;
        }
        case emf::EMR_DELETEOBJECT: {
          const uint32_t index = u32(0);
          // Stock objects and empty slots fail this test and are left alone. The slot is cleared
          // even if deletion has to wait, so later records cannot select the object again.
          if (index > 0 && index < handles_.size() && handles_[index]) {
            if (!DeleteObject(handles_[index]))
              pending_delete_.push_back(handles_[index]);
            handles_[index] = nullptr;
          }
          break;
        }
        case emf::EMR_SELECTCLIPPATH:
          SelectClipPath(hdc_, i32(0));
          break;
      }
      return true;
    case emf::EMR_SAVEDC:
      SaveDC(hdc_);
      return true;
    case emf::EMR_SETWORLDTRANSFORM:
    case emf::EMR_MODIFYWORLDTRANSFORM: {
      // Both records start with a 24-byte XFORM; the modifying one adds a 4-byte mode after it.
      if (!need(type == emf::EMR_SETWORLDTRANSFORM ? 24 : 28))
        return false;
      XFORM x;
      std::memcpy(&x, p, 24);
      // World transforms are accepted only in advanced mode, and Play() starts the metafile in
      // compatible mode.
      SetGraphicsMode(hdc_, GM_ADVANCED);
      if (type == emf::EMR_SETWORLDTRANSFORM)
        SetWorldTransform(hdc_, &x);
      else
        ModifyWorldTransform(hdc_, &x, u32(24));
      return true;
    }
    case emf::EMR_CREATEPEN: {
      if (!need(20))
        return false;
      LOGPEN lp{u32(4), {i32(8), i32(12)}, u32(16)};
      Store(u32(0), CreatePenIndirect(&lp));
      return true;
    }
    case emf::EMR_EXTCREATEPEN: {
      if (!need(44))
        return false;
      const uint32_t entries = u32(40);
      // ExtCreatePen takes at most 16 style entries. Dividing the remaining bytes by 4 avoids a
      // product that could overflow.
      if (entries > 16 || entries > (n - 44) / 4)
        return false;
      std::vector<DWORD> styles(entries);
      for (uint32_t i = 0; i < entries; ++i)
        styles[i] = u32(44 + 4 * i);
      LOGBRUSH lb{u32(28), u32(32), 0};
      // Only null and solid pens are kept apart; a hatched or patterned pen is drawn solid in its
      // colour.
      if (lb.lbStyle != BS_NULL)
        lb.lbStyle = BS_SOLID;
      Store(u32(0),
            ExtCreatePen(u32(20), u32(24), &lb, entries, entries ? styles.data() : nullptr));
      return true;
    }
    case emf::EMR_CREATEBRUSHINDIRECT: {
      if (!need(16))
        return false;
      LOGBRUSH lb{u32(4), u32(8), u32(12)};
      // Styles that need more data than this record carries fall back to a solid brush in the
      // given colour.
      if (lb.lbStyle != BS_SOLID && lb.lbStyle != BS_NULL && lb.lbStyle != BS_HATCHED)
        lb.lbStyle = BS_SOLID;
      Store(u32(0), CreateBrushIndirect(&lb));
      return true;
    }
    case emf::EMR_CREATEMONOBRUSH:
    case emf::EMR_CREATEDIBPATTERNBRUSHPT: {
      if (!need(24))
        return false;
      DibView view;
      std::vector<uint8_t> info;
      if (!Dib(rec, rsize, u32(8), u32(12), u32(16), u32(20), &view, &info))
        return false;
      // Patterns are small tiles; a larger one is refused rather than copied.
      if (static_cast<int64_t>(view.width) * view.height > (int64_t{1} << 20))
        return false;
      auto brush = std::make_shared<Brush>();
      brush->style = BS_PATTERN;
      brush->pattern_w = view.width;
      brush->pattern_h = view.height;
      brush->pattern_mono = type == emf::EMR_CREATEMONOBRUSH;
      brush->pattern.resize(static_cast<size_t>(view.width) * view.height);
      for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
          uint32_t v = view.Read(x, y);
          // A mono pattern is reduced to pure black and white, whatever two colours its table
          // holds.
          if (brush->pattern_mono)
            v = v ? 0xFFFFFF : 0;
          brush->pattern[static_cast<size_t>(y) * view.width + x] = v;
        }
      Store(u32(0), Insert(brush));
      return true;
    }
    case emf::EMR_EXTCREATEFONTINDIRECTW: {
      if (!need(4 + sizeof(LOGFONTW)))
        return false;
      LOGFONTW lf;
      std::memcpy(&lf, p + 4, sizeof(lf));
      // The name comes from the file and may fill the whole array, so a terminator is forced.
      lf.lfFaceName[LF_FACESIZE - 1] = 0;
      Store(u32(0), CreateFontIndirectW(&lf));
      return true;
    }
    case emf::EMR_RECTANGLE:
    case emf::EMR_ELLIPSE:
    case emf::EMR_INTERSECTCLIPRECT:
    case emf::EMR_EXCLUDECLIPRECT:
      if (!need(16))
        return false;
      if (type == emf::EMR_RECTANGLE)
        Rectangle(hdc_, i32(0), i32(4), i32(8), i32(12));
      else if (type == emf::EMR_ELLIPSE)
        Ellipse(hdc_, i32(0), i32(4), i32(8), i32(12));
      else if (type == emf::EMR_INTERSECTCLIPRECT)
        IntersectClipRect(hdc_, i32(0), i32(4), i32(8), i32(12));
      else
        ExcludeClipRect(hdc_, i32(0), i32(4), i32(8), i32(12));
      return true;
    case emf::EMR_ROUNDRECT:
      if (!need(24))
        return false;
      RoundRect(hdc_, i32(0), i32(4), i32(8), i32(12), i32(16), i32(20));
      return true;
    case emf::EMR_SETPIXELV:
      if (!need(12))
        return false;
      SetPixel(hdc_, i32(0), i32(4), u32(8));
      return true;
    case emf::EMR_POLYBEZIER:
    case emf::EMR_POLYGON:
    case emf::EMR_POLYLINE:
    case emf::EMR_POLYBEZIERTO:
    case emf::EMR_POLYLINETO:
    case emf::EMR_POLYBEZIER16:
    case emf::EMR_POLYGON16:
    case emf::EMR_POLYLINE16:
    case emf::EMR_POLYBEZIERTO16:
    case emf::EMR_POLYLINETO16: {
      if (!need(20))
        return false;
      const bool small = type >= emf::EMR_POLYBEZIER16;
      const uint32_t count = u32(16);
      // need(20) has already shown that n - 20 does not wrap. Passing this test is the
      // precondition of Points().
      if (count > (n - 20) / (small ? 4 : 8))
        return false;
      const std::vector<POINT> pts = Points(p + 20, count, small);
      // The 16-bit types follow the same order as the 32-bit ones, so shifting by the distance
      // between the two groups gives the wide type. EMR_POLYLINE16 is 87, and 87 - 85 + 2 = 4 is
      // EMR_POLYLINE.
      const uint32_t base = small ? type - emf::EMR_POLYBEZIER16 + emf::EMR_POLYBEZIER : type;
      switch (base) {
        case emf::EMR_POLYBEZIER:
          PolyBezier(hdc_, pts.data(), count);
          break;
        case emf::EMR_POLYGON:
          Polygon(hdc_, pts.data(), static_cast<int>(count));
          break;
        case emf::EMR_POLYLINE:
          Polyline(hdc_, pts.data(), static_cast<int>(count));
          break;
        case emf::EMR_POLYBEZIERTO:
          PolyBezierTo(hdc_, pts.data(), count);
          break;
        case emf::EMR_POLYLINETO:
          PolylineTo(hdc_, pts.data(), count);
          break;
      }
      return true;
    }
    case emf::EMR_POLYPOLYLINE:
    case emf::EMR_POLYPOLYGON:
    case emf::EMR_POLYPOLYLINE16:
    case emf::EMR_POLYPOLYGON16: {
      if (!need(24))
        return false;
      const bool small = type == emf::EMR_POLYPOLYLINE16 || type == emf::EMR_POLYPOLYGON16;
      const uint32_t polys = u32(16), total = u32(20);
      const uint32_t room = n - 24;
      // The count of polygons is tested first, so room - polys * 4 cannot wrap in the second test.
      if (polys > room / 4 || total > (room - polys * 4) / (small ? 4 : 8))
        return false;
      std::vector<DWORD> counts(polys);
      // Summed in 64 bits: two counts of 0x80000000 would add up to 0 in 32 bits and pass for a
      // total of 0. Once the sum equals total, no single count can reach past the points read.
      uint64_t sum = 0;
      for (uint32_t i = 0; i < polys; ++i) {
        counts[i] = u32(24 + 4 * i);
        sum += counts[i];
      }
      if (sum != total)
        return false;
      const std::vector<POINT> pts = Points(p + 24 + 4 * size_t{polys}, total, small);
      if (type == emf::EMR_POLYPOLYGON || type == emf::EMR_POLYPOLYGON16) {
        std::vector<INT> ints(counts.begin(), counts.end());
        PolyPolygon(hdc_, pts.data(), ints.data(), static_cast<int>(polys));
      } else {
        PolyPolyline(hdc_, pts.data(), counts.data(), polys);
      }
      return true;
    }
    case emf::EMR_BEGINPATH:
      BeginPath(hdc_);
      return true;
    case emf::EMR_ENDPATH:
      EndPath(hdc_);
      return true;
    case emf::EMR_ABORTPATH:
      AbortPath(hdc_);
      return true;
    case emf::EMR_CLOSEFIGURE:
      CloseFigure(hdc_);
      return true;
    case emf::EMR_FILLPATH:
      FillPath(hdc_);
      return true;
    case emf::EMR_STROKEPATH:
      StrokePath(hdc_);
      return true;
    case emf::EMR_STROKEANDFILLPATH:
      StrokeAndFillPath(hdc_);
      return true;
    case emf::EMR_FLATTENPATH:
      FlattenPath(hdc_);
      return true;
    case emf::EMR_WIDENPATH:
      WidenPath(hdc_);
      return true;
    case emf::EMR_EXTSELECTCLIPRGN: {
      if (!need(8))
        return false;
      const uint32_t cb = u32(0);
      const int mode = i32(4);
      if (cb > n - 8)
        return false;
      // An empty region with RGN_COPY means no clip at all. The bounds in meta_clip still hold, so
      // the metafile cannot escape the destination's clip this way.
      if (cb == 0) {
        if (mode == RGN_COPY) {
          dc_.st.clipped = false;
          dc_.st.clip.clear();
        }
        return true;
      }
      // The region data starts with a 32-byte header, whose rectangle count is at its offset 8.
      // The rectangles of 16 bytes each follow, the first at payload offset 8 + 32 = 40.
      if (cb < 32)
        return false;
      const uint32_t count = u32(8 + 8);
      if (count > (cb - 32) / 16)
        return false;
      // Region rectangles are reference-device pixels: map them to this device.
      RectList rects;
      for (uint32_t i = 0; i < count; ++i) {
        double x0 = i32(40 + 16 * i), y0 = i32(44 + 16 * i), x1 = i32(48 + 16 * i),
               y1 = i32(52 + 16 * i);
        // Only the outer transform applies, since region data is in device units and not subject
        // to the window, viewport or world mapping.
        dc_.outer.Apply(x0, y0);
        dc_.outer.Apply(x1, y1);
        // A mirroring destination swaps the edges, so they are sorted again. Rectangles that round
        // to nothing are dropped below.
        RECT r{static_cast<LONG>(std::lround(std::min(x0, x1))),
               static_cast<LONG>(std::lround(std::min(y0, y1))),
               static_cast<LONG>(std::lround(std::max(x0, x1))),
               static_cast<LONG>(std::lround(std::max(y0, y1)))};
        if (r.left < r.right && r.top < r.bottom)
          rects = CombineRects(rects, {r}, RGN_OR);
      }
      if (mode >= RGN_AND && mode <= RGN_COPY)
        ApplyClip(dc_, rects, mode);
      return true;
    }
    case emf::EMR_BITBLT:
    case emf::EMR_STRETCHBLT: {
      const bool stretch = type == emf::EMR_STRETCHBLT;
      if (!need(stretch ? 100 : 92))
        return false;
      const int x = i32(16), y = i32(20), w = i32(24), h = i32(28);
      const DWORD rop = u32(32);
      const uint32_t cb_bmi = u32(80);
      SourcePixels src;
      bool has_source = false;
      // Without a bitmap the record is a plain fill by raster operation, and Transfer gets a null
      // source.
      if (cb_bmi) {
        DibView view;
        std::vector<uint8_t> info;
        if (!Dib(rec, rsize, u32(76), cb_bmi, u32(84), u32(88), &view, &info))
          return false;
        const int sx = i32(36), sy = i32(40);
        // EMR_BITBLT has no source size of its own, so the destination size serves for both.
        const int sw = stretch ? i32(92) : w, sh = stretch ? i32(96) : h;
        if (sw <= 0 || sh <= 0 || sw > view.width || sh > view.height)
          return false;
        // Source rows are counted top-down from the top of the image.
        if (!SourceFromView(view, sx, sy, sw, sh, &src))
          return false;
        has_source = true;
      }
      double corners[3][2];
      DestCorners(dc_, x, y, w, h, corners);
      // With no bitmap to draw on, the record counts as played, so that later records still run.
      if (!dc_.Target())
        return true;
      Transfer(dc_, corners, has_source ? &src : nullptr, rop, dc_.st.stretch_mode == HALFTONE);
      return true;
    }
    case emf::EMR_ALPHABLEND: {
      if (!need(100))
        return false;
      const int x = i32(16), y = i32(20), w = i32(24), h = i32(28);
      BLENDFUNCTION blend;
      const DWORD word = u32(32);
      std::memcpy(&blend, &word, 4);
      DibView view;
      std::vector<uint8_t> info;
      if (!Dib(rec, rsize, u32(76), u32(80), u32(84), u32(88), &view, &info))
        return false;
      const int sx = i32(36), sy = i32(40), sw = i32(92), sh = i32(96);
      // Only 32-bit sources are accepted because the copy below reads 4 bytes per pixel. The tests
      // for negative sx and sy come before the subtractions, which therefore cannot overflow.
      if (blend.BlendOp != AC_SRC_OVER || view.bpp != 32 || sx < 0 || sy < 0 || sw <= 0 ||
          sh <= 0 || sw > view.width - sx || sh > view.height - sy)
        return false;
      // The pixels with their alpha bytes (premultiplied, or opaque without AC_SRC_ALPHA).
      SourcePixels src;
      src.width = sw;
      src.height = sh;
      src.pixels.resize(static_cast<size_t>(sw) * sh);
      for (int row = 0; row < sh; ++row) {
        const uint8_t* line = view.Row(sy + row) + static_cast<size_t>(sx) * 4;
        for (int col = 0; col < sw; ++col) {
          uint32_t v;
          std::memcpy(&v, line + static_cast<size_t>(col) * 4, 4);
          src.pixels[static_cast<size_t>(row) * sw + col] =
              blend.AlphaFormat & AC_SRC_ALPHA ? v : v | 0xFF000000u;
        }
      }
      AlphaBlendPixels(dc_, x, y, w, h, src, blend.SourceConstantAlpha);
      return true;
    }
    case emf::EMR_STRETCHDIBITS: {
      if (!need(72))
        return false;
      DibView view;
      std::vector<uint8_t> info;
      if (!Dib(rec, rsize, u32(40), u32(44), u32(48), u32(52), &view, &info))
        return false;
      // Uses the aligned header copy, not the record itself. DIB_RGB_COLORS is fixed because Dib()
      // measured the colour table as 4-byte entries.
      StretchDIBits(hdc_, i32(16), i32(20), i32(64), i32(68), i32(24), i32(28), i32(32), i32(36),
                    view.bits, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS,
                    u32(60));
      return true;
    }
    case emf::EMR_PLGBLT: {
      if (!need(132))
        return false;
      DibView view;
      std::vector<uint8_t> info;
      if (!Dib(rec, rsize, u32(88), u32(92), u32(96), u32(100), &view, &info))
        return false;
      const int sx = i32(40), sy = i32(44), sw = i32(48), sh = i32(52);
      if (sw <= 0 || sh <= 0 || sw > view.width || sh > view.height)
        return false;
      SourcePixels src;
      if (!SourceFromView(view, sx, sy, sw, sh, &src))
        return false;
      POINT pts[3] = {{i32(16), i32(20)}, {i32(24), i32(28)}, {i32(32), i32(36)}};
      return PlayPlgBlt(dc_, pts, src);
    }
    case emf::EMR_EXTTEXTOUTW: {
      if (!need(68))
        return false;
      emf::EmrText t;
      std::memcpy(&t, p + 28, sizeof(t));
      // The string offset counts from the start of the record, so it is checked against rsize and
      // not n. The first test also keeps an absurd character count from causing a huge allocation.
      if (t.nChars > rsize / 2 || t.offString > rsize || size_t{t.nChars} * 2 > rsize - t.offString)
        return false;
      std::u16string text(t.nChars, u'\0');
      std::memcpy(text.data(), rec + t.offString, size_t{t.nChars} * 2);
      std::vector<INT> dx;
      // Without a spacing array the font's own advances are used.
      if (t.offDx && t.nChars) {
        if (t.offDx > rsize || size_t{t.nChars} * 4 > rsize - t.offDx)
          return false;
        dx.resize(t.nChars);
        std::memcpy(dx.data(), rec + t.offDx, size_t{t.nChars} * 4);
      }
      const RECT rc = t.rcl;
      // Only the two flags that concern the rectangle are passed on. ETO_PDY, for one, would make
      // the call expect two spacing values per character where dx holds one.
      ExtTextOutW(hdc_, t.ptlReference.x, t.ptlReference.y, t.fOptions & (ETO_OPAQUE | ETO_CLIPPED),
                  (t.fOptions & (ETO_OPAQUE | ETO_CLIPPED)) ? &rc : nullptr, text.data(), t.nChars,
                  dx.empty() ? nullptr : dx.data());
      return true;
    }
    case emf::EMR_GDICOMMENT: {
      if (!need(4))
        return false;
      const uint32_t cb = u32(0);
      if (cb > n - 4)
        return false;
      // A private font of the recording process, registered for this playback.
      if (cb > 8 && u32(4) == emf::kCommentFont) {
        DWORD count = 0;
        HANDLE font = AddFontMemResourceEx(p + 8, cb - 4, nullptr, &count);
        if (font)
          fonts_.push_back(font);
      }
      return true;
    }
    default:
      // Records this player does not draw (EMF+ comments among them) are skipped.
      return true;
  }
}

}  // namespace

// Maps the three corners of the parallelogram to device pixels and draws the source into it. The
// DC's hook is asked first, and if it returns true the drawing is done. A DC without a target
// counts as success.
bool PlayPlgBlt(Dc& dc, const POINT* pts, const SourcePixels& src) {
  double corners[3][2];
  const Matrix m = dc.Full();
  for (int i = 0; i < 3; ++i) {
    double x = pts[i].x, y = pts[i].y;
    m.Apply(x, y);
    corners[i][0] = x;
    corners[i][1] = y;
  }
  if (dc.plg_hook && dc.plg_hook(dc, corners, src))
    return true;
  if (!dc.Target())
    return true;
  Transfer(dc, corners, &src, SRCCOPY, false);
  return true;
}

// Holds the DC for as long as the player refers to it. The data is validated here because callers
// may pass bytes that never went through a metafile handle, and Play() reads the header without
// further checks.
bool PlayEmf(HDC hdc, const uint8_t* data, size_t size, const RECT* rect) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return false;
  if (!ValidateEmf(data, size)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  Player player(hdc, *dc, data, size);
  return player.Play(rect);
}

}  // namespace gdi

using namespace gdi;

// A null reference keeps the defaults from NewDc, while one that cannot be looked up fails. File,
// frame and description are only stored here; CloseEnhMetaFile uses them.
HDC CreateEnhMetaFileW(HDC reference, LPCWSTR file, const RECT* frame, LPCWSTR description) {
  std::shared_ptr<Dc> ref;
  if (reference) {
    ref = LookupDc(reference);
    if (!ref)
      return nullptr;
  }
  auto dc = NewDc(DcKind::kEnhMetafile);
  if (ref) {
    Bitmap* target = ref->Target();
    // A DC that draws into a bitmap takes its size from the bitmap; the screen, or a DC without a
    // target, uses its own width and height.
    dc->width = target && ref->dc_kind != DcKind::kScreen ? target->width() : ref->width;
    dc->height = target && ref->dc_kind != DcKind::kScreen ? target->height() : ref->height;
    dc->dpi_x = ref->dpi_x;
    dc->dpi_y = ref->dpi_y;
    dc->technology = ref->technology;
  }
  // The recorder gets a plain pointer because the DC owns it; a shared pointer back would keep
  // both alive for good.
  dc->recorder = std::make_shared<EmfRecorder>(dc.get());
  if (file)
    dc->emf_path = win::Utf16ToUtf8(file);
  if (description) {
    // The description is two strings, each ending in a null, with a final null.
    const char16_t* d = description;
    size_t len = 0;
    // Stops at the first of two nulls in a row, so the caller must supply both. For A, null, B,
    // null, null it stops at index 3, and the 4 characters stored keep the null after B.
    while (d[len] || d[len + 1])
      ++len;
    dc->emf_description.assign(d, len + 1);
  }
  if (frame) {
    dc->has_frame = true;
    dc->emf_frame = *frame;
  }
  return static_cast<HDC>(Insert(dc));
}

HDC CreateEnhMetaFileA(HDC reference, LPCSTR file, const RECT* frame, LPCSTR description) {
  std::u16string wfile = file ? win::Utf8ToUtf16(file) : std::u16string();
  std::u16string wdesc = description ? win::Utf8ToUtf16(description) : std::u16string();
  // The scan in CreateEnhMetaFileW ends only at two nulls in a row, and c_str() alone promises
  // just one.
  wdesc.push_back(u'\0');
  wdesc.push_back(u'\0');
  return CreateEnhMetaFileW(reference, file ? wfile.c_str() : nullptr, frame,
                            description ? wdesc.c_str() : nullptr);
}

// Finishes the recording and uses up the DC. The DC is deleted even if writing the file fails, so
// after a null result from that step the recording is gone. Finish() must run before the DC is
// deleted.
HENHMETAFILE CloseEnhMetaFile(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc || dc->dc_kind != DcKind::kEnhMetafile || !dc->recorder) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string bytes =
      dc->recorder->Finish(dc->has_frame ? &dc->emf_frame : nullptr, dc->emf_description);
  const std::string path = dc->emf_path;
  DeleteDC(hdc);
  // The bytes are written before they are moved into the handle below.
  if (!path.empty() && !WriteFileBytes(path, bytes))
    return nullptr;
  return NewMetafile(std::move(bytes));
}

HENHMETAFILE GetEnhMetaFileW(LPCWSTR file) {
  return file ? GetEnhMetaFileA(win::Utf16ToUtf8(file).c_str()) : nullptr;
}

// The read is capped at the metafile limit, so the size also fits in a UINT. The content is
// checked by SetEnhMetaFileBits.
HENHMETAFILE GetEnhMetaFileA(LPCSTR file) {
  std::string bytes;
  if (!file || !ReadFileBytes(file, kMaxMetafileBytes, &bytes))
    return nullptr;
  return SetEnhMetaFileBits(static_cast<UINT>(bytes.size()),
                            reinterpret_cast<const BYTE*>(bytes.data()));
}

// Copies the bytes, so the caller may free its buffer right away.
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* data) {
  if (!ValidateEmf(data, size)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return NewMetafile(std::string(reinterpret_cast<const char*>(data), size));
}

// With a null buffer it returns the size needed. A buffer that is too small gets nothing, not a
// truncated copy, and the result is 0.
UINT GetEnhMetaFileBits(HENHMETAFILE handle, UINT size, BYTE* out) {
  auto mf = LookupAs<EnhMetafile>(handle, Kind::kEnhMetafile);
  if (!mf) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!out)
    return static_cast<UINT>(mf->bytes.size());
  if (size < mf->bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(mf->bytes.begin(), mf->bytes.end(), out);
  return static_cast<UINT>(mf->bytes.size());
}

UINT GetEnhMetaFileHeader(HENHMETAFILE handle, UINT size, ENHMETAHEADER* out) {
  auto mf = LookupAs<EnhMetafile>(handle, Kind::kEnhMetafile);
  if (!mf) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // An older header may be shorter than the structure and a newer one longer, so the smaller size
  // counts.
  const UINT header_size = std::min<UINT>(
      Get<uint32_t>(reinterpret_cast<const uint8_t*>(mf->bytes.data()) + 4), sizeof(ENHMETAHEADER));
  if (!out)
    return header_size;
  // Clears the part the file's header may not cover. With room for 108 bytes and an 88-byte
  // header, 88 are copied, the last 20 stay zero and 88 is returned.
  std::memset(out, 0, std::min<size_t>(size, sizeof(ENHMETAHEADER)));
  const UINT n = std::min(size, header_size);
  std::memcpy(out, mf->bytes.data(), n);
  return n;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE handle) {
  // The check by kind keeps a handle to some other object from being removed through this call.
  if (!LookupAs<EnhMetafile>(handle, Kind::kEnhMetafile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Remove(handle);
  return TRUE;
}

BOOL PlayEnhMetaFile(HDC hdc, HENHMETAFILE handle, const RECT* rect) {
  auto mf = LookupAs<EnhMetafile>(handle, Kind::kEnhMetafile);
  if (!mf) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The player reads straight from these bytes, so mf is held until playback has ended.
  return PlayEmf(hdc, reinterpret_cast<const uint8_t*>(mf->bytes.data()), mf->bytes.size(), rect)
             ? TRUE
             : FALSE;
}

// A null pointer is accepted only with size 0. On a DC that is not recording the comment is
// dropped and the call still succeeds.
BOOL GdiComment(HDC hdc, UINT size, const BYTE* data) {
  auto dc = LookupDc(hdc);
  if (!dc || (!data && size))
    return FALSE;
  if (dc->recorder)
    dc->recorder->Comment(data, size);
  return TRUE;
}
