// The thread's table of system faces and the three mapping stages.
#include "pdf/render/fonts/FontMapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CollectionFonts.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"

namespace pdf {
namespace {

// Letter frequencies of English text for codes 32..126 (they sum to 99.89).
const float kWidthWeights[95] = {
    23,   0.01, 0.09, 0.03, 0,    0.01, 0.03, 0.25, 0.25, 0.24, 0.2,  0.1,  0.78, 0.67, 1.3,  0.13,
    0.5,  0.56, 0.25, 0.21, 0.19, 0.13, 0.16, 0.07, 0.18, 0.07, 0.39, 0.27, 0.03, 0.02, 0.05, 0.04,
    0,    0.34, 0.15, 0.37, 0.26, 0.32, 0.13, 0.17, 0.14, 0.41, 0.01, 0.03, 0.26, 0.19, 0.17, 0.28,
    0.28, 0.01, 0.18, 0.37, 0.38, 0.08, 0.11, 0.13, 0.17, 0.1,  0.04, 0.07, 0.02, 0.03, 0,    0.01,
    0.01, 4.7,  0.96, 2.3,  2.4,  8.1,  1.5,  1.4,  2.7,  4.6,  0.1,  0.36, 2.9,  1.7,  4.5,  4.9,
    1.7,  0.07, 4.1,  4.1,  6.4,  1.6,  0.62, 0.95, 0.56, 1.1,  0.1,  0.02, 0,    0,    0.02};

// The faces are measured at an em of 400 twips.
constexpr int32_t kMeasureEm = 400;

const char* const kFallbacks[] = {"Courier New", "Lucida Console", "Arial", "Symbol"};

int32_t RoundHalfUp(float v) {
  return static_cast<int32_t>(std::floor(v + 0.5f));
}

// Character sets of the Far East, Vietnamese and Thai: faces whose set is one of them are
// not mapped to.
bool UnusableCharset(int32_t set) {
  switch (set) {
    case 128:
    case 129:
    case 130:
    case 134:
    case 136:
    case 163:
    case 222:
      return true;
    default:
      return false;
  }
}

// The character sets of the CJK collections' faces: Shift-JIS, Hangul, GB2312 and Big5.
bool IsCJKCharset(int32_t set) {
  return set == 128 || set == 129 || set == 134 || set == 136;
}

// The flags of a measured face: style bits, the family class and the class rules.
int32_t ClassifyFace(const TEXTMETRICA& tm, const PANOSE& panose, int32_t charset) {
  int32_t flags = 0;
  if (tm.tmWeight >= 700 || panose.bWeight >= 8)
    flags |= kMapBold;
  if (tm.tmItalic != 0 || panose.bLetterform >= 9)
    flags |= kMapItalic;
  if (tm.tmUnderlined != 0)
    flags |= kMapUnderline;
  if (tm.tmStruckOut != 0)
    flags |= kMapStrikeout;
  if (tm.tmPitchAndFamily & TMPF_DEVICE)
    flags |= kMapDevice;
  const int family = tm.tmPitchAndFamily & 0xF0;
  if (family == FF_ROMAN)
    flags |= kMapSerif | kMapNonsymbolic;
  else if (family == FF_SWISS)
    flags |= kMapSans | kMapNonsymbolic;
  const int type = panose.bFamilyType;
  if (type == 2)
    flags |= kMapNonsymbolic;
  else if (type == 3 || family == FF_SCRIPT)
    flags |= kMapScript;
  else if (type == 4 || family == FF_DECORATIVE)
    flags |= kMapDecorative;
  else if (type == 5 || charset == SYMBOL_CHARSET)
    flags |= kMapSymbolic;
  else if (type == 0 && family == FF_DONTCARE) {
    flags |= kMapSerif | kMapSans | kMapNonsymbolic | kMapDecorative;
    if ((tm.tmPitchAndFamily & 1) == 0)
      flags |= kMapFixedPitch;
  }
  if (panose.bProportion == 9)
    flags |= kMapFixedPitch;
  return flags;
}

std::string MetricText(const std::vector<char>& buffer, LPSTR offset) {
  const size_t at = reinterpret_cast<uintptr_t>(offset);
  if (at == 0 || at >= buffer.size())
    return {};
  return std::string(buffer.data() + at, strnlen(buffer.data() + at, buffer.size() - at));
}

// Measures the font selected into the DC.
std::unique_ptr<TMappedFont> Measure(HDC dc, const std::vector<int32_t>& charsets, bool widths) {
  auto f = std::make_unique<TMappedFont>();
  f->charsets = charsets;
  f->charset = charsets.empty() ? 0 : charsets.front();
  const UINT size = GetOutlineTextMetricsA(dc, 0, nullptr);
  if (size < sizeof(OUTLINETEXTMETRICA))
    return f;
  std::vector<char> buffer(size);
  auto* otm = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
  if (GetOutlineTextMetricsA(dc, size, otm) != size)
    return f;
  f->has_metrics = true;
  const TEXTMETRICA& tm = otm->otmTextMetrics;
  f->pitch_and_family = tm.tmPitchAndFamily;
  f->family_name = MetricText(buffer, otm->otmpFamilyName);
  f->face_name = MetricText(buffer, otm->otmpFaceName);
  f->style_name = MetricText(buffer, otm->otmpStyleName);
  f->full_name = MetricText(buffer, otm->otmpFullName);
  f->cap_height = static_cast<int32_t>(otm->otmsCapEmHeight);
  f->x_height = static_cast<int32_t>(otm->otmsXHeight);
  f->italic_angle = otm->otmItalicAngle;
  f->weight = tm.tmWeight;
  f->ascent = tm.tmAscent;
  f->descent = tm.tmDescent;
  f->avg_wtm = tm.tmAveCharWidth;
  f->h_ratio = tm.tmAscent != 0 ? static_cast<float>(tm.tmDescent) / tm.tmAscent : 0.f;
  std::memcpy(f->panose, &otm->otmPanoseNumber, sizeof(f->panose));
  f->flags = ClassifyFace(tm, otm->otmPanoseNumber, f->charset);
  if (widths) {
    // The advances of codes 32..126 in logical units: one call gives what 95 single-character
    // extents would, at a 95th of the cost.
    INT advance[95] = {};
    if (!GetCharWidth32W(dc, 32, 126, advance)) {
      for (int c = 32; c <= 126; ++c) {
        const char text = static_cast<char>(c);
        SIZE s{};
        GetTextExtentPoint32A(dc, &text, 1, &s);
        advance[c - 32] = s.cx;
      }
    }
    float sum = 0, weights = 0;
    for (int i = 0; i < 95; ++i) {
      sum += static_cast<float>(advance[i]) * kWidthWeights[i];
      weights += kWidthWeights[i];
    }
    f->avg_w = RoundHalfUp(sum / weights);
  }
  return f;
}

void SetFaceName(LOGFONTA* lf, const std::string& name) {
  std::memset(lf->lfFaceName, 0, sizeof(lf->lfFaceName));
  std::memcpy(lf->lfFaceName, name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1));
}

bool Before(const TMappedFont& a, const TMappedFont& b) {
  if (a.face_name != b.face_name)
    return a.face_name < b.face_name;
  return (a.flags & kMapBold) < (b.flags & kMapBold);
}

struct EnumState {
  HDC dc;
  std::vector<std::unique_ptr<TMappedFont>>* work;
  // The families of the Far East sets, kept apart for CID fonts mapped by collection.
  std::vector<std::unique_ptr<TMappedFont>>* far_east;
};

int EnumFontsProc(const LOGFONTA* lf, const TEXTMETRICA*, DWORD, LPARAM param) {
  auto* state = reinterpret_cast<EnumState*>(param);
  HFONT font = CreateFontIndirectA(lf);
  HGDIOBJ old = SelectObject(state->dc, font);
  TEXTMETRICA tm{};
  GetTextMetricsA(state->dc, &tm);
  std::unique_ptr<TMappedFont> f = Measure(state->dc, {tm.tmCharSet}, false);
  SelectObject(state->dc, old);
  DeleteObject(font);
  // The entry's name is the family it was enumerated under.
  const std::string family(lf->lfFaceName, strnlen(lf->lfFaceName, LF_FACESIZE));
  if (!f->has_metrics || family.empty() || family[0] == '@')
    return 1;
  if (UnusableCharset(f->charset)) {
    f->family_name = family;
    state->far_east->push_back(std::move(f));
    return 1;
  }
  for (auto& e : *state->work) {
    if (e->family_name == family) {
      if (!e->Supports(f->charset))
        e->charsets.push_back(f->charset);
      return 1;
    }
  }
  f->family_name = family;
  state->work->push_back(std::move(f));
  return 1;
}

// Sorts candidates against the model: by width or by descent ratio first.
struct ModelOrder {
  const TMappedFont* model;
  bool ratio_first;
  int Compare(const TMappedFont& a, const TMappedFont& b) const {
    auto floats = [](float x, float y) {
      return std::fabs(x - y) <= 0.001f ? 0 : (x < y ? -1 : 1);
    };
    auto ints = [](int32_t x, int32_t y) { return x == y ? 0 : (x < y ? -1 : 1); };
    const int32_t wa = std::abs(a.avg_w - model->avg_w), wb = std::abs(b.avg_w - model->avg_w);
    if (ratio_first) {
      const int c =
          floats(std::fabs(a.h_ratio - model->h_ratio), std::fabs(b.h_ratio - model->h_ratio));
      return c != 0 ? c : ints(wa, wb);
    }
    const int c = ints(wa, wb);
    return c != 0 ? c : floats(std::fabs(a.h_ratio), std::fabs(b.h_ratio));
  }
};

bool Matches(TMappedFont& e, const TMappedFont& model) {
  if (e.flags & kMapDevice)
    return false;
  if (!e.Supports(model.charset))
    return false;
  e.charset = model.charset;
  int32_t mask = ~0;
  if (model.flags & kMapItalic)
    mask &= ~kMapItalic;
  if ((model.flags & (kMapFixedPitch | kMapScript | kMapDecorative | kMapSymbolic)) ||
      (model.flags & (kMapSerif | kMapSans)) == (kMapSerif | kMapSans))
    mask &= ~(kMapSerif | kMapSans);
  return (e.flags & mask) == (model.flags & mask & 0xFFF);
}

void ReleaseMapper(void* object) {
  delete static_cast<TFontMapper*>(object);
}

}  // namespace

