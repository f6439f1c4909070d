// The analysis of a font's BaseFont name: subset tag, family, weight, width class and slant,
// and whether it names one of the 14 standard fonts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

struct SBaseFontEntry;

// One of the 14 standard fonts and the installed face that stands in for it.
struct SStandardFont {
  const char* base_font;   // "Helvetica-Bold"
  const char* substitute;  // the substitute's record in the base-font list, "NimbusSanL-Bold"
  const char* file_name;   // its program and metrics file stem, "NimbusSans-Bold"
  const char* face_name;   // the family the face reports, "Nimbus Sans"
  int32_t weight;
  bool italic;
};

// The standard font of that exact name, or null.
const SStandardFont* FindStandardFont(std::string_view name);

class TFontInfo {
 public:
  enum : int32_t {
    kWeightFound = 1,
    kWidthFound = 2,
    kSlantFound = 4,
    kBold = 8,
    kItalic = 16,
  };

  // Analyses a BaseFont text.
  void Parse(std::string_view base_font);
  // The full name becomes "resource+full name": the name the font's private face carries.
  void AddResourcePrefix(std::string_view resource);

  int32_t flags = 0;
  const SStandardFont* standard = nullptr;
  // The substitute's entry in the thread's base-font list, with a standard font.
  const SBaseFontEntry* base_font = nullptr;
  std::string full_name, name, subset_tag, family;
  int32_t weight = 400;
  const char* weight_name = nullptr;
  int32_t width_class = 0;   // -1 narrow, 0 normal, 1 extended
  int32_t italic_angle = 0;  // 0, -8 or -12

 private:
  void ParseStyle(std::string_view style);
};

}  // namespace pdf
