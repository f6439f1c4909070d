// Text output: a line of glyphs laid out in its text frame (TextFrame.h) from the reference
// point and the alignment, with its background cell, glyphs and bars; and the text calls.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/FontFaces.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/GlyphRun.h"
#include "platform/gdi/TextFrame.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace gdi {

BOOL DrawText16(Dc& dc,
                int x,
                int y,
                UINT options,
                const RECT* rect,
                const std::u16string& text,
                const INT* given_dx) {
  ResolvedFont r;
  std::vector<INT> dx;
  if (!TextAdvances(dc, text, &dx, &r))
    return FALSE;
  if (given_dx)
    dx.assign(given_dx, given_dx + text.size());
  // Text output needs the cell's ascent, descent and height alone, not the rest of the
  // metrics, which read several of the face's tables.
  const int ascent = Scaled(r, r.ascent_u);
  const int descent = Scaled(r, r.descent_u);
  const int cell_height = ascent + descent;
  double width = 0;
  for (INT d : dx)
    width += d;
  // Escapement in tenths of degrees, counter-clockwise. The mapping mode says which way is
  // up; the world transform (and the outer one) turns and mirrors the glyphs with everything
  // else, as the whole transform takes the frame to the device.
  const double angle = r.lf.lfEscapement * M_PI / 1800.0;
  const Matrix full = dc.Full();
  const TextFrame frame = MakeTextFrame(angle, r.em / r.scale, dc.PageMatrix().d < 0);
  const double ux = frame.ux, uy = frame.uy, wx = frame.down_x, wy = frame.down_y;
  double ox = x, oy = y;
  const UINT align = dc.st.text_align;
  if (align & TA_UPDATECP) {
    ox = dc.st.cur_pos.x;
    oy = dc.st.cur_pos.y;
  }
  double shift_x = 0;
  if ((align & TA_CENTER) == TA_CENTER)
    shift_x = -width / 2;
  else if (align & TA_RIGHT)
    shift_x = -width;
  double shift_y = 0;  // the baseline's distance from the reference point towards the descent
  if ((align & TA_BASELINE) == TA_BASELINE)
    shift_y = 0;
  else if (align & TA_BOTTOM)
    shift_y = -descent;
  else
    shift_y = ascent;
  const double bx = ox + ux * shift_x + wx * shift_y, by = oy + uy * shift_x + wy * shift_y;
  if (align & TA_UPDATECP) {
    dc.st.cur_pos.x = static_cast<LONG>(std::lround(ox + ux * (shift_x == 0 ? width : 0)));
    dc.st.cur_pos.y = static_cast<LONG>(std::lround(oy + uy * (shift_x == 0 ? width : 0)));
  }
  Painter p(dc);
  if (!p.ok())
    return FALSE;
  cairo_t* cr = p.cr();
  const cairo_matrix_t cm = full.ToCairo();
  if (rect && (options & ETO_CLIPPED)) {
    cairo_set_matrix(cr, &cm);
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(cr);
  }
  if (rect && (options & ETO_OPAQUE)) {
    cairo_set_matrix(cr, &cm);
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    p.TouchExtents(false);
    cairo_set_source_rgb(cr, GetRValue(dc.st.bk_color) / 255.0, GetGValue(dc.st.bk_color) / 255.0,
                         GetBValue(dc.st.bk_color) / 255.0);
    cairo_fill(cr);
  }
  // The text cell, for the opaque background and the bounds.
  const double top_x = bx - wx * ascent, top_y = by - wy * ascent;
  const double cell[4][2] = {
      {top_x, top_y},
      {top_x + ux * width, top_y + uy * width},
      {top_x + ux * width + wx * cell_height, top_y + uy * width + wy * cell_height},
      {top_x + wx * cell_height, top_y + wy * cell_height}};
  cairo_set_matrix(cr, &cm);
  cairo_new_path(cr);
  // Transparent text without bars draws its glyphs alone, and they touch their own boxes: the
  // cell is not needed (a call per glyph is common, so its path is not made for nothing).
  const bool cell_used = dc.st.bk_mode == OPAQUE || r.lf.lfUnderline || r.lf.lfStrikeOut;
  if (cell_used) {
    for (int i = 0; i < 4; ++i)
      cairo_line_to(cr, cell[i][0], cell[i][1]);
    cairo_close_path(cr);
    p.TouchExtents(false);
  }
  if (dc.st.bk_mode == OPAQUE && !(options & ETO_OPAQUE)) {
    cairo_set_source_rgb(cr, GetRValue(dc.st.bk_color) / 255.0, GetGValue(dc.st.bk_color) / 255.0,
                         GetBValue(dc.st.bk_color) / 255.0);
    cairo_fill(cr);
  }
  cairo_new_path(cr);
  // Glyphs: positions along the baseline in logical units.
  GlyphRun run;
  double pen = 0;
  FT_Face face = r.entry->face;
  for (size_t i = 0; i < text.size(); ++i) {
    FT_UInt glyph = FT_Get_Char_Index(face, text[i]);
    if (!glyph && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL)
      glyph = FT_Get_Char_Index(face, 0xF000 | text[i]);
    run.glyphs.push_back({glyph, bx + ux * pen, by + uy * pen});
    pen += dx[i];
  }
  cairo_set_font_face(cr, r.entry->cairo_face);
  cairo_set_font_matrix(cr, &frame.font_matrix);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, r.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
  cairo_set_source_rgb(cr, GetRValue(dc.st.text_color) / 255.0, GetGValue(dc.st.text_color) / 255.0,
                       GetBValue(dc.st.text_color) / 255.0);
  run.antialias = r.antialias;
  run.clipped = rect && (options & ETO_CLIPPED);
  run.rgb = (uint32_t{GetRValue(dc.st.text_color)} << 16) |
            (uint32_t{GetGValue(dc.st.text_color)} << 8) | GetBValue(dc.st.text_color);
  DrawGlyphRun(p, *r.entry, run);
  // Underline and strike-out as filled bars along the baseline.
  if (!r.lf.lfUnderline && !r.lf.lfStrikeOut)
    return TRUE;
  const TT_Postscript* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // `offset_units` above the baseline (font units), `thickness_units` thick towards the descent.
  auto bar = [&](double offset_units, double thickness_units) {
    const double off = -offset_units * r.em / r.upem / r.scale;
    const double th = std::max(1.0 / r.scale, thickness_units * r.em / r.upem / r.scale);
    cairo_new_path(cr);
    const double x0 = bx + wx * off, y0 = by + wy * off;
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x0 + ux * width, y0 + uy * width);
    cairo_line_to(cr, x0 + ux * width + wx * th, y0 + uy * width + wy * th);
    cairo_line_to(cr, x0 + wx * th, y0 + wy * th);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  if (r.lf.lfUnderline && post)
    bar(post->underlinePosition, post->underlineThickness);
  if (r.lf.lfStrikeOut && os2)
    bar(os2->yStrikeoutPosition, os2->yStrikeoutSize);
  return TRUE;
}

}  // namespace gdi

