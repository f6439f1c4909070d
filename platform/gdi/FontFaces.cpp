// The face catalogue: a private fontconfig configuration over the system's bundled faces,
// loading faces through FreeType, and GDI's face mapping.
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
#include <cstring>
#include <mutex>
#include <string>

#include <unistd.h>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/FontFaces.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/Sfnt.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"

namespace gdi {

namespace {

std::atomic<size_t> g_loaded_faces{0};

// What a loaded face needs until Cairo lets go of it: the face, and the program a memory
// face reads from.
struct FaceHold {
  FT_Face face;
  std::shared_ptr<std::string> bytes;
};

void ReleaseFace(void* data) {
  auto* hold = static_cast<FaceHold*>(data);
  {
    std::lock_guard<std::mutex> lock(FaceLifeMutex());
    FT_Done_Face(hold->face);
  }
  --g_loaded_faces;
  delete hold;
}

const cairo_user_data_key_t kFaceHoldKey{};

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A configuration made from nothing has no cache folder, and fontconfig then complains on
// stderr that it cannot write its cache for every folder it scans. The cache goes where
// fontconfig keeps it by default, the user's cache folder; when that cannot be written (a
// service account without a home), in the machine root.
void AddCacheFolders(FcConfig* config) {
  std::string xml = "<fontconfig><cachedir prefix=\"xdg\">fontconfig</cachedir>";
  const std::string root = win::MachineRoot();
  if (!root.empty())
    xml += "<cachedir>" + XmlText(root + "/cache/fontconfig") + "</cachedir>";
  xml += "</fontconfig>";
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
}

// Face names applications ask for, mapped to the metric-compatible bundled faces.
std::string Alias(const std::string& name) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {"arial", "Nimbus Sans"},
      {"helvetica", "Nimbus Sans"},
      {"times new roman", "Nimbus Roman"},
      {"times", "Nimbus Roman"},
      {"courier new", "Nimbus Mono PS"},
      {"courier", "Nimbus Mono PS"},
      {"symbol", "Standard Symbols PS"},
      {"ms shell dlg", "DejaVu Sans"},
      {"ms shell dlg 2", "DejaVu Sans"},
      {"ms sans serif", "DejaVu Sans"},
      {"tahoma", "DejaVu Sans"},
      {"lucida console", "DejaVu Sans Mono"},
  };
  const std::string lower = Lower(name);
  for (auto& a : kAliases)
    if (lower == a.first)
      return a.second;
  return name;
}

// A symbol face: sFamilyClass 12 (symbolic) or a (3,0) symbol cmap.
bool IsSymbolFace(FT_Face face) {
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && (os2->sFamilyClass >> 8) == 12)
    return true;
  for (FT_Int i = 0; i < face->num_charmaps; ++i)
    if (face->charmaps[i]->platform_id == 3 && face->charmaps[i]->encoding_id == 0)
      return true;
  return false;
}

}  // namespace

size_t LoadedFaceCountForTesting() {
  return g_loaded_faces.load();
}

void AddFontFolderForTesting(const std::string& dir) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.extra_dirs.push_back(dir);
  if (f.loaded) {
    // Rebuild the list with the new folder; loaded faces of memory fonts stay.
    std::vector<std::shared_ptr<FaceEntry>> keep;
    for (auto& e : f.faces)
      if (e->memory_id || !e->enumerable)
        keep.push_back(e);
    f.faces.clear();
    f.loaded = false;
    FT_Library lib = f.library;
    LoadSystemFaces(f);
    if (lib)
      f.library = lib;
    f.faces.insert(f.faces.begin(), keep.begin(), keep.end());
    ++f.generation;
  }
}

std::string SubstituteFaceName(const std::string& name) {
  return Alias(name);
}

bool FamilyExists(const std::u16string& family) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  LoadSystemFaces(f);
  const std::string wanted = Lower(Alias(win::Utf16ToUtf8(family)));
  for (auto& e : f.faces)
    if (LowerEquals(e->family, wanted))
      return true;
  return false;
}

FaceMetrics VerticalMetrics(FT_Face face) {
  FaceMetrics m;
  m.upem = face->units_per_EM ? face->units_per_EM : 1000;
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const TT_HoriHeader* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
    m.ascent = os2->usWinAscent;
    m.descent = os2->usWinDescent;
  } else {
    m.ascent = face->ascender;
    m.descent = -face->descender;
  }
  if (hhea) {
    m.has_hhea = true;
    m.hhea_line = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
  }
  return m;
}

