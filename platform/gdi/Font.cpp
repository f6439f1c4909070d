// Fonts: the DC's font resolved to a face and a size, the metrics from the sfnt tables through
// FreeType, font objects and enumeration. The face catalogue is in FontFaces.cpp, private fonts
// in FontResources.cpp, text output in TextOut.cpp.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include FT_SFNT_NAMES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/gdi/FontFaces.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/Sfnt.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace gdi {

// Turns the font selected in a DC into a loaded face with a size, and answers the GDI font calls
// from that result. Queries look up the DC, run Resolve to get face, em and scale, then convert
// font units to logical units through Scaled. Narrow-character calls mostly convert their text and
// go through the wide ones. The face list and its entries are shared state guarded by this one
// mutex. It is not recursive, so a thread holding it must not call Resolve or anything that
// measures text.
std::mutex& FontMutex() {
  return TheFonts().mutex;
}

// Fills `out` from the best matching face, or returns false when nothing matches or the face
// cannot be loaded. The lock is held throughout, covering the match, the load and the metrics
// cached in the entry. A DC without a font is matched with an all-zero LOGFONTW.
bool Resolve(Dc& dc, ResolvedFont* out) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  const LOGFONTW lf = dc.st.font ? dc.st.font->lf : LOGFONTW{};
  std::shared_ptr<FaceEntry> e = Match(f, lf);
  if (!e || !LoadFace(f, *e))
    return false;
  out->entry = e;
  out->lf = lf;
  if (!e->metrics_read) {  // the face's tables never change once it is loaded
    e->metrics = VerticalMetrics(e->face);
    e->metrics_read = true;
  }
  const FaceMetrics& metrics = e->metrics;
  out->upem = metrics.upem;
  out->ascent_u = metrics.ascent;
  out->descent_u = metrics.descent;
  // GDI's external leading: what the hhea line spacing adds beyond the win metrics.
  if (metrics.has_hhea)
    out->line_gap_u = std::max(0, metrics.hhea_line - (out->ascent_u + out->descent_u));
  const Matrix m = dc.Full();
  // The factor from logical to device height is the length of the (c, d) pair, so rotation does
  // not change it: c = 0, d = 2 and c = -2, d = 0 both give 2.
  out->scale = std::hypot(m.c, m.d);
  // Written as a negated comparison so that NaN is caught as well as zero; Scaled and the default
  // height both divide by this value.
  if (!(out->scale > 0))
    out->scale = 1;
  double height = lf.lfHeight;
  // A zero height means 12 points. At 96 dpi that is -12 * 96 / 72 = -16 device pixels; dividing
  // by the scale here cancels the multiplication below, so the default keeps its size under any
  // transform.
  if (height == 0)
    height = -12.0 * dc.dpi_y / 72.0 / out->scale;
  // The em is kept in device pixels. With upem 1000, ascent 900 and descent 350, a cell height of
  // 20 at scale 1 gives an em of 20 * 1000 / 1250 = 16, while a height of -20 gives 20 directly.
  const double device_height = std::abs(height) * out->scale;
  // Negative heights are em heights, positive ones cell heights.
  out->em = height < 0 ? device_height
                       : device_height * out->upem / std::max(1, out->ascent_u + out->descent_u);
  out->antialias = lf.lfQuality == ANTIALIASED_QUALITY;
  return true;
}

// Converts font units to whole logical units: em / upem leads to device pixels, and dividing by
// the scale leads back to logical ones. For 1024 units with upem 2048, em 32 and scale 2 the
// result is 16 / 2 = 8. Negative values keep their sign, and halves round away from zero.
int Scaled(const ResolvedFont& r, double units) {
  return static_cast<int>(std::lround(units * r.em / r.upem / r.scale));
}

