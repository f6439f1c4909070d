// The face catalogue shared by the font files: the loaded faces, their lookup by LOGFONT and
// the helpers the metrics and text calls use. Internal to platform/gdi.
#pragma once

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/GdiObjects.h"

namespace gdi {

// A face's vertical metrics in font units as GDI takes them: the OS/2 table's Windows ascent
// and descent when it gives them, else the face's own; the hhea table's line spacing
// (ascender, descender and line gap) when there is one.
struct FaceMetrics {
  int upem = 1000;
  int ascent = 0, descent = 0;
  bool has_hhea = false;
  int hhea_line = 0;
};

struct FaceEntry {
  FaceEntry() = default;
  FaceEntry(const FaceEntry&) = delete;
  FaceEntry& operator=(const FaceEntry&) = delete;
  // The Cairo face owns the FreeType face (and the program): both go when Cairo's last
  // scaled font of it goes, which may be after this entry.
  ~FaceEntry() {
    if (cairo_face)
      cairo_font_face_destroy(cairo_face);
  }

  std::string family, style, path;
  int index = 0;
  int weight = 400;
  bool italic = false;
  bool enumerable = true;
  uintptr_t memory_id = 0;             // memory fonts: the handle they came with
  std::string full_name;               // memory fonts: name ID 4, lower case
  std::shared_ptr<std::string> bytes;  // memory fonts: the font program
  FT_Face face = nullptr;              // loaded on first use
  cairo_font_face_t* cairo_face = nullptr;
  uint64_t glyph_source = 0;  // the identity its glyph masks are kept under (0: not yet)
  bool metrics_read = false;  // VerticalMetrics(face), once loaded
  FaceMetrics metrics;
};

struct Fonts {
  std::mutex mutex;
  FT_Library library = nullptr;
  std::vector<std::shared_ptr<FaceEntry>> faces;
  std::atomic<uintptr_t> next_memory_id{0x464E0000};
  bool loaded = false;
  std::vector<std::string> extra_dirs;
  // Changes whenever the list of faces changes.
  uint64_t generation = 0;
  // Match's last answers, good while the generation is theirs.
  struct Matched {
    LOGFONTW lf{};
    uint64_t generation = ~uint64_t{0};
    std::weak_ptr<FaceEntry> entry;
  };
  std::array<Matched, 8> matched;
  size_t next_matched = 0;
};

// Only the bundled faces (and test folders) are seen, so that results do not depend on what
// else is installed on the machine: the URW and DejaVu faces, and one Japanese and two Chinese
// families for text in the CJK character collections (scripts/packages.txt installs them all).
inline const char* const kFontDirs[] = {
    "/usr/share/fonts/opentype/urw-base35",      "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/opentype/ipafont-mincho",  "/usr/share/fonts/opentype/ipafont-gothic",
    "/usr/share/fonts/truetype/arphic-gbsn00lp", "/usr/share/fonts/truetype/arphic-bsmi00lp"};
// The CJK collections of fonts-noto-cjk, where installed (desktops install them): the reference
// renderers then draw the Chinese and Korean collections in them, and so do we. Files, not
// their folder, which holds every other Noto face too.
inline const char* const kFontFiles[] = {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
                                         "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc",
                                         "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                         "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"};

// The one catalogue of this process; never destroyed.
Fonts& TheFonts();
// FreeType faces are made and freed under this lock: both change the library's face lists.
std::mutex& FaceLifeMutex();
std::string Lower(std::string s);
// Whether `s` lower-cased is `lower`, without making the lower-cased copy.
bool LowerEquals(const std::string& s, const std::string& lower);
// The face's full name (name ID 4), lower case.
std::string FullName(FT_Face face);
// Lists the system's faces once; the caller holds the catalogue's mutex.
void LoadSystemFaces(Fonts& f);
// The pitch and family byte of a bundled family.
BYTE BundledFamilyClass(const std::string& family);
std::vector<BYTE> FaceCharsets(FT_Face face);
// Loads an entry's face on first use; false when it cannot be read.
bool LoadFace(Fonts& f, FaceEntry& e);
// The entry that best matches a LOGFONT, after the alias table; the caller holds the mutex.
std::shared_ptr<FaceEntry> Match(Fonts& f, const LOGFONTW& lf);

FaceMetrics VerticalMetrics(FT_Face face);

// A resolved font: the face and the sizes in device pixels.
struct ResolvedFont {
  std::shared_ptr<FaceEntry> entry;
  double em = 16;    // em size, device pixels
  double scale = 1;  // device pixels per logical unit, vertically
  int upem = 1000;
  int ascent_u = 800, descent_u = 200, line_gap_u = 0;  // font units
  LOGFONTW lf{};
  bool antialias = false;
};

// The DC's font resolved to a face and a size; false when no face can be loaded.
bool Resolve(Dc& dc, ResolvedFont* out);
// Font units in logical units, rounded as GDI rounds them.
int Scaled(const ResolvedFont& r, double units);
// The advance of each character in logical units; `font` (may be null) receives the font.
bool TextAdvances(Dc& dc, const std::u16string& text, std::vector<INT>* dx, ResolvedFont* font);
// The font program bytes of the DC's font (the whole file).
bool FontBytes(Dc& dc, std::string* out);

}  // namespace gdi
