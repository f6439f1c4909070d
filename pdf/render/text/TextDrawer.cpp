#include "pdf/render/text/TextDrawer.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "pdf/core/content/Page.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/content/ContentInterpreter.h"
#include "pdf/render/content/OutputDev.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/CodeWidths.h"
#include "pdf/render/fonts/EncodingTables.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMetrics.h"
#include "pdf/render/fonts/FontResources.h"
#include "pdf/render/text/FontCache.h"
#include "platform/gdi/Gdi.h"

namespace pdf {

namespace {

// World-transform mode places glyphs in whole logical units of the em: with 20 units an em each
// glyph could land up to 1/40 em off its place (0.8 pixel for 24-point text at 100 dpi), so the
// em is 20 * kEmGrid units and the transform scales back by kEmGrid.
constexpr int kEmGrid = 64;
// Type 3 glyphs drawing text with Type 3 fonts: beyond this depth a glyph draws nothing.
constexpr int kMaxType3Depth = 4;

std::string_view NameText(const SPDFObject* o) {
  if (o == nullptr || (o->type != kObjName && o->type != kObjKeyword && o->type != kObjString))
    return {};
  const auto* s = static_cast<const SStringObj*>(o);
  return std::string_view(reinterpret_cast<const char*>(s->data), s->length);
}

const SPDFObject* Entry(const SDictObj* dict, const char* key) {
  const std::string_view k(key);
  for (const SDictEntry* e : dict->entries)
    if (std::string_view(e->key, e->key_length) == k)
      return e->value;
  return nullptr;
}

// A copy of a dictionary whose referenced values are loaded (kept alive by the resources'
// list), nested dictionaries `depth` levels down as well: the font readers take values as
// they stand.
SDictObj* ResolvedCopy(const SDictObj* dict, TPageResources* res, int depth) {
  auto* copy = new SDictObj(-1, -1, nullptr);
  try {
    for (const SDictEntry* e : dict->entries) {
      SPDFObject* v = res != nullptr ? res->color_spaces()->Resolve(e->value) : e->value;
      if (v == nullptr)
        continue;
      if (depth > 0 && v->type == kObjDict) {
        v = ResolvedCopy(static_cast<const SDictObj*>(v), res, depth - 1);
      } else {
        v->AddRef();
      }
      copy->AddEntry(e->key, e->key_length, e->keyword_id, v);
    }
  } catch (...) {
    ReleaseObject(copy);
    throw;
  }
  return copy;
}

bool HasText(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

}  // namespace

struct TTextDrawer::SFaceKey : public TPDFBase {
  std::string face;
  LONG weight = FW_NORMAL;
  bool italic = false;
};

TPDFBase* TTextDrawer::FaceKey(const SDrawFont* font) {
  for (const auto& key : faces_)
    if (key->face == font->face && key->weight == font->weight && key->italic == font->italic)
      return key.get();
  auto key = std::make_unique<SFaceKey>();
  key->face = font->face;
  key->weight = font->weight;
  key->italic = font->italic;
  faces_.push_back(std::move(key));
  return faces_.back().get();
}

SDrawFont::SDrawFont() {
  for (int32_t& w : face_widths)
    w = -1;
}

SDrawFont::~SDrawFont() {
  for (TPage* p : procedures)
    delete p;
}

TTextDrawer::TTextDrawer(TOutputDev* device) : device_(device) {}

TTextDrawer::~TTextDrawer() {
  if (measure_dc_ != nullptr)
    DeleteDC(measure_dc_);
}

void TTextDrawer::Init() {
  fonts_.clear();
  names_.clear();
  current_ = nullptr;
  type3_depth_ = 0;
}

std::vector<std::string> TTextDrawer::Describe() const {
  return names_;
}

void TTextDrawer::MapFace(SDrawFont* f) const {
  // The installed faces of the 14 standard fonts stand in for every font whose program is
  // not loaded: by the standard font the name gives, else by the name's style and the
  // descriptor's serif and fixed-pitch flags.
  const TFont* font = f->font.get();
  const std::string& base = font->info.name;
  if (font->info.standard != nullptr) {
    f->face = font->info.standard->face_name;
    f->weight = font->info.standard->weight;
    f->italic = font->info.standard->italic;
    return;
  }
  const int32_t flags = font->descriptor != nullptr ? font->descriptor->flags : 0;
  auto any = [&base](std::initializer_list<const char*> parts) {
    for (const char* part : parts)
      if (HasText(base, part))
        return true;
    return false;
  };
  // Names first (TeX's fonts carry no serif flag), then the descriptor's flags.
  const bool symbol = any({"Symbol", "CMSY", "CMEX", "MSAM", "MSBM"});
  const bool fixed =
      any({"Courier", "Mono", "CMTT", "SFTT", "Typewriter", "Consol"}) || (flags & 1);
  const bool sans = any({"Sans", "CMSS", "SFSS", "Helvetica", "Arial", "Gothic", "Verdana"});
  const bool serif =
      !sans && (any({"Times", "Roman", "Serif", "Georgia", "CMR", "CMBX", "CMTI", "CMSL", "CMMI",
                     "CMCSC", "SFRM", "SFBX", "SFTI", "Mincho", "Garamond", "Palatino", "Book"}) ||
                (flags & 2));
  f->face = symbol  ? "Standard Symbols PS"
            : fixed ? "Nimbus Mono PS"
            : serif ? "Nimbus Roman"
                    : "Nimbus Sans";
  const bool bold = (font->style_flags & 1) || any({"CMBX", "SFBX", "Bold", "Black", "Heavy"});
  const bool italic =
      (font->style_flags & 2) || any({"CMTI", "CMSL", "CMMI", "SFTI", "SFSL", "Italic", "Oblique"});
  f->weight = bold ? FW_BOLD : FW_NORMAL;
  f->italic = italic;
}

bool TTextDrawer::UsePrivateFont(SDrawFont* f, const SFontEntry* entry, std::string* line) const {
  const auto* listed = dynamic_cast<const TFont*>(entry->font);
  if (listed == nullptr || listed->resource == nullptr || listed->resource->handle == nullptr)
    return false;
  const bool standard = listed->has_info && listed->info.standard != nullptr;
  LOGFONTA lf{};
  listed->FillLogFont(-20, &lf);
  if (lf.lfFaceName[0] == 0)
    return false;
  f->face = std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
  f->weight = lf.lfWeight != 0 ? lf.lfWeight : FW_NORMAL;
  f->italic = lf.lfItalic != 0;
  f->private_font = true;
  // A standard font's substitute has a Unicode cmap and is reached through the encoding;
  // a rebuilt embedded program maps the PDF codes themselves.
  f->direct_codes = !standard;
  *line += listed->FullName() + " loaded as " + f->face;
  return true;
}

SDrawFont* TTextDrawer::FontFor(const SFontEntry* entry) {
  for (const auto& f : fonts_)
    if (f->dict == entry->dict)
      return f.get();
  auto f = std::make_unique<SDrawFont>();
  f->dict = entry->dict;
  f->type =
      FLookForSubType(entry->dict, interpreter_ != nullptr ? interpreter_->document() : nullptr);
  f->font = std::make_unique<TFont>(f->type, entry->name, entry->name_length);
  TPageResources* res = interpreter_ != nullptr ? interpreter_->resources() : nullptr;
  std::string line = std::string(entry->name, entry->name_length) + ": ";
  if (f->type == 1 || f->type == 2 || f->type == 4) {
    const TFontEncoding standard = TFontEncoding::Builtin(kStandardEncoding, "TFont");
    SDictObj* dict = ResolvedCopy(entry->dict, res, 2);
    try {
      f->font->ReadSimple(dict, standard);
    } catch (const TException&) {
      // A font whose entries cannot be read draws by its name alone.
      f->font = std::make_unique<TFont>(f->type, entry->name, entry->name_length);
      f->font->encoding = standard;
      if (const SPDFObject* v = Entry(dict, "BaseFont"))
        f->font->info.Parse(NameText(v));
      line += "(unreadable entries) ";
    }
    ReleaseObject(dict);
    f->font->ComputeFlags();
    if (!UsePrivateFont(f.get(), entry, &line)) {
      MapFace(f.get());
      line += f->font->info.name + " mapped to " + f->face;
    }
  } else if (f->type == 3) {
    const TFontEncoding standard = TFontEncoding::Builtin(kStandardEncoding, "TFont");
    // Entries may be references (TeX's bitmap fonts give Widths and Encoding so).
    auto value = [&](const char* key) -> const SPDFObject* {
      SPDFObject* v = const_cast<SPDFObject*>(Entry(entry->dict, key));
      return v != nullptr && res != nullptr ? res->color_spaces()->Resolve(v) : v;
    };
    f->font->encoding = SetupFontEncoding(nullptr, standard, true, value("Encoding"));
    if (const SPDFObject* v = value("FirstChar"))
      f->font->first_char = GetNumberObj(v);
    if (const SPDFObject* v = value("LastChar"))
      f->font->last_char = GetNumberObj(v);
    if (const SPDFObject* v = value("Widths"))
      f->font->widths = BuildWidths(f->font->first_char, f->font->last_char, v);
    if (const SPDFObject* v = value("FontMatrix"))
      GetRealArrayChecked(f->font_matrix, 6, v, "TFont_Type3");
    // The procedures by code: each CharProcs stream read as content.
    SPDFObject* procs = const_cast<SPDFObject*>(Entry(entry->dict, "CharProcs"));
    if (procs != nullptr && res != nullptr)
      procs = res->color_spaces()->Resolve(procs);
    f->procedures.assign(256, nullptr);
    if (procs != nullptr && procs->type == kObjDict) {
      const auto* dict = static_cast<const SDictObj*>(procs);
      for (int code = 0; code < 256; ++code) {
        const char* glyph = f->font->encoding.GetNameOrNull(code);
        if (glyph == nullptr)
          continue;
        SPDFObject* value = const_cast<SPDFObject*>(Entry(dict, glyph));
        if (value != nullptr && res != nullptr)
          value = res->color_spaces()->Resolve(value);
        if (value == nullptr || value->type != kObjStream)
          continue;
        auto* node = new SPageTreeNode(-1, -1, nullptr);
        auto* page = new TPage(interpreter_->document(), node, -1);
        ReleaseObject(node);
        f->procedures[size_t(code)] = page;
        page->SetContents(value);
      }
    }
    line += "Type 3, procedures";
  } else {
    ReadComposite(f.get(), entry, res, &line);
  }
  names_.push_back(line);
  fonts_.push_back(std::move(f));
  return fonts_.back().get();
}

void TTextDrawer::ReadComposite(SDrawFont* f,
                                const SFontEntry* entry,
                                TPageResources* res,
                                std::string* line) {
  // A Type 0 font: codes become CIDs through its encoding CMap. The font list's object
  // draws them by CID when it registered the CID font's own program; otherwise the
  // characters the ToUnicode map gives are drawn in the installed face the descendant's
  // name maps to. Either way the text advances by the descendant's widths.
  SDictObj* dict = ResolvedCopy(f->dict, res, 1);
  std::string cmap_note;
  try {
    const SPDFObject* encoding = Entry(dict, "Encoding");
    try {
      if (encoding != nullptr && encoding->type == kObjStream) {
        const auto* stream = static_cast<const SStreamObj*>(encoding);
        auto map = std::make_shared<TCMap>();
        map->Parse(stream->data, stream->data != nullptr ? stream->data_length : 0,
                   &FindPredefinedCMap);
        // A base named in the stream's dictionary (a base given as a stream is not read).
        if (const std::string_view base = NameText(Entry(stream, "UseCMap")); !base.empty())
          map->SetBase(FindPredefinedCMap(std::string(base), 1));
        if (const SPDFObject* wmode = Entry(stream, "WMode"); wmode != nullptr)
          map->set_wmode(GetNumberObj(wmode));
        f->cmap = std::move(map);
      } else {
        f->cmap = FindPredefinedCMap(std::string(NameText(encoding)));
      }
    } catch (const TException& e) {
      // An encoding that cannot be read leaves the text unshown; the page goes on.
      cmap_note = " (encoding CMap unavailable, error " + std::to_string(e.code()) + ")";
    }
    f->vertical = f->cmap != nullptr && f->cmap->wmode() == 1;
    const SPDFObject* to_unicode = Entry(dict, "ToUnicode");
    if (to_unicode != nullptr && to_unicode->type == kObjStream) {
      const auto* stream = static_cast<const SStreamObj*>(to_unicode);
      auto map = std::make_unique<TCMap>();
      try {
        map->Parse(stream->data, stream->data_length);
      } catch (const TException&) {
        // The mappings read before a broken entry stay.
      }
      f->font->to_unicode = std::move(map);
    }
    const SPDFObject* kids = Entry(dict, "DescendantFonts");
    const SPDFObject* kid = nullptr;
    if (kids != nullptr && kids->type == kObjArray &&
        static_cast<const SArrayObj*>(kids)->Count() != 0)
      kid = res != nullptr
                ? res->color_spaces()->Resolve(static_cast<const SArrayObj*>(kids)->Item(0))
                : nullptr;
    std::string base;
    if (kid != nullptr && kid->type == kObjDict) {
      SDictObj* descendant = ResolvedCopy(static_cast<const SDictObj*>(kid), res, 2);
      try {
        base = std::string(NameText(Entry(descendant, "BaseFont")));
        if (const SPDFObject* dw = Entry(descendant, "DW"))
          f->default_width = GetNumberObj(dw);
        const SPDFObject* w = Entry(descendant, "W");
        if (w != nullptr && w->type == kObjArray) {
          SCodeWidths widths;
          widths.ReadW(static_cast<const SArrayObj*>(w));
          f->cid_widths = widths.widths();
        }
        const SPDFObject* dw2 = Entry(descendant, "DW2");
        if (dw2 != nullptr && dw2->type == kObjArray &&
            static_cast<const SArrayObj*>(dw2)->Count() == 2) {
          const auto* a = static_cast<const SArrayObj*>(dw2);
          f->vertical_origin = GetRealObj(a->Item(0));
          f->vertical_advance = GetRealObj(a->Item(1));
        }
        const SPDFObject* w2 = Entry(descendant, "W2");
        if (w2 != nullptr && w2->type == kObjArray)
          f->vertical_metrics.ReadW2(static_cast<const SArrayObj*>(w2));
        if (const SPDFObject* d = Entry(descendant, "FontDescriptor")) {
          // Only its flags serve the face mapping: an unreadable descriptor leaves none.
          auto descriptor = std::make_unique<TFontDescriptor>();
          try {
            ReadFontDescriptor(d, descriptor.get());
            f->font->descriptor = std::move(descriptor);
          } catch (const TException&) {
          }
        }
      } catch (...) {
        ReleaseObject(descendant);
        throw;
      }
      ReleaseObject(descendant);
    }
    f->font->info.Parse(base);
    f->font->style_flags = ((f->font->info.flags & TFontInfo::kBold) ? 1 : 0) |
                           ((f->font->info.flags & TFontInfo::kItalic) ? 2 : 0);
  } catch (const TException&) {
    f->cmap = nullptr;
  }
  ReleaseObject(dict);
  const auto* listed = dynamic_cast<const TFont*>(entry->font);
  if (f->cmap != nullptr && listed != nullptr && listed->resource != nullptr &&
      listed->resource->cid_keyed != 0 && UsePrivateFont(f, entry, line)) {
    f->cid_glyphs = true;
    *line += " by CID";
  } else {
    MapFace(f);
    *line += f->font->info.name;
    *line += f->cmap != nullptr && f->font->to_unicode != nullptr
                 ? " composite mapped to " + f->face
                 : " composite, not drawn";
  }
  *line += cmap_note;
}

void TTextDrawer::SelectFont(TPageResources* resources,
                             const char* name,
                             size_t length,
                             float size) {
  const SFontEntry* entry = resources != nullptr ? resources->FindFont(name, length) : nullptr;
  if (entry == nullptr)
    RaisePDFError(31, "TInterpreter::Tf");
  SDrawFont* f = FontFor(entry);
  device_->state()->SetFont(f->font.get(), f->type, size);
}

float TTextDrawer::CodeWidth(SDrawFont* f, int code, wchar_t character) {
  const TFont* font = f->font.get();
  if (!font->widths.empty()) {
    if (code >= font->first_char && code <= font->last_char)
      return float(font->widths.Get(code));
    if (font->descriptor != nullptr)
      return font->descriptor->missing_width;
  }
  if (code < 0 || code > 255)
    return 0;
  if (f->face_widths[code] < 0) {
    // Measured once from the face at 1000 units to the em.
    if (measure_dc_ == nullptr)
      measure_dc_ = CreateCompatibleDC(nullptr);
    LOGFONTA lf{};
    lf.lfHeight = -1000;
    lf.lfWeight = f->weight;
    lf.lfItalic = f->italic ? 1 : 0;
    std::strncpy(lf.lfFaceName, f->face.c_str(), LF_FACESIZE - 1);
    HFONT h = CreateFontIndirectA(&lf);
    INT w = 0;
    if (h != nullptr) {
      HGDIOBJ old = SelectObject(measure_dc_, h);
      if (!GetCharWidth32W(measure_dc_, UINT(character), UINT(character), &w))
        w = 0;
      SelectObject(measure_dc_, old);
      DeleteObject(h);
    }
    f->face_widths[code] = w;
  }
  return float(f->face_widths[code]);
}

HFONT TTextDrawer::SelectGdiFont(SDrawFont* f, int32_t height, int32_t escapement) {
  TGraphicsState* gs = device_->state();
  SFontRec request = gs->font;
  // World-transform mode: one font per face (height 20 * kEmGrid, scaled by the transform); the
  // fallback mode asks for the height and escapement the text needs on the device.
  request.font = FaceKey(f);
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
  lf.lfWeight = f->weight;
  lf.lfItalic = f->italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strncpy(lf.lfFaceName, f->face.c_str(), LF_FACESIZE - 1);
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
  device_->SetWorldXform(x);
  return true;
}

void TTextDrawer::OutGlyph(double em_offset, WCHAR character) {
  const WCHAR text[1] = {character};
  if (device_->world_mode()) {
    TextOutW(device_->dc(), SaturateInt(20.0 * kEmGrid * em_offset), 0, text, 1);
    return;
  }
  TextOutW(device_->dc(), SaturateInt(place_.x + em_offset * place_.bx),
           SaturateInt(place_.y + em_offset * place_.by), text, 1);
}

void TTextDrawer::OutGlyphAt(double x, double y, WCHAR character) {
  const WCHAR text[1] = {character};
  if (device_->world_mode()) {
    // The text transform takes 1/(20 * kEmGrid) of an em both ways.
    TextOutW(device_->dc(), SaturateInt(20.0 * kEmGrid * x), SaturateInt(20.0 * kEmGrid * y), text,
             1);
    return;
  }
  TextOutW(device_->dc(), SaturateInt(place_.x + x * place_.bx + y * place_.hx),
           SaturateInt(place_.y + x * place_.by + y * place_.hy), text, 1);
}

HFONT TTextDrawer::SelectTextFont(SDrawFont* f) {
  return device_->world_mode() ? SelectGdiFont(f, 20 * kEmGrid, 0)
                               : SelectGdiFont(f, place_.height, place_.escapement);
}

bool TTextDrawer::VerticalWriting() const {
  // The font in effect is the graphics state's (Q restores it), as for ShowText.
  const TGraphicsState* gs = device_->state();
  if (gs == nullptr || gs->font.font == nullptr)
    return false;
  for (const auto& f : fonts_)
    if (f->font.get() == gs->font.font)
      return f->vertical;
  return false;
}

void TTextDrawer::ShowText(const uint8_t* bytes, size_t length, bool, float extent[2]) {
  if (device_->dc() == nullptr)
    RaisePDFError(39, "TOutputDev::ShowText");
  extent[0] = extent[1] = 0;
  TGraphicsState* gs = device_->state();
  if (gs->text.render_mode == 3 || gs->font.font == nullptr)
    return;
  SDrawFont* f = nullptr;
  for (const auto& candidate : fonts_)
    if (candidate->font.get() == gs->font.font)
      f = candidate.get();
  if (f == nullptr)
    return;
  if (f->type == 3)
    DrawType3(f, bytes, length, extent);
  else if (f->type == 0)
    DrawComposite(f, bytes, length, extent);
  else
    DrawSimple(f, bytes, length, extent);
  gs->AdvanceTextMatrix(extent[0], extent[1]);
}

void TTextDrawer::DrawSimple(SDrawFont* f, const uint8_t* bytes, size_t length, float extent[2]) {
  TGraphicsState* gs = device_->state();
  HDC dc = device_->dc();
  const float size = gs->text.font_size;
  const bool stroke_text = gs->text.render_mode == 1 || gs->text.render_mode == 5;
  const bool patterned = stroke_text ? gs->stroke_pattern : gs->fill_pattern;
  const bool visible = gs->text.render_mode != 7 && !patterned && SetTextTransform();
  if (visible) {
    SelectTextFont(f);
    SetTextColor(dc, stroke_text ? gs->stroke.gdi : gs->fill.gdi);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    SetBkMode(dc, TRANSPARENT);
  }
  float position = gs->pending_tj;  // in ems
  float spacing = 0;                // unscaled text space units
  for (size_t i = 0; i < length; ++i) {
    const int code = bytes[i];
    const char* glyph = f->font->encoding.GetNameOrNull(code);
    int32_t unicode = glyph != nullptr ? GlyphNameToUnicode(glyph, std::strlen(glyph)) : -1;
    if (unicode <= 0 || unicode > 0xFFFF)
      unicode = code;
    // The space glyph of a rebuilt program is drawn too: it may hold ink under its code.
    const bool skip = f->direct_codes ? false : unicode == 32;
    if (f->direct_codes)
      unicode = code;
    const wchar_t ch = static_cast<wchar_t>(unicode);
    if (visible && !skip)
      OutGlyph(double(position) + (size != 0 ? double(spacing) / size : 0.0),
               static_cast<WCHAR>(ch));
    position += CodeWidth(f, code, ch) / 1000.0f;
    spacing += gs->text.char_spacing;
    if (code == 32)
      spacing += gs->text.word_spacing;
  }
  extent[0] = size * position + spacing;
  extent[1] = 0;
}

void TTextDrawer::DrawComposite(SDrawFont* f,
                                const uint8_t* bytes,
                                size_t length,
                                float extent[2]) {
  // Codes split by the encoding CMap's codespace, each drawn by its CID in the font's own
  // program, or by its ToUnicode character in a mapped face. Without an encoding, or a
  // character to draw, the text only advances.
  TGraphicsState* gs = device_->state();
  HDC dc = device_->dc();
  const float size = gs->text.font_size;
  const TCMap* map = f->font->to_unicode.get();
  const TCMap* cmap = f->cmap.get();
  const bool drawable = cmap != nullptr && (f->cid_glyphs || map != nullptr);
  const bool stroke_text = gs->text.render_mode == 1 || gs->text.render_mode == 5;
  const bool patterned = stroke_text ? gs->stroke_pattern : gs->fill_pattern;
  const bool visible = drawable && gs->text.render_mode != 7 && !patterned && SetTextTransform();
  if (visible) {
    SelectTextFont(f);
    SetTextColor(dc, stroke_text ? gs->stroke.gdi : gs->fill.gdi);
    SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
    SetBkMode(dc, TRANSPARENT);
  }
  float position = gs->pending_tj;  // ems along the writing direction
  float spacing = 0;                // unscaled text space units
  for (size_t at = 0; at < length;) {
    uint32_t code = 0;
    bool valid = false;
    int taken = 0;
    if (cmap != nullptr) {
      taken = cmap->NextCode(bytes + at, length - at, &code, &valid);
    } else {
      taken = length - at >= 2 ? 2 : 1;
      code = taken == 2 ? uint32_t(bytes[at] << 8 | bytes[at + 1]) : bytes[at];
    }
    if (taken <= 0)
      break;
    at += size_t(taken);
    const uint32_t cid = valid ? cmap->LookupCID(code, taken) : 0;
    int32_t unicode = 0;
    if (map != nullptr && code <= 0xFFFF)
      if (const SCharInfo* info = map->glyphs().GetItemOrNull(int(code)))
        unicode = info->Unicode;
    WCHAR ch = 0;
    if (f->cid_glyphs)
      ch = cid != 0 && cid < 0xFFFF ? static_cast<WCHAR>(cid) : 0;
    else if (unicode > 32 && unicode <= 0xFFFF)
      ch = static_cast<WCHAR>(unicode);
    int32_t width = f->default_width;
    if (cid < f->cid_widths.size() && f->cid_widths[cid] != 0)
      width = f->cid_widths[cid];
    const double offset = double(position) + (size != 0 ? double(spacing) / size : 0.0);
    if (f->vertical) {
      // The glyph hangs from its vertical origin: by default half its width left of the
      // line and DW2's first value above the pen; W2 gives both, and the advance, by CID.
      SVerticalMetric m{f->vertical_advance, float(width) / 2.0f, f->vertical_origin};
      if (const SVerticalMetric* own = f->vertical_metrics.Find(cid))
        m = *own;
      if (visible && ch != 0)
        OutGlyphAt(-double(m.vx) / 1000.0, offset - double(m.vy) / 1000.0, ch);
      position += m.w1y / 1000.0f;
    } else {
      if (visible && ch != 0)
        OutGlyph(offset, ch);
      position += float(width) / 1000.0f;
    }
    spacing += gs->text.char_spacing;
    // Word spacing applies to the single-byte code 32 only.
    if (taken == 1 && code == 32)
      spacing += gs->text.word_spacing;
  }
  const float advance = size * position + spacing;
  extent[0] = f->vertical ? 0 : advance;
  extent[1] = f->vertical ? advance : 0;
}

void TTextDrawer::DrawType3(SDrawFont* f, const uint8_t* bytes, size_t length, float extent[2]) {
  TGraphicsState* gs = device_->state();
  const float size = gs->text.font_size;
  const float h = gs->text.scaling / 100.0f;
  float x = size * gs->pending_tj;  // unscaled text space units
  for (size_t i = 0; i < length; ++i) {
    const int code = bytes[i];
    TPage* procedure = f->procedures.empty() ? nullptr : f->procedures[size_t(code)];
    if (procedure != nullptr && interpreter_ != nullptr && type3_depth_ < kMaxType3Depth &&
        gs->text.render_mode != 7) {
      // FontMatrix × text state × text matrix × CTM, the glyph placed at its offset.
      SMatrix fm;
      std::memcpy(fm.m, f->font_matrix, sizeof(fm.m));
      SMatrix place;
      place.m[0] = size * h;
      place.m[3] = size;
      place.m[4] = x * h;
      place.m[5] = gs->text.rise;
      const SMatrix glyph = SMatrix::Multiply(
          SMatrix::Multiply(SMatrix::Multiply(fm, place), gs->text_matrix), gs->ctm);
      ++type3_depth_;
      try {
        interpreter_->RunGlyph(procedure, glyph);
      } catch (...) {
        --type3_depth_;
        throw;
      }
      --type3_depth_;
    }
    // The advance: the glyph's width through the FontMatrix.
    float w = 0;
    if (code >= f->font->first_char && code <= f->font->last_char)
      w = float(f->font->widths.Get(code));
    x += w * f->font_matrix[0] * size + gs->text.char_spacing;
    if (code == 32)
      x += gs->text.word_spacing;
  }
  extent[0] = x;
  extent[1] = 0;
}

}  // namespace pdf
