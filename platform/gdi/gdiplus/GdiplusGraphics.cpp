// The GDI+ flat API's graphics: world and page transforms, pens, brushes, shapes, fonts and text.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/gdi/Blit.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/gdiplus/GdiplusInternal.h"
#include "platform/win/CodePage.h"

using namespace gdiplus::impl;

// ---- graphics ----

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  auto dc = gdi::LookupDc(hdc);
  if (!dc || !graphics)
    return InvalidParameter;
  // The graphics keeps the handle and not the looked-up DC, so GdipDrawImageRectRect looks the DC
  // up again from g->hdc when it draws. The resolution, however, is copied once, here.
  auto* g = new GpGraphics;
  g->kind = GpGraphics::Kind::kDc;
  g->hdc = hdc;
  g->dpi_x = dc->dpi_x;
  g->dpi_y = dc->dpi_y;
  *graphics = g;
  return Ok;
}

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!image || !graphics)
    return InvalidParameter;
  auto* g = new GpGraphics;
  if (image->type == GpImage::Type::kBitmap) {
    g->kind = GpGraphics::Kind::kImage;
    g->bitmap = static_cast<GpBitmap*>(image);
  } else {
    auto* mf = static_cast<GpMetafile*>(image);
    // A metafile can be drawn into while it has a recording surface. One loaded from a file holds
    // just its bytes, so the new graphics is freed and *graphics stays untouched.
    if (!mf->recording) {
      delete g;
      return WrongState;  // metafiles from files are not drawn into
    }
    g->kind = GpGraphics::Kind::kRecord;
    g->metafile = mf;
  }
  g->dpi_x = image->dpi_x;
  g->dpi_y = image->dpi_y;
  *graphics = g;
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  return FreeFlatObject(graphics);
}

GpStatus GdipGraphicsClear(GpGraphics* g, ARGB color) {
  // The SOURCE operator replaces the pixels, alpha included. With Cairo's default OVER, clearing
  // to a colour of alpha 0 would leave the old picture standing.
  return Render(g, false, [&](cairo_t* cr) {
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSource(cr, color);
    cairo_paint(cr);
  });
}

GpStatus GdipSetInterpolationMode(GpGraphics* g, INT mode) {
  // The mode is stored as given and read when an image is drawn: GdipDrawImageRectRect picks
  // nearest, best or bilinear filtering from it.
  if (!g || mode < 0 || mode > 7)
    return InvalidParameter;
  g->interpolation = mode;
  return Ok;
}

GpStatus GdipSetSmoothingMode(GpGraphics* g, INT mode) {
  if (!g || mode < 0 || mode > 5)
    return InvalidParameter;
  g->smoothing = mode;
  return Ok;
}

GpStatus GdipSetTextRenderingHint(GpGraphics* g, INT hint) {
  if (!g || hint < 0 || hint > 5)
    return InvalidParameter;
  g->hint = hint;
  return Ok;
}

GpStatus GdipSetPageUnit(GpGraphics* g, GpUnit unit) {
  // UnitWorld passes the range test as its lower end, so it has to be refused by name.
  if (!g || unit < UnitWorld || unit > UnitMillimeter || unit == UnitWorld)
    return InvalidParameter;
  g->unit = unit;
  return Ok;
}

GpStatus GdipGetPageUnit(GpGraphics* g, GpUnit* unit) {
  if (!g || !unit)
    return InvalidParameter;
  *unit = g->unit;
  return Ok;
}

GpStatus GdipSetPageScale(GpGraphics* g, REAL scale) {
  // Written as !(scale > 0) so that NaN is refused too; scale <= 0 would be false for NaN and let
  // it through. Infinity needs the separate test.
  if (!g || !(scale > 0) || !std::isfinite(scale))
    return InvalidParameter;
  g->page_scale = scale;
  return Ok;
}

GpStatus GdipGetDpiX(GpGraphics* g, REAL* dpi) {
  if (!g || !dpi)
    return InvalidParameter;
  *dpi = static_cast<REAL>(g->dpi_x);
  return Ok;
}

GpStatus GdipGetDpiY(GpGraphics* g, REAL* dpi) {
  if (!g || !dpi)
    return InvalidParameter;
  *dpi = static_cast<REAL>(g->dpi_y);
  return Ok;
}