namespace {

// The advance of one character in logical units, rounded per glyph as GDI rounds them.
int Advance(const ResolvedFont& r, char16_t c) {
  FT_Face face = r.entry->face;
  FT_UInt glyph = FT_Get_Char_Index(face, c);
  // Symbol fonts place their glyphs in the private range from 0xF000, so a character with no
  // direct glyph is tried there: 0x41 becomes 0xF041.
  if (!glyph && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL)
    glyph = FT_Get_Char_Index(face, 0xF000 | c);
  // Starts at zero so that a failed advance query gives a zero width, not an undefined one.
  FT_Fixed advance = 0;
  // Unscaled advances come back in font units, which is what Scaled expects; hinting at a pixel
  // size plays no part in the widths.
  FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance);
  return Scaled(r, static_cast<double>(advance));
}

// Builds the metrics from a successfully resolved font. Either sfnt table may be missing from the
// face, so every value read from one has a fallback.
void FillTextMetrics(const ResolvedFont& r, TEXTMETRICW* tm) {
  std::memset(tm, 0, sizeof(*tm));
  FT_Face face = r.entry->face;
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_Postscript* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  tm->tmAscent = Scaled(r, r.ascent_u);
  tm->tmDescent = Scaled(r, r.descent_u);
  // Adds the two rounded parts instead of rounding their sum, so height equals ascent plus descent
  // exactly.
  tm->tmHeight = tm->tmAscent + tm->tmDescent;
  // Internal leading is the part of the cell beyond the em, in logical units: a height of 20 with
  // an em of 16 at scale 1 leaves 4.
  tm->tmInternalLeading = tm->tmHeight - static_cast<LONG>(std::lround(r.em / r.scale));
  tm->tmExternalLeading = Scaled(r, r.line_gap_u);
  tm->tmAveCharWidth = os2 && os2->xAvgCharWidth ? Scaled(r, os2->xAvgCharWidth) : Advance(r, u'x');
  tm->tmMaxCharWidth = Scaled(r, face->bbox.xMax - face->bbox.xMin);
  // A requested weight above normal is reported only when the face itself is lighter than bold.
  // Asking 700 of a 400 face reports 700, but asking 300 of the same face reports 400.
  tm->tmWeight =
      r.lf.lfWeight > FW_NORMAL && r.entry->weight < FW_BOLD ? r.lf.lfWeight : r.entry->weight;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = os2 ? os2->usFirstCharIndex : 0x20;
  tm->tmLastChar = os2 ? os2->usLastCharIndex : 0xFFFC;
  tm->tmDefaultChar = u'\x1F';
  tm->tmBreakChar = u' ';
  tm->tmItalic = r.lf.lfItalic || r.entry->italic ? 0xFF : 0;
  tm->tmUnderlined = r.lf.lfUnderline ? 0xFF : 0;
  tm->tmStruckOut = r.lf.lfStrikeOut ? 0xFF : 0;
  // The font's own post table decides the pitch; FreeType's flag is used only when that table is
  // absent.
  const bool fixed = post ? post->isFixedPitch != 0 : FT_IS_FIXED_WIDTH(face);
  BYTE family = FF_SWISS;
  // PANOSE gives the family class when it is filled in. Kind 2 is Latin text, where proportion 9
  // means monospaced and serif styles 11 to 13 are sans serif; the remaining text faces count as
  // roman.
  if (os2 && os2->panose[0] == 2) {
    if (os2->panose[3] == 9)
      family = FF_MODERN;
    else if (os2->panose[1] >= 11 && os2->panose[1] <= 13)
      family = FF_SWISS;
    else
      family = FF_ROMAN;
  } else if (os2 && os2->panose[0] == 3) {
    family = FF_SCRIPT;
  } else if (os2 && (os2->panose[0] == 4 || os2->panose[0] == 5)) {
    family = FF_DECORATIVE;
  } else if (const BYTE bundled = BundledFamilyClass(r.entry->family); bundled != 0xFF) {
    // Reached only when PANOSE settles nothing; 0xFF from the lookup means it has no class for
    // this family, and the pitch is tried next.
    family = bundled;
  } else if (fixed) {
    family = FF_MODERN;
  }
  // Bit 0 set means variable pitch.
  tm->tmPitchAndFamily =
      static_cast<BYTE>((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | family);
  std::vector<BYTE> charsets = FaceCharsets(face);
  tm->tmCharSet = charsets.empty() ? ANSI_CHARSET : charsets[0];
  // The requested character set is echoed only if the face covers it; otherwise the face's first
  // one stands.
  if (r.lf.lfCharSet != DEFAULT_CHARSET &&
      std::find(charsets.begin(), charsets.end(), r.lf.lfCharSet) != charsets.end())
    tm->tmCharSet = r.lf.lfCharSet;
}

}  // namespace