bool TMappedFont::Supports(int32_t set) const {
  return std::find(charsets.begin(), charsets.end(), set) != charsets.end();
}

void TMappedFont::FillLogFont(int32_t height, int32_t width, LOGFONTA* lf, int32_t requested) {
  std::memset(lf, 0, sizeof(*lf));
  lf->lfHeight = height;
  lf->lfWidth = width;
  lf->lfCharSet = static_cast<BYTE>(charset);
  SetFaceName(lf, family_name);
  // The face's own style decides what Windows must add.
  HDC dc = GetDC(nullptr);
  HFONT font = CreateFontIndirectA(lf);
  HGDIOBJ old = SelectObject(dc, font);
  std::unique_ptr<TMappedFont> own = Measure(dc, {0}, false);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  const bool own_bold = (own->flags & kMapBold) != 0;
  const bool own_italic = (own->flags & kMapItalic) != 0;
  flags = (flags & ~(kMapBold | kMapItalic)) | (own_bold ? 0 : (requested & kMapBold)) |
          (own_italic ? 0 : (requested & kMapItalic));
  lf->lfWeight = (flags & kMapBold) ? FW_BOLD : FW_NORMAL;
  lf->lfItalic = (flags & kMapItalic) ? 1 : 0;
}

TFontMapper::TFontMapper() {
  HDC dc = GetDC(nullptr);
  dc_ = dc;
  SetMapMode(dc, MM_TWIPS);
  std::vector<std::unique_ptr<TMappedFont>> work, far_east;
  LOGFONTA filter{};
  filter.lfCharSet = DEFAULT_CHARSET;
  filter.lfHeight = -kMeasureEm;
  EnumState state{dc, &work, &far_east};
  EnumFontFamiliesExA(dc, &filter, &EnumFontsProc, reinterpret_cast<LPARAM>(&state), 0);
  // A family of a CJK set is kept for those sets alone: its Latin glyphs are not the face a
  // Latin font is mapped to.
  for (const auto& f : far_east) {
    if (!IsCJKCharset(f->charset))
      continue;
    far_east_.push_back({f->family_name, f->charset, f->pitch_and_family});
    work.erase(std::remove_if(work.begin(), work.end(),
                              [&](const auto& w) { return w->family_name == f->family_name; }),
               work.end());
  }
  // By name, so that the choice does not hang on the order the system lists its fonts in.
  std::sort(far_east_.begin(), far_east_.end(),
            [](const SFarEastFace& a, const SFarEastFace& b) { return a.family < b.family; });
  // Every family in four styles; a style the family lacks measures like the face Windows
  // picks, and an equal entry (same face and bold bit) is kept once.
  for (auto& w : work) {
    static const struct {
      LONG weight;
      BYTE italic;
    } kStyles[] = {{FW_NORMAL, 0}, {FW_NORMAL, 1}, {FW_BOLD, 0}, {FW_BOLD, 1}};
    for (const auto& style : kStyles) {
      LOGFONTA lf{};
      lf.lfHeight = -kMeasureEm;
      lf.lfCharSet = DEFAULT_CHARSET;
      lf.lfWeight = style.weight;
      lf.lfItalic = style.italic;
      SetFaceName(&lf, w->family_name);
      HFONT font = CreateFontIndirectA(&lf);
      HGDIOBJ old = SelectObject(dc, font);
      std::unique_ptr<TMappedFont> f = Measure(dc, w->charsets, true);
      SelectObject(dc, old);
      DeleteObject(font);
      if (!f->has_metrics)
        continue;
      auto at = std::lower_bound(map_.begin(), map_.end(), f,
                                 [](const auto& a, const auto& b) { return Before(*a, *b); });
      if (at != map_.end() && !Before(*f, **at))
        continue;
      map_.insert(at, std::move(f));
    }
  }
}

