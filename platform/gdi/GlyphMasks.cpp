// Coverage masks of anti-aliased outline glyphs: a glyph's outline is loaded once per face
// program, glyph and linear transform to the device, kept once per shape, and each shape has
// a mask per sub-pixel phase of the origin.
#include "platform/gdi/GlyphMasks.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BITMAP_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

namespace gdi {

struct GlyphMask {
  cairo_surface_t* surface = nullptr;  // A8 coverage; null for a glyph without ink
  int left = 0, top = 0;               // the mask's corner from the origin's whole pixel
  int width = 0, height = 0;
};

namespace {

// Masks larger than this are not kept (large headings, drop capitals): they are few and
// filling them directly costs little beside their area.
constexpr int kMaxMaskSide = 256;
// The masks' pixels, the outlines and the programs the identities keep, all together; past it
// the store starts again empty.
constexpr size_t kMaxBytes = size_t{8} << 20;
// Origins beyond this many device pixels take the direct fill (the phase arithmetic is exact
// within it).
constexpr double kMaxOrigin = double(1 << 24);

// A double's bits: the key compares transforms exactly.
uint64_t Bits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

struct Key {
  uint64_t source;
  uint64_t matrix[4];  // glyph space to device without the translation: xx, yx, xy, yy
  unsigned long glyph;
  int phase_x, phase_y;
  bool operator==(const Key& o) const {
    return source == o.source && glyph == o.glyph && phase_x == o.phase_x && phase_y == o.phase_y &&
           std::equal(matrix, matrix + 4, o.matrix);
  }
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t h = std::hash<uint64_t>()(k.source);
    auto mix = [&h](uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    for (uint64_t m : k.matrix)
      mix(m);
    mix(k.glyph);
    mix(static_cast<uint64_t>(k.phase_x) * kGlyphPhases + static_cast<uint64_t>(k.phase_y));
    return h;
  }
};

// A glyph's outline at one size and shape, loaded once for all its phases. Outlines of the
// same shape are kept once: the masks are the outline's, whichever face program it came from
// (a document's font registered again under another name draws the same outlines).
struct Outline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  int flags = 0;
  FT_Library library = nullptr;
  size_t Bytes() const {
    return points.size() * sizeof(FT_Vector) + tags.size() + contours.size() * sizeof(short);
  }
  size_t Hash() const {
    size_t h = std::hash<int>()(flags);
    auto mix = [&h](uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
    for (const FT_Vector& p : points)
      mix(static_cast<uint64_t>(p.x) * 0x100000001B3ull ^ static_cast<uint64_t>(p.y));
    for (short c : contours)
      mix(static_cast<uint64_t>(c));
    return h;
  }
  bool SameShape(const Outline& o) const {
    return flags == o.flags && library == o.library && tags == o.tags && contours == o.contours &&
           points.size() == o.points.size() &&
           std::equal(
               points.begin(), points.end(), o.points.begin(),
               [](const FT_Vector& a, const FT_Vector& b) { return a.x == b.x && a.y == b.y; });
  }
};

// An outline's key: a mask's key without the phase.
Key OutlineKey(Key key) {
  key.phase_x = key.phase_y = 0;
  return key;
}

// A mask's key: its outline (kept once per shape) and the phase.
struct MaskKey {
  const Outline* shape;
  int phase_x, phase_y;
  bool operator==(const MaskKey& o) const {
    return shape == o.shape && phase_x == o.phase_x && phase_y == o.phase_y;
  }
};

struct MaskKeyHash {
  size_t operator()(const MaskKey& k) const {
    return std::hash<const void*>()(k.shape) ^
           (static_cast<size_t>(k.phase_x * kGlyphPhases + k.phase_y) * 0x9E3779B97F4A7C15ull);
  }
};

// A program (or file) that has an identity; the program is kept to compare with later ones.
struct Source {
  std::shared_ptr<std::string> program;
  std::string path;
  int index;
  uint64_t id;
};

struct Cache {
  std::unordered_map<MaskKey, GlyphMask, MaskKeyHash> masks;
  std::unordered_map<Key, const Outline*, KeyHash> outlines;                 // by OutlineKey
  std::unordered_map<size_t, std::vector<std::unique_ptr<Outline>>> shapes;  // by Outline::Hash
  std::unordered_map<size_t, std::vector<Source>> sources;  // by the program's or path's hash
  uint64_t next_source = 1;
  size_t bytes = 0;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: faces may outlive static destruction
  return *cache;
}

// Identities are never given twice, so the faces that hold one from before a clear keep
// masks of their own.
void Clear(Cache& c) {
  for (auto& entry : c.masks)
    if (entry.second.surface)
      cairo_surface_destroy(entry.second.surface);
  c.masks.clear();
  c.outlines.clear();
  c.shapes.clear();
  c.sources.clear();
  c.bytes = 0;
}

// Splits a device coordinate into its whole pixel and its phase, rounded to the nearest step.
void Split(double v, int* whole, int* phase) {
  const auto steps = static_cast<int64_t>(std::llround(v * kGlyphPhases));
  const int64_t w =
      steps >= 0 ? steps / kGlyphPhases : -((-steps + kGlyphPhases - 1) / kGlyphPhases);
  *whole = static_cast<int>(w);
  *phase = static_cast<int>(steps - w * kGlyphPhases);
}

// Loads the glyph's outline as the scaled font gives it: the face at the scaled font's size and
// shape, unhinted, in 26.6 device units from the origin, y upwards. False when there is none.
bool LoadOutline(cairo_t* cr, unsigned long glyph, Outline* out) {
  cairo_scaled_font_t* font = cairo_get_scaled_font(cr);
  if (cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS ||
      cairo_scaled_font_get_type(font) != CAIRO_FONT_TYPE_FT)
    return false;
  FT_Face face = cairo_ft_scaled_font_lock_face(font);
  if (!face)
    return false;
  bool loaded = false;
  if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph),
                    FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT) == 0 &&
      face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    const FT_Outline& o = face->glyph->outline;
    const size_t points = o.n_points > 0 ? size_t(o.n_points) : 0;
    const size_t contours = o.n_contours > 0 ? size_t(o.n_contours) : 0;
    out->points.assign(o.points, o.points + points);
    out->tags.assign(o.tags, o.tags + points);
    out->contours.assign(o.contours, o.contours + contours);
    out->flags = o.flags;
    out->library = face->glyph->library;
    loaded = true;
  }
  cairo_ft_scaled_font_unlock_face(font);
  return loaded;
}

