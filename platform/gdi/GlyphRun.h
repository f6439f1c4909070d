// Drawing a run of placed glyphs of one face with the font cr has set: anti-aliased outlines
// through the stored coverage masks (GlyphMasks.h), the rest as filled outlines or Cairo's own
// glyphs. Internal to platform/gdi.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "platform/gdi/FontFaces.h"
#include "platform/gdi/GdiObjects.h"

namespace gdi {

struct GlyphRun {
  std::vector<cairo_glyph_t> glyphs;  // origins in cr's user space
  bool antialias = false;
  // The call clips to a rectangle of its own (set on cr): the stored masks then go through
  // Cairo instead of straight into the surface.
  bool clipped = false;
  uint32_t rgb = 0;  // the text colour, 0xRRGGBB, also set as cr's source
};

// Draws the run onto the painter's target, touching every pixel it changes. Takes the font
// mutex itself (FreeType faces are not thread-safe).
void DrawGlyphRun(Painter& p, FaceEntry& face, const GlyphRun& run);

}  // namespace gdi