namespace {
// Shared by the translate, rotate and scale calls. With a world that moves by (10, 0), a scale of
// 2 that is prepended takes x = 1 to 2 and then 12; appended, it takes 1 to 11 and then 22.
GpStatus Compose(GpGraphics* g, const Matrix& m, GpMatrixOrder order) {
  if (!g || (order != MatrixOrderPrepend && order != MatrixOrderAppend))
    return InvalidParameter;
  // Prepend: the new transform applies to points first.
  g->world = order == MatrixOrderPrepend ? m.Then(g->world) : g->world.Then(m);
  return Ok;
}
}  // namespace

GpStatus GdipTranslateWorldTransform(GpGraphics* g, REAL dx, REAL dy, GpMatrixOrder order) {
  Matrix m;
  m.e = dx;
  m.f = dy;
  return Compose(g, m, order);
}

GpStatus GdipRotateWorldTransform(GpGraphics* g, REAL angle, GpMatrixOrder order) {
  // The angle comes in degrees. The pair (a, b) is where the unit x vector lands, so 90 degrees
  // takes (1, 0) to (0, 1), which is a clockwise turn where y grows downwards.
  const double r = angle * M_PI / 180.0;
  Matrix m;
  m.a = std::cos(r);
  m.b = std::sin(r);
  m.c = -std::sin(r);
  m.d = std::cos(r);
  return Compose(g, m, order);
}

GpStatus GdipScaleWorldTransform(GpGraphics* g, REAL sx, REAL sy, GpMatrixOrder order) {
  Matrix m;
  m.a = sx;
  m.d = sy;
  return Compose(g, m, order);
}

GpStatus GdipResetWorldTransform(GpGraphics* g) {
  if (!g)
    return InvalidParameter;
  g->world = Matrix();
  return Ok;
}

GpStatus GdipSaveGraphics(GpGraphics* g, GraphicsState* state) {
  if (!g || !state)
    return InvalidParameter;
  // The token is the stack's size after the push, so the first save gives 1 and 0 is never a valid
  // state.
  g->saved.push_back({g->world, g->unit, g->page_scale});
  *state = static_cast<GraphicsState>(g->saved.size());
  return Ok;
}

GpStatus GdipRestoreGraphics(GpGraphics* g, GraphicsState state) {
  if (!g || state == 0 || state > g->saved.size())
    return InvalidParameter;
  // The entry is copied before resize destroys it. Restoring drops the entry itself and those
  // saved after it: with states 1, 2 and 3 saved, restoring 2 reads saved[1] and leaves one entry,
  // so that 1 can still be restored while 2 and 3 are refused.
  const GpGraphics::Saved s = g->saved[state - 1];
  g->saved.resize(state - 1);
  g->world = s.world;
  g->unit = s.unit;
  g->page_scale = s.page_scale;
  return Ok;
}

// ---- pens, brushes, shapes ----

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  // Width 0 is accepted, since Stroke turns it into a line one device pixel wide. The negated
  // comparison refuses NaN along with negative widths.
  if (!pen || !(width >= 0) || !std::isfinite(width))
    return InvalidParameter;
  *pen = new GpPen{color, width, unit};
  return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
  return FreeFlatObject(pen);
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (!brush)
    return InvalidParameter;
  *brush = new GpSolidFill;
  (*brush)->color = color;
  return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
  return FreeFlatObject(brush);
}

namespace {
// Strokes the path the caller has already built in cr and uses it up. The line width is set here,
// after the transform is in place, because Cairo measures it in user space.
void Stroke(cairo_t* cr, const GpGraphics& g, const GpPen& pen) {
  double w = pen.width;
  // Widths in UnitWorld or UnitDisplay are used as they stand. Others become pixels and are then
  // divided by the graphics' own scale: width 2 at 3 pixels per unit with a scale of 1.5 gives 2 *
  // 3 / 1.5 = 4. A pen has one width, so the horizontal resolution serves both directions.
  if (pen.unit != UnitWorld && pen.unit != UnitDisplay)
    w = pen.width * UnitToPixels(pen.unit, g.dpi_x) / g.UnitScale(false);
  if (w <= 0) {
    // Width 0 draws one device pixel wide.
    double dx = 1, dy = 0;
    // Maps a device step of one pixel back to user space. Under a scale of 2 it becomes (0.5, 0),
    // hence a width of 0.5; hypot is needed because a rotation spreads the step over both axes.
    cairo_device_to_user_distance(cr, &dx, &dy);
    w = std::hypot(dx, dy);
  }
  cairo_set_line_width(cr, w);
  SetSource(cr, pen.color);
  cairo_stroke(cr);
}
}  // namespace

GpStatus GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  // The drawing lambda dereferences the pen, so null has to be caught before Render is called.
  if (!pen)
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    Stroke(cr, *g, *pen);
  });
}