bool ResolveFace(const std::u16string& family, bool bold, bool italic, FaceInfo* out) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  LOGFONTW lf{};
  for (size_t i = 0; i < family.size() && i < LF_FACESIZE - 1; ++i)
    lf.lfFaceName[i] = family[i];
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = italic;
  std::shared_ptr<FaceEntry> e = Match(f, lf);
  if (!e || !LoadFace(f, *e))
    return false;
  FT_Face face = e->face;
  out->cairo_face = e->cairo_face;
  out->keep = e;
  const FaceMetrics metrics = VerticalMetrics(face);
  out->upem = metrics.upem;
  out->ascent_u = metrics.ascent;
  out->descent_u = metrics.descent;
  out->line_spacing_u = out->ascent_u + out->descent_u;
  if (metrics.has_hhea)
    out->line_spacing_u = std::max(out->line_spacing_u, metrics.hhea_line);
  out->glyphs.clear();
  out->advances_u.clear();
  for (char16_t c : out->text) {
    FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (!glyph && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL)
      glyph = FT_Get_Char_Index(face, 0xF000 | c);
    FT_Fixed advance = 0;
    FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance);
    out->glyphs.push_back(glyph);
    out->advances_u.push_back(static_cast<double>(advance));
  }
  return true;
}

// FreeType faces are made and freed under this lock: both change the library's face lists,
// and a face may be freed from inside Cairo (see ReleaseFace) while the fonts' lock is held.
std::mutex& FaceLifeMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

Fonts& TheFonts() {
  static Fonts* fonts = new Fonts;
  return *fonts;
}

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool LowerEquals(const std::string& s, const std::string& lower) {
  return s.size() == lower.size() &&
         std::equal(s.begin(), s.end(), lower.begin(), [](char a, char b) {
           return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
         });
}

// Name ID 4 of an sfnt face (Windows records as UTF-16BE, Macintosh ones as bytes); ASCII
// only, which is what face names of embedded fonts are.
std::string FullName(FT_Face face) {
  const FT_UInt n = FT_Get_Sfnt_Name_Count(face);
  std::string mac;
  for (FT_UInt i = 0; i < n; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != 4)
      continue;
    std::string text;
    if (name.platform_id == 3) {
      for (FT_UInt k = 0; k + 1 < name.string_len; k += 2)
        text.push_back(name.string[k] == 0 ? static_cast<char>(name.string[k + 1]) : '?');
      return text;
    }
    if (name.platform_id == 1 && mac.empty())
      mac.assign(reinterpret_cast<const char*>(name.string), name.string_len);
  }
  return mac;
}

void LoadSystemFaces(Fonts& f) {
  if (f.loaded)
    return;
  f.loaded = true;
  ++f.generation;
  FT_Init_FreeType(&f.library);
  FcConfig* config = FcConfigCreate();
  AddCacheFolders(config);
  for (const char* dir : kFontDirs)
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir));
  for (const char* file : kFontFiles)
    if (access(file, R_OK) == 0)
      FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file));
  for (const std::string& dir : f.extra_dirs)
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()));
  FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcPattern* p = set->fonts[i];
    FcChar8 *family = nullptr, *style = nullptr, *file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch ||
        FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch)
      continue;
    FcPatternGetString(p, FC_STYLE, 0, &style);
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    auto e = std::make_shared<FaceEntry>();
    e->family = reinterpret_cast<const char*>(family);
    e->style = style ? reinterpret_cast<const char*>(style) : "Regular";
    e->path = reinterpret_cast<const char*>(file);
    e->index = index;
    e->weight = FcWeightToOpenType(weight);
    e->italic = slant != FC_SLANT_ROMAN;
    f.faces.push_back(e);
  }
  FcConfigDestroy(config);
  // A stable order: by family, then weight, then upright first.
  std::stable_sort(f.faces.begin(), f.faces.end(), [](const auto& a, const auto& b) {
    if (a->family != b->family)
      return a->family < b->family;
    if (a->weight != b->weight)
      return a->weight < b->weight;
    return a->italic < b->italic;
  });
}

// The family class of the bundled URW faces, whose PANOSE family and sFamilyClass are both 0.
BYTE BundledFamilyClass(const std::string& family) {
  static const std::pair<const char*, BYTE> kClasses[] = {
      {"nimbus roman", FF_ROMAN},
      {"c059", FF_ROMAN},
      {"p052", FF_ROMAN},
      {"urw bookman", FF_ROMAN},
      {"nimbus sans", FF_SWISS},
      {"nimbus sans narrow", FF_SWISS},
      {"urw gothic", FF_SWISS},
      {"nimbus mono ps", FF_MODERN},
      {"z003", FF_SCRIPT},
      {"d050000l", FF_DECORATIVE},
      {"standard symbols ps", FF_DECORATIVE},
  };
  const std::string lower = Lower(family);
  for (auto& c : kClasses)
    if (lower == c.first)
      return c.second;
  return 0xFF;
}