TFontMapper::~TFontMapper() {
  if (dc_ != nullptr)
    ReleaseDC(nullptr, static_cast<HDC>(dc_));
}

const TMappedFont* TFontMapper::FindFace(const std::string& name, int32_t charset) {
  const std::string face = gdi::SubstituteFaceName(name);
  auto at = std::lower_bound(map_.begin(), map_.end(), face,
                             [](const auto& a, const std::string& n) { return a->face_name < n; });
  if (at == map_.end() || (*at)->face_name != face || !(*at)->Supports(charset))
    return nullptr;
  (*at)->charset = charset;
  return at->get();
}

const TMappedFont* TFontMapper::FindByName(const std::string& name, int32_t charset) {
  const SAliasGroup* group = FindAliasGroup(name);
  if (group != nullptr && group->flags == 1)
    charset = SYMBOL_CHARSET;
  else if (group != nullptr && group->flags == 2)
    charset = EASTEUROPE_CHARSET;
  if (const TMappedFont* f = FindFace(name, charset))
    return f;
  for (int32_t i = 0; group != nullptr && i < group->count; ++i) {
    if (const TMappedFont* f = FindFace(group->names[i], charset))
      return f;
  }
  return nullptr;
}

const TMappedFont* TFontMapper::SelectByMetrics(int32_t flags,
                                                int32_t ascent,
                                                int32_t descent,
                                                int32_t width,
                                                int32_t charset) {
  if (ascent == 0 && width == 0)
    return nullptr;
  TMappedFont model;
  model.flags = flags;
  model.ascent = ascent;
  model.descent = descent;
  model.avg_w = width;
  model.h_ratio = ascent != 0 ? static_cast<float>(descent) / ascent : 0.f;
  model.charset = charset;
  const ModelOrder order{&model, (flags & kMapRatioFirst) != 0 && ascent != 0};
  std::vector<TMappedFont*> candidates;
  for (auto& e : map_) {
    if (!Matches(*e, model))
      continue;
    // Sorted by the model, then by name; an equal candidate is not added twice.
    auto at = std::lower_bound(candidates.begin(), candidates.end(), e.get(),
                               [&](const TMappedFont* a, const TMappedFont* b) {
                                 const int c = order.Compare(*a, *b);
                                 return c != 0 ? c < 0 : a->face_name < b->face_name;
                               });
    if (at != candidates.end() && order.Compare(**at, *e) == 0 && (*at)->face_name == e->face_name)
      continue;
    candidates.insert(at, e.get());
  }
  if (candidates.empty())
    return FindFallback(charset);
  // Among the best and its equals, the first of the model's serif kind.
  int32_t serif = flags & kMapSerif;
  if ((flags & (kMapSerif | kMapSans)) == (kMapSerif | kMapSans))
    serif = 0;
  for (TMappedFont* c : candidates) {
    if (order.Compare(*c, *candidates.front()) != 0)
      break;
    if ((c->flags & kMapSerif) == serif)
      return c;
  }
  return candidates.front();
}