// Maps the code page bits of an OS/2 table to GDI character sets, in the order of the table below.
// For example 0x20001 has bits 0 and 17 set and gives ANSI_CHARSET, then SHIFTJIS_CHARSET.
std::vector<BYTE> SfntCharsets(uint32_t code_page_range1) {
  static const std::pair<int, BYTE> kBits[] = {{0, ANSI_CHARSET},
                                               {1, EASTEUROPE_CHARSET},
                                               {2, 204},
                                               {3, 161},
                                               {4, 162},
                                               {5, 177},
                                               {6, 178},
                                               {7, 186},
                                               {8, 163},
                                               {16, 222},
                                               {17, SHIFTJIS_CHARSET},
                                               {18, GB2312_CHARSET},
                                               {19, HANGUL_CHARSET},
                                               {20, CHINESEBIG5_CHARSET},
                                               {21, 130},
                                               {31, SYMBOL_CHARSET}};
  std::vector<BYTE> out;
  for (auto& b : kBits)
    if (code_page_range1 & (1u << b.first))
      out.push_back(b.second);
  // A font that declares none of these bits is treated as ANSI, so callers can rely on at least
  // one entry.
  if (out.empty())
    out.push_back(ANSI_CHARSET);
  return out;
}

// Resolves the font once and measures every UTF-16 unit with it, so `dx` has one entry per unit,
// not per code point. If resolving fails, `dx` and `font` are left untouched. Callers that also
// need metrics pass `font` to avoid a second resolve.
bool TextAdvances(Dc& dc, const std::u16string& text, std::vector<INT>* dx, ResolvedFont* font) {
  ResolvedFont r;
  if (!Resolve(dc, &r))
    return false;
  dx->clear();
  for (char16_t c : text)
    dx->push_back(Advance(r, c));
  if (font)
    *font = r;
  return true;
}

}  // namespace gdi

using namespace gdi;

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The face name is kept up to its terminator with zeros after it: whatever the application
  // left in the rest of its buffer would otherwise travel in every metafile that records the
  // font.
  auto font = std::make_shared<Font>();
  // Copies just the fixed fields ahead of the name.
  std::memcpy(&font->lf, lf, offsetof(LOGFONTW, lfFaceName));
  // Stops one short of the array, so the last element is never written and a longer name is cut.
  for (size_t i = 0; i < LF_FACESIZE - 1 && lf->lfFaceName[i]; ++i)
    font->lf.lfFaceName[i] = lf->lfFaceName[i];
  return static_cast<HFONT>(Insert(font));
}

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  LOGFONTW w{};
  // The narrow and wide structures have the same layout up to the face name, so one copy moves all
  // the numeric fields.
  std::memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
  // The length is bounded because a name may fill its array without a terminator. The bytes are
  // read as UTF-8.
  const std::u16string face =
      win::Utf8ToUtf16(std::string(lf->lfFaceName, strnlen(lf->lfFaceName, LF_FACESIZE)));
  for (size_t i = 0; i < face.size() && i < LF_FACESIZE - 1; ++i)
    w.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&w);
}