// Rasterises the outline, its origin moved by the key's phase, into a new A8 mask with
// FreeType's anti-aliasing rasteriser (exact area coverage). False when the glyph is too large
// to keep.
bool Render(const Outline& shape, const Key& key, GlyphMask* out) {
  if (shape.points.empty())
    return true;  // no ink: an empty mask
  std::vector<FT_Vector> points = shape.points;
  std::vector<char> tags = shape.tags;
  std::vector<short> contours = shape.contours;
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(contours.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = contours.data();
  outline.flags = shape.flags;
  // The phase moves the origin right and down; FreeType's y grows upwards.
  constexpr FT_Pos kStep = 64 / kGlyphPhases;  // 26.6 units a phase
  FT_Outline_Translate(&outline, FT_Pos{key.phase_x} * kStep, -FT_Pos{key.phase_y} * kStep);
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  if (box.xMax <= box.xMin || box.yMax <= box.yMin)
    return true;
  const FT_Pos x0 = box.xMin >> 6, y0 = box.yMin >> 6;  // floor
  const FT_Pos x1 = (box.xMax + 63) >> 6, y1 = (box.yMax + 63) >> 6;
  if (x1 - x0 > kMaxMaskSide || y1 - y0 > kMaxMaskSide)
    return false;
  out->left = static_cast<int>(x0);
  out->top = static_cast<int>(-y1);
  out->width = static_cast<int>(x1 - x0);
  out->height = static_cast<int>(y1 - y0);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, out->width, out->height);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(mask);
    return false;
  }
  cairo_surface_flush(mask);
  FT_Bitmap target;
  FT_Bitmap_Init(&target);
  target.width = static_cast<unsigned>(out->width);
  target.rows = static_cast<unsigned>(out->height);
  target.pitch = cairo_image_surface_get_stride(mask);
  target.buffer = cairo_image_surface_get_data(mask);
  target.num_grays = 256;
  target.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Outline_Translate(&outline, -x0 * 64, -y0 * 64);
  if (FT_Outline_Get_Bitmap(shape.library, &outline, &target) != 0) {
    cairo_surface_destroy(mask);
    return false;
  }
  cairo_surface_mark_dirty(mask);
  out->surface = mask;
  return true;
}

}  // namespace