GpStatus GdipDrawRectangle(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen)
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_rectangle(cr, x, y, w, h);
    Stroke(cr, *g, *pen);
  });
}

GpStatus GdipFillRectangle(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush)
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_rectangle(cr, x, y, w, h);
    SetSource(cr, brush->color);
    cairo_fill(cr);
  });
}

GpStatus GdipFillEllipse(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  // Empty sizes are refused because cairo_scale by 0 gives a matrix that cannot be inverted and
  // puts the context into an error state.
  if (!brush || !(w > 0) || !(h > 0))
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    // A unit circle is stretched into the ellipse: x = 10 and w = 40 put the centre at 30 with a
    // radius of 20, so it spans 10 to 50. The path outlives cairo_restore, which brings back the
    // matrix but not the path, so the fill runs under the caller's transform.
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    SetSource(cr, brush->color);
    cairo_fill(cr);
  });
}

// ---- fonts and text ----

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection*, GpFontFamily** family) {
  if (!name || !family)
    return InvalidParameter;
  std::u16string n(name);
  // The name is checked when the family is created, yet LayOut can still report FontFamilyNotFound
  // later, when it resolves a face for the actual style and text.
  if (!gdi::FamilyExists(n))
    return FontFamilyNotFound;
  *family = new GpFontFamily{n};
  return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* family) {
  return FreeFlatObject(family);
}

GpStatus GdipCreateFont(const GpFontFamily* family,
                        REAL size,
                        INT style,
                        GpUnit unit,
                        GpFont** font) {
  // UnitDisplay lies within the accepted range of units and is therefore refused by name, while
  // UnitWorld is allowed for fonts, unlike in GdipSetPageUnit.
  if (!family || !font || !(size > 0) || !std::isfinite(size) || unit == UnitDisplay ||
      unit < UnitWorld || unit > UnitMillimeter)
    return InvalidParameter;
  *font = new GpFont{family->name, size, style, unit};
  return Ok;
}

GpStatus GdipDeleteFont(GpFont* font) {
  return FreeFlatObject(font);
}

GpStatus GdipGetFontSize(GpFont* font, REAL* size) {
  if (!font || !size)
    return InvalidParameter;
  *size = font->size;
  return Ok;
}

GpStatus GdipCreateStringFormat(INT flags, WORD, GpStringFormat** format) {
  // The WORD argument has no name and no effect. The flags are stored unchecked; LayOut tests the
  // bits for trailing spaces and for wrapping.
  if (!format)
    return InvalidParameter;
  *format = new GpStringFormat;
  (*format)->flags = flags;
  return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
  return FreeFlatObject(format);
}

GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  if (!format)
    return InvalidParameter;
  format->flags = flags;
  return Ok;
}

GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
  if (!format || align < StringAlignmentNear || align > StringAlignmentFar)
    return InvalidParameter;
  format->align = align;
  return Ok;
}

GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
  if (!format || align < StringAlignmentNear || align > StringAlignmentFar)
    return InvalidParameter;
  format->line_align = align;
  return Ok;
}