HFONT CreateFontW(int height,
                  int width,
                  int escapement,
                  int orientation,
                  int weight,
                  DWORD italic,
                  DWORD underline,
                  DWORD strikeout,
                  DWORD charset,
                  DWORD out_precision,
                  DWORD clip_precision,
                  DWORD quality,
                  DWORD pitch_and_family,
                  LPCWSTR face) {
  // The DWORD arguments are narrowed to the byte fields of LOGFONTW, so only their low eight bits
  // are kept.
  LOGFONTW lf{height,
              width,
              escapement,
              orientation,
              weight,
              static_cast<BYTE>(italic),
              static_cast<BYTE>(underline),
              static_cast<BYTE>(strikeout),
              static_cast<BYTE>(charset),
              static_cast<BYTE>(out_precision),
              static_cast<BYTE>(clip_precision),
              static_cast<BYTE>(quality),
              static_cast<BYTE>(pitch_and_family),
              {}};
  // A null face is accepted and leaves the name empty.
  for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
    lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

HFONT CreateFontA(int height,
                  int width,
                  int escapement,
                  int orientation,
                  int weight,
                  DWORD italic,
                  DWORD underline,
                  DWORD strikeout,
                  DWORD charset,
                  DWORD out_precision,
                  DWORD clip_precision,
                  DWORD quality,
                  DWORD pitch_and_family,
                  LPCSTR face) {
  // The converted string is held in a local because CreateFontW reads it through a pointer; a null
  // face is passed on as null.
  const std::u16string w = face ? win::Utf8ToUtf16(face) : std::u16string();
  return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeout,
                     charset, out_precision, clip_precision, quality, pitch_and_family,
                     face ? w.c_str() : nullptr);
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* out) {
  auto dc = LookupDc(hdc);
  ResolvedFont r;
  // On a bad DC, a null `out` or a font that cannot be resolved, nothing is written.
  if (!dc || !out || !Resolve(*dc, &r))
    return FALSE;
  FillTextMetrics(r, out);
  return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* out) {
  TEXTMETRICW w;
  if (!out || !GetTextMetricsW(hdc, &w))
    return FALSE;
  // Both structures match up to tmFirstChar, where the character fields shrink from 16 bits to one
  // byte; from there on each field is copied by name.
  std::memcpy(out, &w, offsetof(TEXTMETRICA, tmFirstChar));
  // Clamped, not truncated: a last character of 0xFFFC becomes 0xFF, where a plain cast would give
  // 0xFC.
  out->tmFirstChar = static_cast<BYTE>(std::min<int>(w.tmFirstChar, 0xFF));
  out->tmLastChar = static_cast<BYTE>(std::min<int>(w.tmLastChar, 0xFF));
  out->tmDefaultChar = static_cast<BYTE>(std::min<int>(w.tmDefaultChar, 0xFF));
  out->tmBreakChar = static_cast<BYTE>(std::min<int>(w.tmBreakChar, 0xFF));
  out->tmItalic = w.tmItalic;
  out->tmUnderlined = w.tmUnderlined;
  out->tmStruckOut = w.tmStruckOut;
  out->tmPitchAndFamily = w.tmPitchAndFamily;
  out->tmCharSet = w.tmCharSet;
  return TRUE;
}