uint64_t GlyphSource(const std::shared_ptr<std::string>& program,
                     const std::string& path,
                     int index) {
  Cache& c = TheCache();
  const size_t hash = program ? std::hash<std::string>()(*program) : std::hash<std::string>()(path);
  for (const Source& s : c.sources[hash])
    if (s.index == index &&
        (program ? s.program && *s.program == *program : !s.program && s.path == path))
      return s.id;
  const size_t bytes = program ? program->size() : path.size();
  if (bytes > kMaxBytes)
    return c.next_source++;  // too large to keep for comparing: an identity of its own
  if (c.bytes + bytes > kMaxBytes)
    Clear(c);
  c.bytes += bytes;
  c.sources[hash].push_back({program, program ? std::string() : path, index, c.next_source});
  return c.next_source++;
}

bool PlaceGlyph(cairo_t* cr,
                uint64_t source,
                unsigned long glyph,
                double x,
                double y,
                PlacedGlyph* out) {
  double dx = x, dy = y;
  cairo_user_to_device(cr, &dx, &dy);
  if (!(std::fabs(dx) < kMaxOrigin && std::fabs(dy) < kMaxOrigin))
    return false;
  cairo_matrix_t ctm, fm, g;
  cairo_get_matrix(cr, &ctm);
  cairo_get_font_matrix(cr, &fm);
  cairo_matrix_multiply(&g, &fm, &ctm);
  Key key{source, {Bits(g.xx), Bits(g.yx), Bits(g.xy), Bits(g.yy)}, glyph, 0, 0};
  int whole_x, whole_y;
  Split(dx, &whole_x, &key.phase_x);
  Split(dy, &whole_y, &key.phase_y);
  Cache& c = TheCache();
  auto known = c.outlines.find(OutlineKey(key));
  if (known == c.outlines.end()) {
    auto loaded = std::make_unique<Outline>();
    if (!LoadOutline(cr, glyph, loaded.get()))
      return false;
    // An entry of the outline map, besides the outline's own points.
    constexpr size_t kEntryBytes = 64;
    if (c.bytes + loaded->Bytes() + kEntryBytes > kMaxBytes)
      Clear(c);
    c.bytes += kEntryBytes;
    std::vector<std::unique_ptr<Outline>>& same = c.shapes[loaded->Hash()];
    const Outline* shape = nullptr;
    for (const auto& kept : same)
      if (kept->SameShape(*loaded))
        shape = kept.get();
    if (!shape) {
      c.bytes += loaded->Bytes();
      same.push_back(std::move(loaded));
      shape = same.back().get();
    }
    known = c.outlines.emplace(OutlineKey(key), shape).first;
  }
  const MaskKey mask_key{known->second, key.phase_x, key.phase_y};
  auto it = c.masks.find(mask_key);
  if (it == c.masks.end()) {
    GlyphMask mask;
    if (!Render(*mask_key.shape, key, &mask))
      return false;
    const size_t bytes =
        mask.surface ? size_t(cairo_image_surface_get_stride(mask.surface)) * size_t(mask.height)
                     : 0;
    if (c.bytes + bytes > kMaxBytes) {
      // The store starts again, with this glyph's outline and mask first (one outline and
      // one mask are far below the bound, so this happens once).
      if (mask.surface)
        cairo_surface_destroy(mask.surface);
      Clear(c);
      return PlaceGlyph(cr, source, glyph, x, y, out);
    }
    c.bytes += bytes;
    it = c.masks.emplace(mask_key, mask).first;
  }
  const GlyphMask& mask = it->second;
  out->mask = mask.surface ? &mask : nullptr;
  out->box = {whole_x + mask.left, whole_y + mask.top, mask.width, mask.height};
  return true;
}