const TMappedFont* TFontMapper::FindFallback(int32_t charset) {
  for (const char* name : kFallbacks) {
    if (const TMappedFont* f = FindFace(name, charset))
      return f;
  }
  return nullptr;
}

std::unique_ptr<TMappedFont> TFontMapper::Map(const std::string& name,
                                              int32_t flags,
                                              int32_t ascent,
                                              int32_t descent,
                                              int32_t average_width,
                                              int32_t charset,
                                              int32_t* found) {
  descent = std::abs(descent);
  if (average_width == 0)
    flags |= kMapRatioFirst;
  const int32_t width = RoundHalfUp(static_cast<float>(average_width) * kMeasureEm / 1000.f);
  last_stage_ = 1;
  const TMappedFont* entry = FindByName(name, charset);
  if (entry == nullptr) {
    last_stage_ = 2;
    entry = SelectByMetrics(flags, ascent, descent, width, charset);
  }
  if (entry == nullptr) {
    last_stage_ = 3;
    entry = FindFallback(charset);
  }
  if (entry == nullptr) {
    last_stage_ = 0;
    *found = 0;
    return nullptr;
  }
  *found = ascent == 0 || average_width == 0 ? 1 : 2;
  auto copy = std::make_unique<TMappedFont>(*entry);
  LOGFONTA lf;
  copy->FillLogFont(0, 0, &lf, flags & ~kMapRatioFirst);
  return copy;
}