namespace {

// A string laid out in lines inside a layout rectangle, in page units.
struct Layout {
  gdi::FaceInfo face;  // glyphs and advances of the whole text
  double em = 0;
  // Both are scaled from the font's design units by em / upem.
  double line_height = 0, ascent = 0;
  // Indices point into face.text. The count takes in trailing spaces but not the line break, and y
  // is the top of the line, so drawing adds the ascent to reach the baseline.
  struct Line {
    size_t first = 0, count = 0;  // characters of the text drawn on this line
    double x = 0, y = 0, width = 0;
  };
  std::vector<Line> lines;
  size_t fitted = 0;  // characters laid out (up to the last line that fits)
  double width = 0, height = 0;
  double top = 0, left = 0;  // the box of all lines
};

bool IsBreak(char16_t c) {
  return c == u'\n' || c == u'\r';
}

// Lines end at line breaks and, unless the format forbids wrapping, at the last space before
// the layout width is exceeded (a word longer than the width is cut between characters).
// Trailing spaces take no room unless the format says they do; the lines are aligned inside the
// layout rectangle by the format's alignment and line alignment. A negative length means the
// text ends at its NUL; a family that no face resolves is FontFamilyNotFound.
GpStatus LayOut(const GpGraphics& g,
                const WCHAR* text,
                INT length,
                const GpFont& font,
                const GpStringFormat* format,
                const GpRectF& rect,
                Layout* out) {
  const std::u16string s =
      length < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(length));
  // The text has to be in the face before ResolveFace runs, as the call is given it in no other
  // way.
  out->face.text = s;
  if (!gdi::ResolveFace(font.family, font.style & FontStyleBold, font.style & FontStyleItalic,
                        &out->face))
    return FontFamilyNotFound;
  out->em = EmInPageUnits(g, font);
  // Turns design units into page units: with an em of 12 and 2048 units per em, an advance of 1024
  // becomes 6.
  const double k = out->em / out->face.upem;
  out->line_height = out->face.line_spacing_u * k;
  out->ascent = out->face.ascent_u * k;
  const INT flags = format ? format->flags : 0;
  const bool trailing = flags & StringFormatFlagsMeasureTrailingSpaces;
  // A layout width of 0 or less means there is no limit, so such text breaks just at its line
  // breaks.
  const bool wrap = !(flags & StringFormatFlagsNoWrap) && rect.Width > 0;
  // Line breaks take no room, and a character past the end of the advance table counts as 0
  // instead of being read out of bounds.
  auto advance = [&](size_t i) {
    return IsBreak(s[i]) || i >= out->face.advances_u.size() ? 0.0 : out->face.advances_u[i] * k;
  };
  // Measures a finished line afresh, because the running width of the wrapping loop may include
  // trailing spaces or a word that was moved to the next line.
  auto measure = [&](size_t first, size_t count) {
    size_t end = first + count;
    if (!trailing)
      while (end > first && s[end - 1] == u' ')
        --end;
    double w = 0;
    for (size_t i = first; i < end; ++i)
      w += advance(i);
    return w;
  };
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i;
    double w = 0;
    size_t last_space = std::u16string::npos;
    // With a width of 50 and 10 per character, "abc defg" reaches 50 at the d and would reach 60
    // at the e. The line goes back to just after the space, holds "abc " with a measured width of
    // 30, and the next one starts at the d.
    while (end < s.size() && !IsBreak(s[end])) {
      const double a = advance(end);
      // The test end > i lets a line take at least one character, without which a width narrower
      // than a glyph would loop forever. Spaces never cause a wrap, and the small tolerance keeps
      // rounding from wrapping a line that fits exactly.
      if (wrap && w + a > rect.Width + 1e-6 && s[end] != u' ' && end > i) {
        if (last_space != std::u16string::npos)
          end = last_space + 1;
        break;
      }
      if (s[end] == u' ')
        last_space = end;
      w += a;
      ++end;
    }
    // Spaces where the line wrapped belong to it.
    while (end < s.size() && s[end] == u' ')
      ++end;
    out->lines.push_back({i, end - i, 0, 0, measure(i, end - i)});
    // A carriage return followed by a line feed counts as one break. Two line feeds in a row give
    // an empty line between them, while a break at the very end of the text adds no further line.
    if (end < s.size() && s[end] == u'\r')
      ++end;
    if (end < s.size() && s[end] == u'\n')
      ++end;
    i = end;
  }
  // Lines below the layout rectangle's bottom are dropped (a partly visible one is kept).
  size_t kept = out->lines.size();
  // A height of 25 with lines of 10 keeps ceil(2.5) = 3 lines, and at least one is kept however
  // low the rectangle is. For empty text kept is 1 although there are no lines, so the resize
  // takes the smaller count and does not invent one.
  if (rect.Height > 0) {
    kept = std::max<size_t>(
        1, std::min<size_t>(kept,
                            static_cast<size_t>(std::ceil(rect.Height / out->line_height - 1e-6))));
    out->lines.resize(std::min(kept, out->lines.size()));
  }
  out->fitted = out->lines.empty() ? 0 : out->lines.back().first + out->lines.back().count;
  // A single line break that ends the text belongs to no line; it is counted here, so that "ab"
  // plus a line feed reports 3 characters fitted and not 2.
  if (out->fitted < s.size() && kept == out->lines.size() && out->lines.size() &&
      out->fitted + 1 == s.size() && IsBreak(s.back()))
    out->fitted = s.size();
  out->height = out->line_height * static_cast<double>(out->lines.size());
  const int align = format ? format->align : StringAlignmentNear;
  const int line_align = format ? format->line_align : StringAlignmentNear;
  // For a room of 100 and 60 used, centre gives 20 and far gives 40. Text larger than its room
  // gets a negative offset and sticks out, on both sides alike when centred.
  auto offset = [](int how, double room, double used) {
    return how == StringAlignmentCenter ? (room - used) / 2
           : how == StringAlignmentFar  ? room - used
                                        : 0.0;
  };
  out->top = rect.Y + (rect.Height > 0 ? offset(line_align, rect.Height, out->height) : 0);
  out->left = std::numeric_limits<double>::max();
  double right = std::numeric_limits<double>::lowest();
  for (size_t n = 0; n < out->lines.size(); ++n) {
    Layout::Line& line = out->lines[n];
    line.x = rect.X;
    // Without a width, rect.X is an anchor and not an edge: centred lines straddle it and
    // far-aligned ones end at it.
    if (rect.Width > 0)
      line.x += offset(align, rect.Width, line.width);
    else if (align != StringAlignmentNear)
      line.x -= align == StringAlignmentCenter ? line.width / 2 : line.width;
    line.y = out->top + out->line_height * static_cast<double>(n);
    out->left = std::min(out->left, line.x);
    right = std::max(right, line.x + line.width);
  }
  // With no lines both extremes still hold their starting values, so they are replaced to give a
  // box of width 0 at rect.X.
  if (out->lines.empty())
    out->left = right = rect.X;
  out->width = right - out->left;
  return Ok;
}

}  // namespace

