#include "pdf/render/text/TextDrawer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "pdf/core/content/Page.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/content/ContentInterpreter.h"
#include "pdf/render/content/OutputDev.h"
#include "pdf/render/fontfile/GlyphLists.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/FontResources.h"
#include "pdf/render/fonts/Type3Font.h"
#include "pdf/render/text/FontCache.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"

namespace pdf {

// World-transform mode places glyphs in whole logical units of the em: with 20 units an em each
// glyph could land up to 1/40 em off its place (0.8 pixel for 24-point text at 100 dpi), so the
// em is 20 * kEmGrid units and the transform scales back by kEmGrid.
constexpr int kEmGrid = 64;

struct TTextDrawer::SFace {
  SFace() {
    for (float& w : face_widths)
      w = -1;
  }
  const TFont* font = nullptr;
  // The LOGFONT's face, weight, slant and character set; empty for Type 3 fonts and for
  // fonts with neither a registered program nor a mapped face.
  std::string face;
  LONG weight = FW_NORMAL;
  bool italic = false;
  BYTE charset = DEFAULT_CHARSET;
  // Drawn with the font's own registered program reached by PDF code (the rebuilt program's
  // cmap maps the codes), or by CID for a composite font.
  bool direct_codes = false;
  bool cid_glyphs = false;
  // A composite font drawn in a mapped face by the characters of its ToUnicode map, or of
  // its character collection (by CID).
  const TCMap* to_unicode = nullptr;
  const std::vector<uint16_t>* collection = nullptr;
  // A composite font of a collection no installed face covers: the collection's name, for
  // the page's warning (given once a page).
  std::string uncovered;
  bool warned = false;
  // A mapped face's glyph table, read from the installed font on first need (null when it
  // could not be read), in units of `em` per em.
  bool installed_read = false;
  std::unique_ptr<TGlyphTable> installed;
  int32_t em = 1000;
  // The face's advances by code, in thousandths of an em (-1 not yet known).
  float face_widths[256];
};

struct TTextDrawer::SFaceKey : public TPDFBase {
  std::string face;
  LONG weight = FW_NORMAL;
  bool italic = false;
  BYTE charset = DEFAULT_CHARSET;
};

namespace {

std::string FaceNameOf(const LOGFONTA& lf) {
  return std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
}

}  // namespace

TPDFBase* TTextDrawer::FaceKey(const SFace* face) {
  for (const auto& key : keys_)
    if (key->face == face->face && key->weight == face->weight && key->italic == face->italic &&
        key->charset == face->charset)
      return key.get();
  auto key = std::make_unique<SFaceKey>();
  key->face = face->face;
  key->weight = face->weight;
  key->italic = face->italic;
  key->charset = face->charset;
  keys_.push_back(std::move(key));
  return keys_.back().get();
}

TTextDrawer::TTextDrawer(TOutputDev* device) : device_(device) {}

TTextDrawer::~TTextDrawer() {
  if (measure_dc_ != nullptr)
    DeleteDC(measure_dc_);
}

void TTextDrawer::Init() {
  faces_.clear();
  names_.clear();
  face_ = nullptr;
  font_ = nullptr;
  composite_ = nullptr;
}

std::vector<std::string> TTextDrawer::Describe() const {
  return names_;
}

TTextDrawer::SFace* TTextDrawer::FaceFor(const TFont* font, const SFontEntry* entry) {
  for (const auto& f : faces_)
    if (f->font == font)
      return f.get();
  auto f = std::make_unique<SFace>();
  f->font = font;
  std::string line = std::string(entry->name, entry->name_length) + ": ";
  if (font->kind == kFontType3) {
    line += "Type 3, procedures";
  } else {
    const SCompositeFont* composite = font->composite.get();
    const bool composite_drawable = composite == nullptr || composite->cmap != nullptr;
    LOGFONTA lf{};
    // The list's object is drawn by its registered private font when it has one: a simple
    // font's program or substitute, a composite font's program keyed by CID.
    const SFontResource* r = font->resource;
    const bool registered = r != nullptr && r->handle != nullptr &&
                            (composite == nullptr || (r->cid_keyed != 0 && composite_drawable));
    if (registered) {
      font->FillLogFont(-20, &lf);
      if (lf.lfFaceName[0] != 0) {
        const bool standard = font->has_info && font->info.standard != nullptr;
        f->cid_glyphs = composite != nullptr;
        f->direct_codes = composite == nullptr && !standard;
        line += font->FullName() + " loaded as " + FaceNameOf(lf);
        if (f->cid_glyphs)
          line += " by CID";
      }
    }
    if (lf.lfFaceName[0] == 0 && font->mapped_font != nullptr) {
      // The mapper's face, with the bold and slant the font asks for and the face lacks.
      font->mapped_font->FillLogFont(-20, 0, &lf, font->GetFlags() & ~kMapRatioFirst);
      line += (font->has_info ? font->info.name : font->name) + " mapped to " + FaceNameOf(lf);
      if (composite != nullptr) {
        // Without its program a composite font shows the characters of its collection's
        // CIDs, else those its ToUnicode map gives (a CIDSet's list stands in no characters).
        f->collection = composite->collection_unicode.get();
        const bool characters =
            font->to_unicode_given && font->to_unicode != nullptr &&
            (font->descriptor == nullptr || font->descriptor->cid_set == nullptr);
        f->to_unicode = characters ? font->to_unicode.get() : nullptr;
        if (f->collection != nullptr)
          line += " by Adobe-" + composite->ordering;
        if (!composite_drawable || (f->to_unicode == nullptr && f->collection == nullptr))
          line += ", composite, not drawn";
      }
    }
    if (lf.lfFaceName[0] == 0 && composite != nullptr && composite->collection_charset != 0) {
      f->uncovered = "Adobe-" + composite->ordering;
      line += (font->has_info ? font->info.name : font->name) + ": no installed font covers " +
              f->uncovered + ", not drawn";
    }
    if (lf.lfFaceName[0] != 0) {
      f->face = FaceNameOf(lf);
      f->weight = lf.lfWeight != 0 ? lf.lfWeight : FW_NORMAL;
      f->italic = lf.lfItalic != 0;
      f->charset = lf.lfCharSet;
    } else if (f->uncovered.empty()) {
      line += (font->has_info ? font->info.name : font->name) + " not drawn";
    }
    if (composite != nullptr && composite->cmap == nullptr)
      line += " (encoding CMap unavailable, error " + std::to_string(composite->cmap_error) + ")";
  }
  names_.push_back(line);
  faces_.push_back(std::move(f));
  return faces_.back().get();
}

void TTextDrawer::SelectFont(TPageResources* resources,
                             const char* name,
                             size_t length,
                             float size) {
  const SFontEntry* entry = resources != nullptr ? resources->FindFont(name, length) : nullptr;
  if (entry == nullptr)
    RaisePDFError(31, "TInterpreter::Tf");
  auto* font = dynamic_cast<TFont*>(entry->font);
  TGraphicsState* gs = device_->state();
  if (font == nullptr) {
    // No font object (a CIDFont named directly, a Type 0 font of an unknown descendant):
    // the font is selected, its strings draw nothing.
    gs->SetFont(nullptr, kFontType1, size);
    return;
  }
  FaceFor(font, entry);
  gs->SetFont(font, font->composite != nullptr ? kFontType0 : font->kind, size);
}

// The face at 1000 units to the em, for measuring in the measuring DC (made on first use); null
// when GDI has no such font.
HFONT TTextDrawer::MeasureFont(const SFace& f) {
  if (measure_dc_ == nullptr)
    measure_dc_ = CreateCompatibleDC(nullptr);
  LOGFONTA lf{};
  lf.lfHeight = -1000;
  lf.lfWeight = f.weight;
  lf.lfItalic = f.italic ? 1 : 0;
  lf.lfCharSet = f.charset;
  std::strncpy(lf.lfFaceName, f.face.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

float TTextDrawer::FaceWidth(wchar_t character) {
  SFace* f = face_;
  if (!f->direct_codes && !f->cid_glyphs && f->font->mapped_font != nullptr && !f->installed_read) {
    // A mapped face's glyph table, read once from the installed font: its advances by
    // character in the font's own units.
    f->installed_read = true;
    HFONT h = MeasureFont(*f);
    if (h != nullptr) {
      HGDIOBJ old = SelectObject(measure_dc_, h);
      const UINT size = GetOutlineTextMetricsA(measure_dc_, 0, nullptr);
      std::vector<char> buffer(size >= sizeof(OUTLINETEXTMETRICA) ? size : 0);
      auto* otm = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
      if (!buffer.empty() && GetOutlineTextMetricsA(measure_dc_, size, otm) == size &&
          otm->otmEMSquare != 0) {
        f->em = int32_t(otm->otmEMSquare);
        try {
          TOpenTypeBuilder reader(f->face);
          reader.InitForInstalled(measure_dc_);
          auto table = std::make_unique<TGlyphTable>();
          TCharInfoList list;
          reader.ReadInstalled(table.get(), &list);
          if (table->Count() != 0)
            f->installed = std::move(table);
        } catch (const TException&) {
          // A face whose tables cannot be read is measured instead.
        } catch (const std::exception&) {
        }
      }
      SelectObject(measure_dc_, old);
      DeleteObject(h);
    }
  }
  if (f->installed != nullptr) {
    if (const SCharInfo* glyph = f->installed->Find(int(character)))
      return float(glyph->W) * 1000.0f / float(f->em);
  }
  // Measured from the face at 1000 units to the em.
  HFONT h = MeasureFont(*f);
  INT w = 0;
  if (h != nullptr) {
    HGDIOBJ old = SelectObject(measure_dc_, h);
    if (!GetCharWidth32W(measure_dc_, UINT(character), UINT(character), &w))
      w = 0;
    SelectObject(measure_dc_, old);
    DeleteObject(h);
  }
  return float(w);
}

float TTextDrawer::CodeWidth(int code, wchar_t character) {
  const TFont* font = font_;
  if (!font->widths.empty()) {
    if (code >= font->first_char && code <= font->last_char)
      return float(font->widths.Get(code));
    if (font->descriptor != nullptr)
      return font->descriptor->missing_width;
  }
  if (code < 0 || code > 255 || face_->face.empty())
    return 0;
  if (face_->face_widths[code] < 0)
    face_->face_widths[code] = FaceWidth(character);
  return face_->face_widths[code];
}

HFONT TTextDrawer::SelectGdiFont(int32_t height, int32_t escapement) {
  TGraphicsState* gs = device_->state();
  SFontRec request = gs->font;
  // World-transform mode: one font per face (height 20 * kEmGrid, scaled by the transform); the
  // fallback mode asks for the height and escapement the text needs on the device.
  request.font = FaceKey(face_);
  request.size = height;
  request.width_scale = 0;
  request.escapement = escapement;
  TFontCache* cache = device_->font_cache();
  HDC dc = device_->dc();
  if (GdiObjectHolder* hit = cache->Find(request)) {
    SelectObject(dc, hit->record.hfont);
    device_->selected_font = hit->record;
    return hit->record.hfont;
  }
  LOGFONTA lf{};
  lf.lfHeight = -height;
  lf.lfEscapement = lf.lfOrientation = escapement;
  lf.lfWeight = face_->weight;
  lf.lfItalic = face_->italic ? 1 : 0;
  lf.lfCharSet = face_->charset;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strncpy(lf.lfFaceName, face_->face.c_str(), LF_FACESIZE - 1);
  HFONT h = CreateFontIndirectA(&lf);
  if (h == nullptr)
    RaisePDFError(40, "CreateFontIndirect");
  // A font about to be dropped may be the one selected: the stock font takes its place.
  if (cache->size() >= TFontCache::kMaxEntries)
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
  request.hfont = h;
  request.dc = dc;
  cache->Add(request);
  SelectObject(dc, h);
  device_->selected_font = request;
  return h;
}

bool TTextDrawer::SetTextTransform() {
  TGraphicsState* gs = device_->state();
  SMatrix scale;
  scale.m[0] = gs->text.font_size * gs->text.scaling / 100.0f;
  scale.m[3] = gs->text.font_size;
  scale.m[5] = gs->text.rise;
  const SMatrix m = SMatrix::Multiply(SMatrix::Multiply(scale, gs->text_matrix), gs->ctm);
  if (m.IsSingular())
    return false;
  if (!device_->world_mode()) {
    // The fallback mode draws in device logical units itself: the text origin and the em's
    // baseline and height vectors through the text matrix and the CTM's scale and
    // translation, in twentieths.
    const SMatrix t = SMatrix::Multiply(scale, gs->text_matrix);
    const float* c = gs->ctm.m;
    place_.x = 20.0 * (double(t.m[4]) * c[0] + c[4]);
    place_.y = 20.0 * (double(t.m[5]) * c[3] + c[5]);
    place_.bx = 20.0 * double(t.m[0]) * c[0];
    place_.by = 20.0 * double(t.m[1]) * c[3];
    const double hx = 20.0 * double(t.m[2]) * c[0], hy = 20.0 * double(t.m[3]) * c[3];
    place_.hx = hx;
    place_.hy = hy;
    place_.height = SaturateInt(std::sqrt(hx * hx + hy * hy) + 0.5);
    place_.escapement = SaturateInt(std::atan2(place_.by, place_.bx) * 1800.0 / 3.14159265358979);
    return place_.height > 0;
  }
  // Glyphs sit on the baseline (TA_BASELINE), so the origin needs no shift.
  const float k = 1.0f / kEmGrid;
  const XFORM x{m.m[0] * k, -m.m[1] * k, m.m[2] * k, -m.m[3] * k, 20.0f * m.m[4], -20.0f * m.m[5]};
  // Refused (a translation beyond the float range): the glyphs would land under the transform
  // last in force, so they are not drawn.
  return device_->SetWorldXform(x);
}

void TTextDrawer::OutGlyph(double em_offset, WCHAR character) {
  const WCHAR text[1] = {character};
  device_->CountPainting(glyph_pixels_);
  if (device_->world_mode()) {
    TextOutW(device_->dc(), SaturateInt(20.0 * kEmGrid * em_offset), 0, text, 1);
    return;
  }
  TextOutW(device_->dc(), SaturateInt(place_.x + em_offset * place_.bx),
           SaturateInt(place_.y + em_offset * place_.by), text, 1);
}

void TTextDrawer::OutGlyphAt(double x, double y, WCHAR character) {
  const WCHAR text[1] = {character};
  device_->CountPainting(glyph_pixels_);
  if (device_->world_mode()) {
    // The text transform takes 1/(20 * kEmGrid) of an em both ways.
    TextOutW(device_->dc(), SaturateInt(20.0 * kEmGrid * x), SaturateInt(20.0 * kEmGrid * y), text,
             1);
    return;
  }
  TextOutW(device_->dc(), SaturateInt(place_.x + x * place_.bx + y * place_.hx),
           SaturateInt(place_.y + x * place_.by + y * place_.hy), text, 1);
}

HFONT TTextDrawer::SelectTextFont() {
  return device_->world_mode() ? SelectGdiFont(20 * kEmGrid, 0)
                               : SelectGdiFont(place_.height, place_.escapement);
}

bool TTextDrawer::VerticalWriting() const {
  // The font in effect is the graphics state's (Q restores it), as for ShowText.
  const TGraphicsState* gs = device_->state();
  const auto* font = gs != nullptr ? dynamic_cast<const TFont*>(gs->font.font) : nullptr;
  return font != nullptr && font->composite != nullptr && font->composite->vertical;
}

void TTextDrawer::Prepare(SFace* face) {
  const TGraphicsState* gs = device_->state();
  face_ = face;
  font_ = face->font;
  composite_ = font_->composite.get();
  position_ = gs->pending_tj;
  spacing_ = 0;
  char_spacing_ = gs->text.char_spacing;
  word_spacing_ = gs->text.word_spacing;
  size_ = gs->text.font_size;
  refused_ = false;
}

bool TTextDrawer::ChooseMode() {
  if (font_->kind == kFontType3)
    mode_ = kType3;
  else if (composite_ != nullptr)
    mode_ = kCompositeCodes;
  else if (face_->direct_codes)
    mode_ = kDirectCodes;
  else
    mode_ = kByEncoding;
  return true;
}

bool TTextDrawer::BeginVisible() {
  TGraphicsState* gs = device_->state();
  const bool stroke_text = gs->text.render_mode == 1 || gs->text.render_mode == 5;
  const bool patterned = stroke_text ? gs->stroke_pattern : gs->fill_pattern;
  if (face_->face.empty() || gs->text.render_mode == 7 || patterned || !SetTextTransform())
    return false;
  HDC dc = device_->dc();
  SelectTextFont();
  // A glyph paints about its em square: the font's height in logical units, both ways.
  glyph_pixels_ = 0;
  double d[6];
  RECT clip{};
  if (gdi::GetDeviceTransform(dc, d) && gdi::GetDeviceClipBox(dc, &clip)) {
    const double em = device_->world_mode() ? 20.0 * kEmGrid : double(place_.height);
    const double area = std::fabs(d[0] * d[3] - d[1] * d[2]) * em * em;
    const double within = double(clip.right - clip.left) * double(clip.bottom - clip.top);
    glyph_pixels_ = area < within ? uint64_t(area) + 1 : uint64_t(std::max(within, 0.0));
  }
  SetTextColor(dc, stroke_text ? gs->stroke.gdi : gs->fill.gdi);
  SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
  SetBkMode(dc, TRANSPARENT);
  return true;
}

bool TTextDrawer::Draw(const uint8_t* bytes, size_t length, float extent[2]) {
  extent[0] = extent[1] = 0;
  if (!ChooseMode())
    return false;
  if (mode_ == kType3)
    DrawType3(bytes, length, extent);
  else if (mode_ == kByEncoding)
    DrawByEncoding(bytes, length, extent);
  else
    DrawByGlyphTable(bytes, length, extent);
  return true;
}

void TTextDrawer::ShowText(const uint8_t* bytes, size_t length, bool, float extent[2]) {
  if (device_->dc() == nullptr)
    RaisePDFError(39, "TOutputDev::ShowText");
  extent[0] = extent[1] = 0;
  TGraphicsState* gs = device_->state();
  const auto* font = dynamic_cast<const TFont*>(gs->font.font);
  if (gs->text.render_mode == 3 || font == nullptr)
    return;
  SFace* face = nullptr;
  for (const auto& f : faces_)
    if (f->font == font)
      face = f.get();
  if (face == nullptr)
    return;
  Prepare(face);
  Draw(bytes, length, extent);
  gs->AdvanceTextMatrix(extent[0], extent[1]);
  if (refused_)
    RaisePDFError(30, "SCharProc::Draw");
}

void TTextDrawer::DrawByEncoding(const uint8_t* bytes, size_t length, float extent[2]) {
  // Each byte's character is the Unicode value of the glyph name the encoding gives it (the
  // code itself without a name), shown in a standard font's substitute or a mapped face.
  visible_ = BeginVisible();
  for (size_t i = 0; i < length; ++i) {
    const int code = bytes[i];
    const char* glyph = font_->encoding.GetNameOrNull(code);
    int32_t unicode = glyph != nullptr ? GlyphNameToUnicode(glyph, std::strlen(glyph)) : -1;
    if (unicode <= 0 || unicode > 0xFFFF)
      unicode = code;
    const auto ch = static_cast<WCHAR>(unicode);
    if (visible_ && unicode != 32)
      OutGlyph(double(position_) + (size_ != 0 ? double(spacing_) / size_ : 0.0), ch);
    position_ += CodeWidth(code, ch) / 1000.0f;
    spacing_ += char_spacing_;
    if (code == 32)
      spacing_ += word_spacing_;
  }
  extent[0] = size_ * position_ + spacing_;
  extent[1] = 0;
}

WCHAR TTextDrawer::GlyphByCode(uint32_t code, int taken, bool valid, float* width) const {
  if (composite_ == nullptr) {
    // A rebuilt program maps the PDF codes themselves.
    *width = -1;  // the caller's CodeWidth
    return static_cast<WCHAR>(code);
  }
  const uint32_t cid = valid ? composite_->cmap->LookupCID(code, taken) : 0;
  // A width of 0 in W is the glyph's advance (a combining mark's), not a missing one.
  *width = float(composite_->code_widths.WidthOr(cid, composite_->dw));
  if (face_->cid_glyphs)
    return cid != 0 && cid < 0xFFFF ? static_cast<WCHAR>(cid) : 0;
  int32_t unicode = 0;
  if (face_->collection != nullptr && cid < face_->collection->size())
    unicode = (*face_->collection)[cid];
  if (unicode == 0 && face_->to_unicode != nullptr && code <= 0xFFFF)
    if (const SCharInfo* info = face_->to_unicode->glyphs().GetItemOrNull(int(code)))
      unicode = info->Unicode;
  return unicode > 32 && unicode <= 0xFFFF ? static_cast<WCHAR>(unicode) : 0;
}

void TTextDrawer::DrawByGlyphTable(const uint8_t* bytes, size_t length, float extent[2]) {
  // Codes reach the glyphs of the font's own program: one byte each for a simple font; for a
  // composite font as its encoding CMap's codespace splits them, each drawn by its CID (or by
  // its ToUnicode character in a mapped face). Without an encoding CMap, or a character to
  // draw, the text only advances.
  const TCMap* cmap = composite_ != nullptr ? composite_->cmap.get() : nullptr;
  const bool drawable =
      composite_ == nullptr ||
      (cmap != nullptr && (face_->cid_glyphs || face_->to_unicode || face_->collection));
  visible_ = drawable && BeginVisible();
  if (!face_->uncovered.empty() && !face_->warned && length != 0 && interpreter_ != nullptr) {
    // Text that cannot be drawn at all is said, not dropped in silence.
    face_->warned = true;
    interpreter_->NotePageDamage(
        "font '" + font_->name + "'",
        ("no installed font covers " + face_->uncovered + ": its text is not drawn").c_str());
  }
  const bool vertical = composite_ != nullptr && composite_->vertical;
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    bool valid = true;
    int taken = 1;
    if (composite_ == nullptr) {
      code = bytes[at];
    } else if (cmap != nullptr) {
      valid = false;
      taken = cmap->NextCode(bytes + at, length - at, &code, &valid);
    } else {
      valid = false;
      taken = length - at >= 2 ? 2 : 1;
      code = taken == 2 ? uint32_t(bytes[at] << 8 | bytes[at + 1]) : bytes[at];
    }
    if (taken <= 0)
      break;
    at += size_t(taken);
    float width = 0;
    const WCHAR ch = GlyphByCode(code, taken, valid, &width);
    if (width < 0)
      width = CodeWidth(int(code), ch);
    const double offset = double(position_) + (size_ != 0 ? double(spacing_) / size_ : 0.0);
    if (vertical) {
      // The glyph hangs from its vertical origin: by default half its width left of the
      // line and DW2's first value above the pen; W2 gives both, and the advance, by CID.
      const uint32_t cid = valid ? cmap->LookupCID(code, taken) : 0;
      SVerticalMetric m{composite_->vertical_advance, width / 2.0f, composite_->vertical_origin};
      if (const SVerticalMetric* own = composite_->vertical_metrics.Find(cid))
        m = *own;
      if (visible_ && ch != 0)
        OutGlyphAt(-double(m.vx) / 1000.0, offset - double(m.vy) / 1000.0, ch);
      position_ += m.w1y / 1000.0f;
    } else {
      // The space glyph of a rebuilt program is drawn too: it may hold ink under its code.
      if (visible_ && (ch != 0 || composite_ == nullptr))
        OutGlyph(offset, ch);
      position_ += width / 1000.0f;
    }
    spacing_ += char_spacing_;
    // Word spacing applies to the single-byte code 32 only.
    if (taken == 1 && code == 32)
      spacing_ += word_spacing_;
  }
  const float advance = size_ * position_ + spacing_;
  extent[0] = vertical ? 0 : advance;
  extent[1] = vertical ? advance : 0;
}

void TTextDrawer::DrawType3(const uint8_t* bytes, size_t length, float extent[2]) {
  // Each code's glyph procedure (the one the encoding names) runs under the glyph's place in
  // text space; the procedure applies the FontMatrix itself. Every code advances by its
  // Widths entry through the FontMatrix.
  const auto* font = static_cast<const TFont_Type3*>(font_);
  TGraphicsState* gs = device_->state();
  const float h = gs->text.scaling / 100.0f;
  const bool shown = gs->text.render_mode != 7 && interpreter_ != nullptr;
  TPageResources* resources =
      font->resources_page != nullptr ? font->resources_page->resources() : nullptr;
  float x = size_ * position_;  // unscaled text space units
  for (size_t i = 0; i < length; ++i) {
    const int code = bytes[i];
    SCharProc* procedure = shown ? font->FindCharProc(font->encoding.GetNameOrNull(code)) : nullptr;
    if (procedure != nullptr) {
      SMatrix place;
      place.m[0] = size_ * h;
      place.m[3] = size_;
      place.m[4] = x * h;
      place.m[5] = gs->text.rise;
      const SMatrix glyph = SMatrix::Multiply(SMatrix::Multiply(place, gs->text_matrix), gs->ctm);
      if (!interpreter_->RunCharProc(procedure, glyph, resources))
        refused_ = true;
    }
    float w = 0;
    if (code >= font->first_char && code <= font->last_char)
      w = float(font->widths.Get(code));
    x += w * font->font_matrix[0] * size_ + char_spacing_;
    if (code == 32)
      x += word_spacing_;
  }
  extent[0] = x;
  extent[1] = 0;
}

}  // namespace pdf
