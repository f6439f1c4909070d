// Coverage masks of anti-aliased outline glyphs, kept for reuse: text draws the same glyphs of
// a face at one size again and again, and filling each outline anew costs far more than
// compositing a stored mask. Internal to platform/gdi; every call is made holding FontMutex().
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace gdi {

// The origin's fractional device position is rounded to 1/kGlyphPhases of a pixel both ways;
// each step has a mask of its own, so a glyph lands within 1/32 pixel of its place.
constexpr int kGlyphPhases = 16;

struct GlyphMask;

// A glyph's mask placed on the device: the mask (null for a glyph without ink) and the device
// box it covers.
struct PlacedGlyph {
  const GlyphMask* mask = nullptr;
  cairo_rectangle_int_t box{0, 0, 0, 0};
};

// The identity under which a face's masks are kept: the same for every face loaded from the
// same program bytes or the same file and index, never given to another (a face's address may
// be reused once the face is freed).
// `program` is the face's program in memory, else null and `path` names its file.
uint64_t GlyphSource(const std::shared_ptr<std::string>& program,
                     const std::string& path,
                     int index);

// Finds or makes the mask of `glyph` of the font `cr` has set (face, font matrix, options),
// the face being of `source`, its origin at (x, y) in cr's user space, as filling the glyph's
// outline there with anti-aliasing would cover the pixels. False when the glyph is not drawn this
// way (an origin beyond the device's range, a glyph too large to keep): the caller fills the
// outline itself. The mask stays valid until the next call.
bool PlaceGlyph(cairo_t* cr,
                uint64_t source,
                unsigned long glyph,
                double x,
                double y,
                PlacedGlyph* out);

// Composites a placed mask with cr's source, through cr's clip.
void DrawPlacedGlyph(cairo_t* cr, const PlacedGlyph& placed);

// The same for an opaque colour and a clip of rectangles, without Cairo's set-up for each
// glyph: composites a placed mask in the opaque colour `rgb` (0xRRGGBB) onto `target`, a Cairo
// RGB24 image surface, within `clip` (device rectangles inside the surface), as Cairo's OVER with
// the mask would: the caller's drawing through Cairo and this one give the same pixels.
void DrawPlacedGlyph(cairo_surface_t* target,
                     const std::vector<RECT>& clip,
                     uint32_t rgb,
                     const PlacedGlyph& placed);

// Drops every mask and identity (tests).
void DropGlyphMasks();

}  // namespace gdi