GpStatus GdipMeasureString(GpGraphics* g,
                           const WCHAR* text,
                           INT length,
                           const GpFont* font,
                           const GpRectF* layout,
                           const GpStringFormat* format,
                           GpRectF* bounds,
                           INT* fitted,
                           INT* lines) {
  // The format and the two counts are optional. The results are written after LayOut succeeds, so
  // a failure leaves them as they were.
  if (!g || !text || !font || !layout || !bounds)
    return InvalidParameter;
  Layout l;
  if (GpStatus status = LayOut(*g, text, length, *font, format, *layout, &l); status != Ok)
    return status;
  *bounds = {static_cast<REAL>(l.left), static_cast<REAL>(l.top), static_cast<REAL>(l.width),
             static_cast<REAL>(l.height)};
  if (fitted)
    *fitted = static_cast<INT>(l.fitted);
  if (lines)
    *lines = static_cast<INT>(l.lines.size());
  return Ok;
}

GpStatus GdipDrawString(GpGraphics* g,
                        const WCHAR* text,
                        INT length,
                        const GpFont* font,
                        const GpRectF* layout,
                        const GpStringFormat* format,
                        const GpBrush* brush) {
  if (!g || !text || !font || !layout || !brush)
    return InvalidParameter;
  Layout l;
  if (GpStatus status = LayOut(*g, text, length, *font, format, *layout, &l); status != Ok)
    return status;
  std::vector<cairo_glyph_t> glyphs;
  // The same factor as in LayOut, so that the pen advances by the widths the lines were measured
  // and aligned with.
  const double k = l.em / l.face.upem;
  for (const Layout::Line& line : l.lines) {
    double pen = line.x;
    for (size_t i = line.first; i < line.first + line.count && i < l.face.glyphs.size(); ++i) {
      if (IsBreak(l.face.text[i]))
        continue;
      glyphs.push_back({l.face.glyphs[i], pen, line.y + l.ascent});
      pen += l.face.advances_u[i] * k;
    }
  }
  // Underline and strikeout as bars of one fourteenth of the em.
  const double bar = std::max(l.em / 14.0, 0.0);
  return Render(g, true, [&](cairo_t* cr) {
    cairo_set_font_face(cr, l.face.cairo_face);
    cairo_set_font_size(cr, l.em);
    // Hinting is off because the positions come from unhinted, linearly scaled advances. Font
    // options carry an antialias setting of their own, so the context's is copied over. Cairo
    // copies the options, which is why they can be destroyed at once.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, cairo_get_antialias(cr));
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    SetSource(cr, brush->color);
    {
      // The lock covers the glyph call alone; the braces release it before the bars are drawn.
      std::lock_guard<std::mutex> lock(gdi::FontMutex());
      cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
      // Recording surfaces keep the glyphs: replay happens under the same lock below.
    }
    if (font->style & (FontStyleUnderline | FontStyleStrikeout)) {
      // With an em of 14 the bars are 1 thick, starting 1.4 below the baseline for underline and
      // 4.2 above it for strikeout. They are as long as the measured line, so trailing spaces are
      // covered just when the format measures them.
      for (const Layout::Line& line : l.lines) {
        const double base = line.y + l.ascent;
        if (font->style & FontStyleUnderline)
          cairo_rectangle(cr, line.x, base + l.em * 0.1, line.width, bar);
        if (font->style & FontStyleStrikeout)
          cairo_rectangle(cr, line.x, base - l.em * 0.3, line.width, bar);
      }
      cairo_fill(cr);
    }
  });
}