// The character sets a face supports: the symbol set alone for a symbol face, else the sets
// its OS/2 code-page bits name.
std::vector<BYTE> FaceCharsets(FT_Face face) {
  if (IsSymbolFace(face))
    return {SYMBOL_CHARSET};
  const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  return SfntCharsets(os2 ? os2->ulCodePageRange1 : 1);
}

bool LoadFace(Fonts& f, FaceEntry& e) {
  if (e.face)
    return true;
  FT_Error err;
  {
    std::lock_guard<std::mutex> life(FaceLifeMutex());
    if (e.bytes)
      err = FT_New_Memory_Face(f.library, reinterpret_cast<const FT_Byte*>(e.bytes->data()),
                               static_cast<FT_Long>(e.bytes->size()), e.index, &e.face);
    else
      err = FT_New_Face(f.library, e.path.c_str(), e.index, &e.face);
  }
  if (err) {
    e.face = nullptr;
    return false;
  }
  ++g_loaded_faces;
  auto* hold = new FaceHold{e.face, e.bytes};
  e.cairo_face = cairo_ft_font_face_create_for_ft_face(e.face, 0);
  if (cairo_font_face_set_user_data(e.cairo_face, &kFaceHoldKey, hold, &ReleaseFace) !=
      CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(e.cairo_face);
    e.cairo_face = nullptr;
    ReleaseFace(hold);
    e.face = nullptr;
    return false;
  }
  return true;
}

namespace {

// The fields of a LOGFONT that Match reads.
bool SameRequest(const LOGFONTW& a, const LOGFONTW& b) {
  return a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfPitchAndFamily == b.lfPitchAndFamily &&
         std::equal(a.lfFaceName, a.lfFaceName + LF_FACESIZE, b.lfFaceName);
}

std::shared_ptr<FaceEntry> MatchAnew(Fonts& f, const LOGFONTW& lf);

}  // namespace

std::shared_ptr<FaceEntry> Match(Fonts& f, const LOGFONTW& lf) {
  LoadSystemFaces(f);
  // Text calls ask for the same few fonts again and again: the last answers are kept while the
  // list of faces stays as it was.
  for (const Fonts::Matched& m : f.matched)
    if (m.generation == f.generation && SameRequest(m.lf, lf))
      if (std::shared_ptr<FaceEntry> e = m.entry.lock())
        return e;
  std::shared_ptr<FaceEntry> e = MatchAnew(f, lf);
  f.matched[f.next_matched++ % f.matched.size()] = {lf, f.generation, e};
  return e;
}

namespace {

std::shared_ptr<FaceEntry> MatchAnew(Fonts& f, const LOGFONTW& lf) {
  std::u16string face16;
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i)
    face16.push_back(lf.lfFaceName[i]);
  std::string wanted = Lower(Alias(win::Utf16ToUtf8(face16)));
  if (wanted.empty() || wanted == "system") {
    const int family = lf.lfPitchAndFamily & 0xF0;
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH || family == FF_MODERN)
      wanted = "dejavu sans mono";
    else if (family == FF_ROMAN)
      wanted = "nimbus roman";
    else
      wanted = "dejavu sans";
  }
  const int weight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  auto best_of = [&](const std::string& family) -> std::shared_ptr<FaceEntry> {
    std::shared_ptr<FaceEntry> best;
    int best_score = 1 << 30;
    for (auto& e : f.faces) {
      if (!LowerEquals(e->family, family))
        continue;
      const int score = std::abs(e->weight - weight) +
                        (e->italic != (lf.lfItalic != 0) ? 1000 : 0) +
                        (e->memory_id ? 0 : 1);  // private fonts win a tie
      if (score < best_score) {
        best_score = score;
        best = e;
      }
    }
    return best;
  };
  // A private font is found by its full name first, cut to what a face name holds: the PDF
  // renderer registers embedded fonts under their full names, which must not lose to a
  // system family of the same text.
  std::shared_ptr<FaceEntry> e;
  for (auto it = f.faces.begin(); !e && it != f.faces.end(); ++it) {
    if ((*it)->memory_id != 0 && !(*it)->full_name.empty() &&
        (*it)->full_name.substr(0, LF_FACESIZE - 1) == wanted)
      e = *it;
  }
  if (!e)
    e = best_of(wanted);
  if (!e)
    e = best_of("dejavu sans");
  return e;
}

}  // namespace

}  // namespace gdi
