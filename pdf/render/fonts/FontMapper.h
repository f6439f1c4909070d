// System font mapping: a PDF font drawn without a program of its own is matched to an
// installed face, by name (the family, then its alias group), by metrics among the faces of
// the same class, or from a fixed fallback list. One mapper per thread learns the faces once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LOGFONTA;

namespace pdf {

// Classification flags of a face; they share their bits with a PDF font's mapping flags.
enum : int32_t {
  kMapBold = 0x1,
  kMapItalic = 0x2,
  kMapUnderline = 0x4,
  kMapStrikeout = 0x8,
  kMapSerif = 0x10,
  kMapSans = 0x20,
  kMapFixedPitch = 0x40,
  kMapNonsymbolic = 0x80,
  kMapScript = 0x100,
  kMapDecorative = 0x200,
  kMapSymbolic = 0x400,
  kMapDevice = 0x800,
  kMapMapped = 0x1000,  // set on a PDF font by MapFont
  kMapRatioFirst = 0x4000,
};

// One system face in one style, as measured.
struct TMappedFont {
  int32_t pitch_and_family = 0;
  int32_t charset = 0;  // the first supported; the requested one once chosen
  std::string family_name, face_name, style_name, full_name;
  int32_t cap_height = 0, x_height = 0, italic_angle = 0, weight = 0, ascent = 0, descent = 0;
  int32_t avg_w = 0, avg_wtm = 0;
  float h_ratio = 0;
  uint8_t panose[10] = {};
  int32_t flags = 0;
  std::vector<int32_t> charsets;
  bool has_metrics = false;

  bool Supports(int32_t set) const;
  // The LOGFONT that selects this face with the requested bold and italic: Windows is asked
  // for a style only where the face lacks it. `requested_flags` are the PDF font's flags.
  void FillLogFont(int32_t height, int32_t width, LOGFONTA* lf, int32_t requested_flags);
};

class TFontMapper {
 public:
  // Enumerates and measures every usable face of the system.
  TFontMapper();
  ~TFontMapper();
  TFontMapper(const TFontMapper&) = delete;
  TFontMapper& operator=(const TFontMapper&) = delete;

  // Picks a face for a PDF font. `found` receives 2 (name, with metrics given), 1 (without
  // ascent or width), or 0 with a null result when no stage found a face.
  std::unique_ptr<TMappedFont> Map(const std::string& name,
                                   int32_t flags,
                                   int32_t ascent,
                                   int32_t descent,
                                   int32_t average_width,
                                   int32_t charset,
                                   int32_t* found);

  // A face for a CID font drawn without its program, chosen by its character collection:
  // an installed family of the Far East character set `charset` (which the stages of Map
  // leave out), of the sans or serif class asked for when the set has one, else of the
  // other; with the bold and slant of `flags`. Null when no installed face has the set.
  std::unique_ptr<TMappedFont> MapCollection(int32_t charset, bool sans, int32_t flags);

  // What the last Map did: 1 by name, 2 by metrics, 3 by fallback, 0 nothing.
  int32_t last_stage() const { return last_stage_; }
  const std::vector<std::unique_ptr<TMappedFont>>& faces() const { return map_; }

 private:
  const TMappedFont* FindFace(const std::string& name, int32_t charset);
  const TMappedFont* FindByName(const std::string& name, int32_t charset);
  const TMappedFont* SelectByMetrics(int32_t flags,
                                     int32_t ascent,
                                     int32_t descent,
                                     int32_t width,
                                     int32_t charset);
  const TMappedFont* FindFallback(int32_t charset);

  void* dc_ = nullptr;
  std::vector<std::unique_ptr<TMappedFont>> map_;  // by face name, then bold bit
  // The families of the Far East character sets, by name: the collection faces.
  struct SFarEastFace {
    std::string family;
    int32_t charset = 0;
    int32_t pitch_and_family = 0;
  };
  std::vector<SFarEastFace> far_east_;
  int32_t last_stage_ = 0;
};

// The calling thread's mapper, made on first use and released with the thread's context.
// Raises 85 "TLS error" without a context.
TFontMapper* ThreadFontMapper();

// The average of the first 95 widths (codes 32..126) weighted by English letter frequency; a
// zero entry counts as the default. With no widths at all the default is the answer.
int32_t WeightedAverageWidth(int32_t count, const int32_t* widths, int32_t default_width);

// The alias group of a family name: its names in order and its flags (1: search with the
// symbol charset, 2: with the Eastern European one); null when the name is in no group.
struct SAliasGroup {
  const char* const* names;
  int32_t count;
  int32_t flags;
};
const SAliasGroup* FindAliasGroup(const std::string& name);

}  // namespace pdf
