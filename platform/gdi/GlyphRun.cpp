// A run of glyphs drawn onto a painter's target: stored masks where they serve, outlines
// filled or Cairo's glyphs elsewhere.
#include "platform/gdi/GlyphRun.h"

#include <mutex>

#include "platform/gdi/GlyphMasks.h"

namespace gdi {

namespace {

// The ink may reach beyond the text cell (overhangs, glyphs without an advance): its box is
// touched too, so that every drawn pixel reaches the bitmap.
void TouchInk(Painter& p, const std::vector<cairo_glyph_t>& run) {
  cairo_t* cr = p.cr();
  cairo_text_extents_t ink;
  cairo_glyph_extents(cr, run.data(), static_cast<int>(run.size()), &ink);
  if (!run.empty() && ink.width > 0 && ink.height > 0) {
    // The bearings count from the first glyph's origin.
    cairo_new_path(cr);
    cairo_rectangle(cr, run[0].x + ink.x_bearing, run[0].y + ink.y_bearing, ink.width, ink.height);
    p.TouchExtents(false);
    cairo_new_path(cr);
  }
}

}  // namespace

void DrawGlyphRun(Painter& p, FaceEntry& face, const GlyphRun& run) {
  cairo_t* cr = p.cr();
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);  // FreeType faces are not thread-safe
  if (!run.antialias || !FT_IS_SCALABLE(face.face)) {
    TouchInk(p, run.glyphs);
    cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
    return;
  }
  // Anti-aliased outlines are placed where the transform puts them, to a fraction of a pixel:
  // the image surface would put each glyph's bitmap at the nearest whole pixel, up to half a
  // pixel off its place along the line and across it. Stored coverage masks serve the glyphs
  // they can; the others are filled as outlines.
  if (!face.glyph_source)
    face.glyph_source = GlyphSource(face.bytes, face.path, face.index);
  std::vector<cairo_glyph_t> filled;
  for (const cairo_glyph_t& g : run.glyphs) {
    PlacedGlyph placed;
    if (!PlaceGlyph(cr, face.glyph_source, g.index, g.x, g.y, &placed)) {
      filled.push_back(g);
      continue;
    }
    if (!placed.mask)
      continue;
    p.Touch({placed.box.x, placed.box.y, placed.box.x + placed.box.width,
             placed.box.y + placed.box.height});
    // Without a clip of the call's own, the masks are composited straight into the surface
    // within the painter's clip.
    if (run.clipped)
      DrawPlacedGlyph(cr, placed);
    else
      DrawPlacedGlyph(p.target()->Surface(), p.clip(), run.rgb, placed);
  }
  if (filled.empty())
    return;
  TouchInk(p, filled);
  const cairo_antialias_t shapes = cairo_get_antialias(cr);
  cairo_new_path(cr);
  cairo_glyph_path(cr, filled.data(), static_cast<int>(filled.size()));
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  cairo_fill(cr);
  cairo_set_antialias(cr, shapes);
}

}  // namespace gdi
