// BaseFont analysis: "ABCDEF+Family-StyleWords" into tag, family and style values.
#include "pdf/render/fonts/FontInfo.h"

#include <cctype>
#include <cstring>

#include "pdf/core/runtime/BaseFonts.h"

namespace pdf {
namespace {

// One row of a style table. What `value` means depends on the table: a weight, a width class (-1
// or 1), a slant kind, or the direction a prefix moves a weight.
struct SStyleWord {
  const char* abbreviation;
  const char* word;
  int32_t value;
};

// "Demi" stands both here and in kPrefixes. ParseStyle tries this table first, so "DemiBold" gives
// weight 600 with the name "Demi", and the "Bold" after it is passed over.
const SStyleWord kWeights[] = {{"Blk", "Black", 900}, {"Bd", "Bold", 700},    {"Bk", "Book", 300},
                               {"Dm", "Demi", 600},   {"DS", "Display", 400}, {"Hv", "Heavy", 900},
                               {"Lt", "Light", 300},  {"Md", "Medium", 500},  {"Nd", "Nord", 900},
                               {"Po", "Poster", 100}, {"Rg", "Regular", 400}, {"Su", "Super", 900},
                               {"Th", "Thin", 100}};
const SStyleWord kWidths[] = {{"Ct", "Compact", -1},
                              {"Cm", "Compressed", -1},
                              {"Cn", "Condensed", -1},
                              {"Ex", "Extended", 1},
                              {"Nr", "Narrow", -1}};
// 1 upright, 2 cursive, 3 slanted.
const SStyleWord kSlants[] = {{"Cr", "Cursive", 2}, {"Ic", "Inclined", 3}, {"It", "Italic", 3},
                              {"Ks", "Kursiv", 3},  {"Obl", "Oblique", 3}, {"Sl", "Slanted", 3},
                              {"Up", "Upright", 1}};
const SStyleWord kPrefixes[] = {{"Dm", "Demi", -1},
                                {"X", "Extra", 1},
                                {"Sm", "Semi", -1},
                                {"Ult", "Ultra", 1}};

// Words past this length match nothing.
constexpr size_t kMaxStyleWord = 51;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, and a byte above 127 is negative where char
    // is signed, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Short words match abbreviations exactly, longer ones whole words without case.
template <size_t N>
const SStyleWord* Match(const SStyleWord (&table)[N], std::string_view word) {
  if (word.empty() || word.size() > kMaxStyleWord)
    return nullptr;
  for (const SStyleWord& row : table) {
    // "Bd" and "BOLD" both find Bold; "bd" finds nothing, since abbreviations keep their case.
    if (word.size() <= 3 ? word == row.abbreviation : EqualNoCase(word, row.word))
      return &row;
  }
  return nullptr;
}

// A run of capitals followed by a run of small letters; empty at any other character.
std::string_view NextWord(std::string_view text, size_t* pos) {
  // Words split only where a small letter is followed by a capital: "BoldItalic" gives "Bold",
  // then "Italic", but "BOLDItalic" is one word that matches no table.
  const size_t start = *pos;
  while (*pos < text.size() && text[*pos] >= 'A' && text[*pos] <= 'Z')
    ++*pos;
  while (*pos < text.size() && text[*pos] >= 'a' && text[*pos] <= 'z')
    ++*pos;
  return text.substr(start, *pos - start);
}

// The faces of one family share a face_name, so FillLogFont needs the weight and slant parsed from
// the name to tell them apart. Parse looks up each substitute by its spelling here.
const SStandardFont kStandardFonts[] = {
    {"Courier", "NimbusMonL-Regu", "NimbusMonoPS-Regular", "Nimbus Mono PS", 400, false},
    {"Courier-Oblique", "NimbusMonL-ReguObli", "NimbusMonoPS-Italic", "Nimbus Mono PS", 400, true},
    {"Courier-Bold", "NimbusMonL-Bold", "NimbusMonoPS-Bold", "Nimbus Mono PS", 700, false},
    {"Courier-BoldOblique", "NimbusMonL-BoldObli", "NimbusMonoPS-BoldItalic", "Nimbus Mono PS", 700,
     true},
    {"Helvetica", "NimbusSanL-Regu", "NimbusSans-Regular", "Nimbus Sans", 400, false},
    {"Helvetica-Oblique", "NimbusSanL-ReguItal", "NimbusSans-Italic", "Nimbus Sans", 400, true},
    {"Helvetica-Bold", "NimbusSanL-Bold", "NimbusSans-Bold", "Nimbus Sans", 700, false},
    {"Helvetica-BoldOblique", "NimbusSanL-BoldItal", "NimbusSans-BoldItalic", "Nimbus Sans", 700,
     true},
    {"Times-Roman", "NimbusRomNo9L-Regu", "NimbusRoman-Regular", "Nimbus Roman", 400, false},
    {"Times-Italic", "NimbusRomNo9L-ReguItal", "NimbusRoman-Italic", "Nimbus Roman", 400, true},
    {"Times-Bold", "NimbusRomNo9L-Medi", "NimbusRoman-Bold", "Nimbus Roman", 700, false},
    {"Times-BoldItalic", "NimbusRomNo9L-MediItal", "NimbusRoman-BoldItalic", "Nimbus Roman", 700,
     true},
    {"Symbol", "StandardSymL", "StandardSymbolsPS", "Standard Symbols PS", 400, false},
    {"ZapfDingbats", "Dingbats", "D050000L", "D050000L", 400, false},
};

}  // namespace

// The match is on the whole name with case, so "helvetica" gives null. The result points into a
// static table and needs no freeing.
const SStandardFont* FindStandardFont(std::string_view name) {
  for (const SStandardFont& font : kStandardFonts) {
    if (name == font.base_font)
      return &font;
  }
  return nullptr;
}

// "ABCDEF+Helvetica-BoldOblique" gives the tag "ABCDEF", family "Helvetica", name
// "ABCDEF+Helvetica", weight 700 and angle -12. The text must not view this object's own strings,
// because the reset comes before it is read.
void TFontInfo::Parse(std::string_view p) {
  *this = TFontInfo{};
  full_name.assign(p);
  std::string_view rest = p;
  // The size test guards p[6] and also keeps substr(7) in range: "ABCDEF+" leaves an empty rest
  // and an empty family.
  if (p.size() > 6 && p[6] == '+') {
    subset_tag.assign(p.substr(0, 6));
    rest = p.substr(7);
  }
  // The family ends at the first '-' or ',' after its first character.
  size_t end = rest.size();
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '-' || rest[i] == ',') {
      end = i;
      break;
    }
  }
  family.assign(rest.substr(0, end));
  name = subset_tag.empty() ? family : subset_tag + "+" + family;
  ParseStyle(end < rest.size() ? rest.substr(end + 1) : std::string_view());
  // A tagged name is a subset program, never the standard font itself.
  standard = FindStandardFont(full_name);
  if (standard != nullptr)
    base_font = FindBaseFont(standard->substitute, std::strlen(standard->substitute));
}