using namespace gdi;

BOOL ExtTextOutW(HDC hdc,
                 int x,
                 int y,
                 UINT options,
                 const RECT* rect,
                 LPCWSTR text,
                 UINT length,
                 const INT* dx) {
  gdi::LogCall(hdc, "ExtTextOutW", x, y, options, gdi::RectArg(rect), gdi::TextArg(text, length),
               length);
  auto dc = LookupDc(hdc);
  if (!dc || (!text && length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string s(text ? text : u"", length);
  if (dc->recorder) {
    std::vector<INT> advances;
    ResolvedFont r;
    if (dx)
      advances.assign(dx, dx + length);
    else if (!TextAdvances(*dc, s, &advances, &r))
      return FALSE;
    // Bounds: the text cell from the reference point, generously including descent.
    LONG width = 0;
    for (INT a : advances)
      width += a;
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    const double reach = width + tm.tmHeight;
    double pts[4][2] = {{x - reach, y - reach},
                        {x + reach, y - reach},
                        {x + reach, y + reach},
                        {x - reach, y + reach}};
    RECT bounds{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    const Matrix m = dc->Full();
    for (auto& pt : pts) {
      m.Apply(pt[0], pt[1]);
      bounds.left = std::min<LONG>(bounds.left, static_cast<LONG>(std::floor(pt[0])));
      bounds.top = std::min<LONG>(bounds.top, static_cast<LONG>(std::floor(pt[1])));
      bounds.right = std::max<LONG>(bounds.right, static_cast<LONG>(std::ceil(pt[0])));
      bounds.bottom = std::max<LONG>(bounds.bottom, static_cast<LONG>(std::ceil(pt[1])));
    }
    dc->recorder->Text(x, y, options, rect, s, advances, bounds);
    if (dc->st.text_align & TA_UPDATECP)
      dc->st.cur_pos.x += width;
    return TRUE;
  }
  if (!dc->Target())
    return FALSE;
  return DrawText16(*dc, x, y, options, rect, s, dx);
}

BOOL ExtTextOutA(HDC hdc,
                 int x,
                 int y,
                 UINT options,
                 const RECT* rect,
                 LPCSTR text,
                 UINT length,
                 const INT* dx) {
  const std::u16string w = win::Utf8ToUtf16(std::string_view(text ? text : "", length));
  return ExtTextOutW(hdc, x, y, options, rect, w.c_str(), static_cast<UINT>(w.size()),
                     w.size() == length ? dx : nullptr);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int length) {
  if (length < 0)
    return FALSE;
  return ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
  if (length < 0)
    return FALSE;
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(length), nullptr);
}