void DrawPlacedGlyph(cairo_t* cr, const PlacedGlyph& placed) {
  if (!placed.mask)
    return;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_mask_surface(cr, placed.mask->surface, placed.box.x, placed.box.y);
  cairo_restore(cr);
}

namespace {

// Each of a pixel's four channels times a / 255, rounded as the compositor rounds it, two
// channels at a time.
inline uint32_t MulChannels(uint32_t x, uint32_t a) {
  uint32_t rb = (x & 0xFF00FFu) * a + 0x800080u;
  rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
  uint32_t ag = ((x >> 8) & 0xFF00FFu) * a + 0x800080u;
  ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}

// The channels' sums, each saturated at 255.
inline uint32_t AddChannels(uint32_t x, uint32_t y) {
  uint32_t rb = (x & 0xFF00FFu) + (y & 0xFF00FFu);
  rb |= 0x1000100u - ((rb >> 8) & 0xFF00FFu);
  uint32_t ag = ((x >> 8) & 0xFF00FFu) + ((y >> 8) & 0xFF00FFu);
  ag |= 0x1000100u - ((ag >> 8) & 0xFF00FFu);
  return (rb & 0xFF00FFu) | ((ag & 0xFF00FFu) << 8);
}

}  // namespace

void DrawPlacedGlyph(cairo_surface_t* target,
                     const std::vector<RECT>& clip,
                     uint32_t rgb,
                     const PlacedGlyph& placed) {
  if (!placed.mask)
    return;
  const GlyphMask& mask = *placed.mask;
  cairo_surface_flush(target);
  uint8_t* base = cairo_image_surface_get_data(target);
  const int stride = cairo_image_surface_get_stride(target);
  const uint8_t* coverage = cairo_image_surface_get_data(mask.surface);
  const int mask_stride = cairo_image_surface_get_stride(mask.surface);
  const uint32_t source = 0xFF000000u | rgb;  // opaque: its alpha in the high byte
  const cairo_rectangle_int_t& box = placed.box;
  for (const RECT& r : clip) {
    const int x0 = std::max<int>(r.left, box.x), x1 = std::min<int>(r.right, box.x + box.width);
    const int y0 = std::max<int>(r.top, box.y), y1 = std::min<int>(r.bottom, box.y + box.height);
    if (x0 >= x1 || y0 >= y1 || !base)
      continue;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* m = coverage + ptrdiff_t(y - box.y) * mask_stride - box.x;
      auto* row = reinterpret_cast<uint32_t*>(base + ptrdiff_t(y) * stride);
      for (int x = x0; x < x1; ++x) {
        const uint32_t a = m[x];
        if (a == 0)
          continue;
        row[x] =
            a == 0xFF ? source : AddChannels(MulChannels(source, a), MulChannels(row[x], 0xFF - a));
      }
    }
    cairo_surface_mark_dirty_rectangle(target, x0, y0, x1 - x0, y1 - y0);
  }
}

void DropGlyphMasks() {
  Clear(TheCache());
}

}  // namespace gdi