// Reads the style word by word; the first weight, width and slant found each win, and unknown
// words such as "MT" are skipped. It relies on the flags Parse has just reset. Reading ends at the
// first character that is no letter, so in "Bold-Italic" the "Italic" is not seen.
void TFontInfo::ParseStyle(std::string_view style) {
  size_t pos = 0;
  while ((flags & (kWeightFound | kWidthFound | kSlantFound)) !=
         (kWeightFound | kWidthFound | kSlantFound)) {
    const std::string_view word = NextWord(style, &pos);
    if (word.empty())
      break;
    if ((flags & kWeightFound) == 0) {
      if (const SStyleWord* w = Match(kWeights, word)) {
        weight = w->value;
        weight_name = w->word;
        flags |= kWeightFound;
        continue;
      }
      // "SemiBold", "ExtraLight": a prefix moves the weight that follows by one step.
      if (const SStyleWord* prefix = Match(kPrefixes, word)) {
        // The look ahead uses its own position: when no weight follows, as in "SemiCondensed", the
        // next word is still there for the width and slant step.
        size_t next = pos;
        if (const SStyleWord* w = Match(kWeights, NextWord(style, &next))) {
          weight = w->value;
          // "SemiBold" gives 700 - 100 = 600. The bounds keep the result within 100 to 900, so
          // "ExtraBlack" stays 900.
          if (prefix->value < 0 && weight > 100)
            weight -= 100;
          if (prefix->value > 0 && weight < 900)
            weight += 100;
          weight_name = w->word;
          flags |= kWeightFound;
          pos = next;
          continue;
        }
      }
    }
    std::string_view styled = word;
    // Before a width or slant a prefix is dropped, with no effect on the value: "SemiCondensed"
    // gives -1, just as "Condensed" does.
    if ((flags & (kWidthFound | kSlantFound)) != (kWidthFound | kSlantFound) &&
        Match(kPrefixes, word) != nullptr) {
      size_t next = pos;
      const std::string_view after = NextWord(style, &next);
      if (Match(kWidths, after) != nullptr || Match(kSlants, after) != nullptr) {
        styled = after;
        pos = next;
      }
    }
    if ((flags & kWidthFound) == 0) {
      if (const SStyleWord* w = Match(kWidths, styled)) {
        width_class = w->value;
        flags |= kWidthFound;
        continue;
      }
    }
    if ((flags & kSlantFound) == 0) {
      if (const SStyleWord* s = Match(kSlants, styled)) {
        // Upright gives angle 0 but still counts as found, so a later "Italic" changes nothing.
        italic_angle = s->value == 2 ? -8 : s->value == 3 ? -12 : 0;
        flags |= kSlantFound;
      }
    }
  }
  // Tested after any prefix has moved the weight. Medium (500) already counts as bold; the default
  // 400 does not.
  if (weight > 400)
    flags |= kBold;
  if (italic_angle != 0)
    flags |= kItalic;
}

// Only full_name changes; `standard`, `family` and `name` keep what Parse found. Each further call
// puts another prefix in front.
void TFontInfo::AddResourcePrefix(std::string_view resource) {
  full_name = std::string(resource) + "+" + full_name;
}

}  // namespace pdf