// Meant to be called twice: with a null `out` it returns the bytes needed, then with a buffer of
// at least that size it fills the structure and appends the four names. Zero means failure.
UINT GetOutlineTextMetricsA(HDC hdc, UINT size, OUTLINETEXTMETRICA* out) {
  auto dc = LookupDc(hdc);
  ResolvedFont r;
  if (!dc || !Resolve(*dc, &r))
    return 0;
  FT_Face face = r.entry->face;
  const std::string family = r.entry->family;
  const std::string style = r.entry->style;
  // Plain styles are left out of the face name: family "Sample" with style "Bold" gives "Sample
  // Bold", with "Regular" just "Sample".
  const std::string face_name =
      style == "Regular" || style == "Roman" || style == "Book" ? family : family + " " + style;
  const std::string& full = face_name;
  // Counts each of the four strings with its terminator; this sum must stay in step with the `put`
  // calls at the end, which write without checking bounds.
  const UINT needed = static_cast<UINT>(sizeof(OUTLINETEXTMETRICA) + family.size() + 1 +
                                        face_name.size() + 1 + style.size() + 1 + full.size() + 1);
  if (!out)
    return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Clears the string area too, and leaves fields zero when the table they come from is missing.
  std::memset(out, 0, needed);
  TEXTMETRICW tm;
  FillTextMetrics(r, &tm);
  TEXTMETRICA tma;
  // Resolves the font again and takes the font mutex while doing so, so the mutex must not be held
  // here.
  GetTextMetricsA(hdc, &tma);
  out->otmSize = needed;
  out->otmTextMetrics = tma;
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_Postscript* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  const TT_HoriHeader* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  if (os2) {
    std::memcpy(&out->otmPanoseNumber, os2->panose, 10);
    out->otmfsSelection = os2->fsSelection;
    out->otmfsType = os2->fsType;
    out->otmAscent = Scaled(r, os2->sTypoAscender);
    out->otmDescent = Scaled(r, os2->sTypoDescender);
    // The field is unsigned, so a negative value from the font is raised to zero instead of
    // wrapping to a huge number.
    out->otmLineGap = static_cast<UINT>(std::max(0, Scaled(r, os2->sTypoLineGap)));
    out->otmsCapEmHeight = static_cast<UINT>(std::max(0, Scaled(r, os2->sCapHeight)));
    out->otmsXHeight = static_cast<UINT>(std::max(0, Scaled(r, os2->sxHeight)));
    out->otmptSubscriptSize = {Scaled(r, os2->ySubscriptXSize), Scaled(r, os2->ySubscriptYSize)};
    out->otmptSubscriptOffset = {Scaled(r, os2->ySubscriptXOffset),
                                 Scaled(r, os2->ySubscriptYOffset)};
    out->otmptSuperscriptSize = {Scaled(r, os2->ySuperscriptXSize),
                                 Scaled(r, os2->ySuperscriptYSize)};
    out->otmptSuperscriptOffset = {Scaled(r, os2->ySuperscriptXOffset),
                                   Scaled(r, os2->ySuperscriptYOffset)};
    out->otmsStrikeoutSize = static_cast<UINT>(std::max(0, Scaled(r, os2->yStrikeoutSize)));
    out->otmsStrikeoutPosition = Scaled(r, os2->yStrikeoutPosition);
  }
  if (hhea) {
    out->otmsCharSlopeRise = hhea->caret_Slope_Rise;
    out->otmsCharSlopeRun = hhea->caret_Slope_Run;
    out->otmMacAscent = Scaled(r, hhea->Ascender);
    out->otmMacDescent = Scaled(r, hhea->Descender);
    out->otmMacLineGap = static_cast<UINT>(std::max(0, Scaled(r, hhea->Line_Gap)));
  }
  if (post) {
    // The table stores degrees as 16.16 fixed point and the result is in tenths of a degree:
    // -786432 / 65536 * 10 = -120, which is a slant of 12 degrees.
    out->otmItalicAngle = static_cast<int>(std::lround(post->italicAngle / 65536.0 * 10));
    out->otmsUnderscoreSize = Scaled(r, post->underlineThickness);
    out->otmsUnderscorePosition = Scaled(r, post->underlinePosition);
  }
  out->otmEMSquare = static_cast<UINT>(r.upem);
  // In rectangle order left, top, right, bottom; the top is yMax because font coordinates grow
  // upwards.
  out->otmrcFontBox = {Scaled(r, face->bbox.xMin), Scaled(r, face->bbox.yMax),
                       Scaled(r, face->bbox.xMax), Scaled(r, face->bbox.yMin)};
  out->otmusMinimumPPEM = 8;
  char* base = reinterpret_cast<char*>(out);
  size_t pos = sizeof(OUTLINETEXTMETRICA);
  // Appends a string with its terminator and returns its offset from the start of the structure,
  // stored in a pointer-typed field. The caller has to add the structure's address before reading
  // the name.
  auto put = [&](const std::string& s) {
    std::memcpy(base + pos, s.c_str(), s.size() + 1);
    const size_t at = pos;
    pos += s.size() + 1;
    return reinterpret_cast<LPSTR>(at);
  };
  out->otmpFamilyName = put(family);
  out->otmpFaceName = put(face_name);
  out->otmpStyleName = put(style);
  out->otmpFullName = put(full);
  return needed;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int length, SIZE* out) {
  auto dc = LookupDc(hdc);
  // Null text is allowed only together with a zero length.
  if (!dc || !out || length < 0 || (!text && length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<INT> dx;
  ResolvedFont r;
  if (!TextAdvances(*dc, std::u16string(text, static_cast<size_t>(length)), &dx, &r))
    return FALSE;
  // The height is that of the whole font, whatever the characters are, so an empty string still
  // reports a full line height with zero width.
  TEXTMETRICW tm;
  FillTextMetrics(r, &tm);
  LONG width = 0;
  for (INT d : dx)
    width += d;
  *out = {width, tm.tmHeight};
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, SIZE* out) {
  if (length < 0 || (!text && length))
    return FALSE;
  // The length is passed on in UTF-16 units because it can differ from the byte count: a two-byte
  // UTF-8 letter becomes one unit.
  const std::u16string w =
      win::Utf8ToUtf16(std::string_view(text ? text : "", static_cast<size_t>(length)));
  return GetTextExtentPoint32W(hdc, w.c_str(), static_cast<int>(w.size()), out);
}

BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, INT* widths) {
  auto dc = LookupDc(hdc);
  // Bounds the range before a string is built from it; both ends are included.
  if (!dc || !widths || last < first || last - first > 0xFFFF)
    return FALSE;
  std::u16string chars;
  for (UINT c = first; c <= last; ++c)
    chars.push_back(static_cast<char16_t>(c));
  std::vector<INT> dx;
  if (!TextAdvances(*dc, chars, &dx, nullptr))
    return FALSE;
  // Writes last - first + 1 values, so 'A' to 'C' needs room for three.
  std::copy(dx.begin(), dx.end(), widths);
  return TRUE;
}

int GetTextFaceW(HDC hdc, int size, LPWSTR out) {
  auto dc = LookupDc(hdc);
  ResolvedFont r;
  if (!dc || !Resolve(*dc, &r))
    return 0;
  // Reports the family actually matched, which need not be the name the application asked for.
  const std::u16string name = win::Utf8ToUtf16(r.entry->family);
  // The size query counts the terminator, while the copying path returns the characters copied
  // without it.
  if (!out)
    return static_cast<int>(name.size() + 1);
  if (size <= 0)
    return 0;
  // Keeps one element for the terminator: with size 5, "Sample" is cut to "Samp" and 4 is
  // returned.
  const size_t n = std::min<size_t>(name.size(), static_cast<size_t>(size - 1));
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<int>(n);
}

int GetTextFaceA(HDC hdc, int size, LPSTR out) {
  // The wide name is fetched first, even for a size query, because the UTF-8 length is known only
  // after conversion.
  char16_t buffer[LF_FACESIZE * 2];
  const int n = GetTextFaceW(hdc, LF_FACESIZE * 2, buffer);
  if (n <= 0)
    return 0;
  const std::string name = win::Utf16ToUtf8(std::u16string_view(buffer, static_cast<size_t>(n)));
  if (!out)
    return static_cast<int>(name.size() + 1);
  if (size <= 0)
    return 0;
  const size_t k = std::min<size_t>(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(out, name.data(), k);
  out[k] = 0;
  return static_cast<int>(k);
}

// Returns raw bytes of the font file, or of a single table when `table` is not zero. A null buffer
// asks how many bytes remain after `offset`.
DWORD GetFontData(HDC hdc, DWORD table, DWORD offset, void* buffer, DWORD size) {
  auto dc = LookupDc(hdc);
  std::string bytes;
  if (!dc || !FontBytes(*dc, &bytes))
    return GDI_ERROR;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t start = 0, length = bytes.size();
  if (table != 0) {
    // GDI takes the tag's characters in memory order: 'name' arrives as 0x656D616E.
    const uint32_t tag =
        ((table & 0xFF) << 24) | ((table & 0xFF00) << 8) | ((table >> 8) & 0xFF00) | (table >> 24);
    // The lookup takes the tag with its first character in the high byte, so 0x656D616E has become
    // 0x6E616D65. On success `start` and `length` narrow from the whole file to that table.
    if (!SfntFindTable(data, bytes.size(), 0, tag, &start, &length))
      return GDI_ERROR;
  }
  // An offset equal to the length is valid and leaves zero bytes; the check also keeps the
  // subtraction below from wrapping.
  if (offset > length)
    return GDI_ERROR;
  const size_t available = length - offset;
  if (!buffer)
    return static_cast<DWORD>(available);
  // A request past the end is shortened, and the return value tells how much was really copied.
  const size_t n = std::min<size_t>(available, size);
  std::memcpy(buffer, data + start + offset, n);
  return static_cast<DWORD>(n);
}

namespace {

// Shared body of both enumeration calls. It first collects matching faces under the lock, then
// measures each one through the caller's DC and hands it to `proc`, once for each character set it
// covers. The character types of LF and TM select the narrow or wide records at compile time.
template <typename LF, typename TM, typename Proc>
int EnumFamilies(HDC hdc, const LF* filter, Proc proc, LPARAM param, bool wide) {
  auto dc = LookupDc(hdc);
  if (!dc || !proc)
    return 0;
  std::string wanted;
  BYTE charset = DEFAULT_CHARSET;
  if (filter) {
    charset = filter->lfCharSet;
    if constexpr (sizeof(filter->lfFaceName[0]) == 1) {
      wanted = std::string(filter->lfFaceName, strnlen(filter->lfFaceName, LF_FACESIZE));
    } else {
      std::u16string f;
      for (int i = 0; i < LF_FACESIZE && filter->lfFaceName[i]; ++i)
        f.push_back(filter->lfFaceName[i]);
      wanted = win::Utf16ToUtf8(f);
    }
  }
  // Both sides of the name comparison are lowered, so the filter ignores case. An empty name
  // matches every family.
  wanted = Lower(wanted);
  // The shared pointers keep the entries alive after the lock is released.
  std::vector<std::shared_ptr<FaceEntry>> faces;
  {
    Fonts& f = TheFonts();
    // Held only while collecting: GetTextMetricsW below locks the same mutex through Resolve and
    // would deadlock, as would a callback that measures text.
    std::lock_guard<std::mutex> lock(f.mutex);
    LoadSystemFaces(f);
    for (auto& e : f.faces) {
      // Loading here also ensures that `face` is set before FaceCharsets reads it in the loop
      // below.
      if (!e->enumerable || !LoadFace(f, *e))
        continue;
      if (!wanted.empty() && Lower(e->family) != wanted)
        continue;
      faces.push_back(e);
    }
  }
  std::vector<std::string> seen;
  // The result when no face matches and the callback never runs.
  int result = 1;
  for (auto& e : faces) {
    // Without a face name, one entry per family (and charset); with one, every style.
    const std::string key = wanted.empty() ? e->family : e->family + "/" + e->style;
    // The first face with a given key wins; later duplicates are skipped.
    if (std::find(seen.begin(), seen.end(), key) != seen.end())
      continue;
    seen.push_back(key);
    for (BYTE cs : FaceCharsets(e->face)) {
      // DEFAULT_CHARSET in the filter accepts every set; any other value keeps only an exact
      // match.
      if (charset != DEFAULT_CHARSET && cs != charset)
        continue;
      // Measure through a DC holding the face at the size enumeration reports: an em of 16
      // pixels, whatever the face's design units.
      LOGFONTW lfw{};
      lfw.lfHeight = -16;
      lfw.lfWeight = e->weight;
      lfw.lfItalic = e->italic;
      lfw.lfCharSet = cs;
      const std::u16string fam = win::Utf8ToUtf16(e->family);
      for (size_t i = 0; i < fam.size() && i < LF_FACESIZE - 1; ++i)
        lfw.lfFaceName[i] = fam[i];
      HFONT font = CreateFontIndirectW(&lfw);
      // The caller's DC is borrowed for the measurement, and its own font is put back before the
      // callback sees anything.
      HGDIOBJ old = SelectObject(hdc, font);
      TEXTMETRICW tmw;
      GetTextMetricsW(hdc, &tmw);
      tmw.tmCharSet = cs;
      // From here on the record describes the result: the negative em height used for measuring is
      // replaced by the cell height.
      lfw.lfHeight = tmw.tmHeight;
      // The pitch has to be translated because bit 0 means variable in the metrics but fixed in a
      // LOGFONT. A value of 0x27 becomes VARIABLE_PITCH with family 0x20, that is 0x22.
      lfw.lfPitchAndFamily =
          static_cast<BYTE>(((tmw.tmPitchAndFamily & 1) ? VARIABLE_PITCH : FIXED_PITCH) |
                            (tmw.tmPitchAndFamily & 0xF0));
      lfw.lfOutPrecision = OUT_TT_PRECIS;
      lfw.lfQuality = PROOF_QUALITY;
      // Deselected first, so the font is no longer in use by the DC when it is deleted.
      SelectObject(hdc, old);
      DeleteObject(font);
      if constexpr (sizeof(TM) == sizeof(TEXTMETRICW)) {
        // Zeroed, so the names copied below, each cut one short of its array, end with a
        // terminator.
        ENUMLOGFONTEXW elf{};
        elf.elfLogFont = lfw;
        const std::u16string full =
            win::Utf8ToUtf16(e->family + (e->style == "Regular" ? "" : " " + e->style));
        const std::u16string style = win::Utf8ToUtf16(e->style);
        std::copy_n(full.begin(), std::min<size_t>(full.size(), LF_FULLFACESIZE - 1),
                    elf.elfFullName);
        std::copy_n(style.begin(), std::min<size_t>(style.size(), LF_FACESIZE - 1), elf.elfStyle);
        // The callback takes a LOGFONTW pointer, but it points to the start of the larger record,
        // so the full and style names can be reached by casting back. The records are locals and
        // are valid only during the call.
        result = proc(reinterpret_cast<const LOGFONTW*>(&elf), &tmw, TRUETYPE_FONTTYPE, param);
      } else {
        ENUMLOGFONTEXA elf{};
        std::memcpy(&elf.elfLogFont, &lfw, offsetof(LOGFONTA, lfFaceName));
        // snprintf cuts a long name to fit and still terminates it.
        std::snprintf(elf.elfLogFont.lfFaceName, LF_FACESIZE, "%s", e->family.c_str());
        std::snprintf(reinterpret_cast<char*>(elf.elfFullName), LF_FULLFACESIZE, "%s%s%s",
                      e->family.c_str(), e->style == "Regular" ? "" : " ",
                      e->style == "Regular" ? "" : e->style.c_str());
        std::snprintf(reinterpret_cast<char*>(elf.elfStyle), LF_FACESIZE, "%s", e->style.c_str());
        TEXTMETRICA tma;
        // Copies the fields that both layouts share; the character range after them is set to
        // fixed single-byte values instead of the measured ones.
        std::memcpy(&tma, &tmw, offsetof(TEXTMETRICA, tmFirstChar));
        tma.tmFirstChar = 0x20;
        tma.tmLastChar = 0xFF;
        tma.tmDefaultChar = 0x1F;
        tma.tmBreakChar = 0x20;
        tma.tmItalic = tmw.tmItalic;
        tma.tmUnderlined = tmw.tmUnderlined;
        tma.tmStruckOut = tmw.tmStruckOut;
        tma.tmPitchAndFamily = tmw.tmPitchAndFamily;
        tma.tmCharSet = cs;
        result = proc(reinterpret_cast<const LOGFONTA*>(&elf), &tma, TRUETYPE_FONTTYPE, param);
      }
      // A zero from the callback ends the whole enumeration, not just the current face.
      if (result == 0)
        return 0;
    }
  }
  (void)wide;
  // Returns what the last callback returned.
  return result;
}

}  // namespace

// The trailing flags argument is accepted but ignored.
int EnumFontFamiliesExA(HDC hdc, const LOGFONTA* filter, FONTENUMPROCA proc, LPARAM param, DWORD) {
  return EnumFamilies<LOGFONTA, TEXTMETRICA>(hdc, filter, proc, param, false);
}

int EnumFontFamiliesExW(HDC hdc, const LOGFONTW* filter, FONTENUMPROCW proc, LPARAM param, DWORD) {
  return EnumFamilies<LOGFONTW, TEXTMETRICW>(hdc, filter, proc, param, true);
}