std::unique_ptr<TMappedFont> TFontMapper::MapCollection(int32_t charset, bool sans, int32_t flags) {
  const int wanted = sans ? FF_SWISS : FF_ROMAN;
  const SFarEastFace* chosen = nullptr;
  // The stated order first, so that the face does not hang on which packages are installed
  // beside it; then any face of the charset, of the style asked for first.
  for (const std::string& family : CollectionFacePreference(charset, sans)) {
    for (const SFarEastFace& f : far_east_)
      if (f.charset == charset && f.family == family) {
        chosen = &f;
        break;
      }
    if (chosen != nullptr)
      break;
  }
  const SFarEastFace* first = nullptr;
  for (const SFarEastFace& f : far_east_) {
    if (chosen != nullptr)
      break;
    if (f.charset != charset)
      continue;
    if ((f.pitch_and_family & 0xF0) == wanted)
      chosen = &f;
    else if (first == nullptr)
      first = &f;
  }
  if (chosen == nullptr)
    chosen = first;
  if (chosen == nullptr)
    return nullptr;
  auto face = std::make_unique<TMappedFont>();
  face->family_name = face->face_name = chosen->family;
  face->charset = charset;
  face->charsets = {charset};
  face->pitch_and_family = chosen->pitch_and_family;
  face->flags = (chosen->pitch_and_family & 0xF0) == FF_ROMAN ? kMapSerif : kMapSans;
  LOGFONTA lf;
  face->FillLogFont(0, 0, &lf, flags & ~kMapRatioFirst);
  return face;
}

TFontMapper* ThreadFontMapper() {
  ThreadContext* context = CurrentContext();
  if (context == nullptr)
    RaisePDFError(85, "TFont::MapFont");
  if (context->font_mapper.object == nullptr) {
    context->font_mapper.object = new TFontMapper;
    context->font_mapper.release = &ReleaseMapper;
  }
  return static_cast<TFontMapper*>(context->font_mapper.object);
}

int32_t WeightedAverageWidth(int32_t count, const int32_t* widths, int32_t default_width) {
  const int32_t n = std::min<int32_t>(95, count);
  if (n <= 0 || widths == nullptr)
    return default_width;
  float sum = 0, weights = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t w = widths[i] != 0 ? widths[i] : default_width;
    sum += kWidthWeights[i] * static_cast<float>(w);
    weights += kWidthWeights[i];
  }
  return RoundHalfUp(sum / weights);
}

}  // namespace pdf
