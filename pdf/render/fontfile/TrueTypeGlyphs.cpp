// Finding the glyphs of a simple font's codes in its embedded TrueType program.
#include "pdf/render/fontfile/TrueTypeGlyphs.h"

#include <algorithm>
#include <cstring>

#include "pdf/core/runtime/GlyphNames.h"

namespace pdf {
namespace {

// The 258 glyph names of the standard Macintosh glyph order (post formats 1 and 2).
const char* const kMacGlyphNames[258] = {".notdef",
                                         ".null",
                                         "nonmarkingreturn",
                                         "space",
                                         "exclam",
                                         "quotedbl",
                                         "numbersign",
                                         "dollar",
                                         "percent",
                                         "ampersand",
                                         "quotesingle",
                                         "parenleft",
                                         "parenright",
                                         "asterisk",
                                         "plus",
                                         "comma",
                                         "hyphen",
                                         "period",
                                         "slash",
                                         "zero",
                                         "one",
                                         "two",
                                         "three",
                                         "four",
                                         "five",
                                         "six",
                                         "seven",
                                         "eight",
                                         "nine",
                                         "colon",
                                         "semicolon",
                                         "less",
                                         "equal",
                                         "greater",
                                         "question",
                                         "at",
                                         "A",
                                         "B",
                                         "C",
                                         "D",
                                         "E",
                                         "F",
                                         "G",
                                         "H",
                                         "I",
                                         "J",
                                         "K",
                                         "L",
                                         "M",
                                         "N",
                                         "O",
                                         "P",
                                         "Q",
                                         "R",
                                         "S",
                                         "T",
                                         "U",
                                         "V",
                                         "W",
                                         "X",
                                         "Y",
                                         "Z",
                                         "bracketleft",
                                         "backslash",
                                         "bracketright",
                                         "asciicircum",
                                         "underscore",
                                         "grave",
                                         "a",
                                         "b",
                                         "c",
                                         "d",
                                         "e",
                                         "f",
                                         "g",
                                         "h",
                                         "i",
                                         "j",
                                         "k",
                                         "l",
                                         "m",
                                         "n",
                                         "o",
                                         "p",
                                         "q",
                                         "r",
                                         "s",
                                         "t",
                                         "u",
                                         "v",
                                         "w",
                                         "x",
                                         "y",
                                         "z",
                                         "braceleft",
                                         "bar",
                                         "braceright",
                                         "asciitilde",
                                         "Adieresis",
                                         "Aring",
                                         "Ccedilla",
                                         "Eacute",
                                         "Ntilde",
                                         "Odieresis",
                                         "Udieresis",
                                         "aacute",
                                         "agrave",
                                         "acircumflex",
                                         "adieresis",
                                         "atilde",
                                         "aring",
                                         "ccedilla",
                                         "eacute",
                                         "egrave",
                                         "ecircumflex",
                                         "edieresis",
                                         "iacute",
                                         "igrave",
                                         "icircumflex",
                                         "idieresis",
                                         "ntilde",
                                         "oacute",
                                         "ograve",
                                         "ocircumflex",
                                         "odieresis",
                                         "otilde",
                                         "uacute",
                                         "ugrave",
                                         "ucircumflex",
                                         "udieresis",
                                         "dagger",
                                         "degree",
                                         "cent",
                                         "sterling",
                                         "section",
                                         "bullet",
                                         "paragraph",
                                         "germandbls",
                                         "registered",
                                         "copyright",
                                         "trademark",
                                         "acute",
                                         "dieresis",
                                         "notequal",
                                         "AE",
                                         "Oslash",
                                         "infinity",
                                         "plusminus",
                                         "lessequal",
                                         "greaterequal",
                                         "yen",
                                         "mu",
                                         "partialdiff",
                                         "summation",
                                         "product",
                                         "pi",
                                         "integral",
                                         "ordfeminine",
                                         "ordmasculine",
                                         "Omega",
                                         "ae",
                                         "oslash",
                                         "questiondown",
                                         "exclamdown",
                                         "logicalnot",
                                         "radical",
                                         "florin",
                                         "approxequal",
                                         "Delta",
                                         "guillemotleft",
                                         "guillemotright",
                                         "ellipsis",
                                         "nonbreakingspace",
                                         "Agrave",
                                         "Atilde",
                                         "Otilde",
                                         "OE",
                                         "oe",
                                         "endash",
                                         "emdash",
                                         "quotedblleft",
                                         "quotedblright",
                                         "quoteleft",
                                         "quoteright",
                                         "divide",
                                         "lozenge",
                                         "ydieresis",
                                         "Ydieresis",
                                         "fraction",
                                         "currency",
                                         "guilsinglleft",
                                         "guilsinglright",
                                         "fi",
                                         "fl",
                                         "daggerdbl",
                                         "periodcentered",
                                         "quotesinglbase",
                                         "quotedblbase",
                                         "perthousand",
                                         "Acircumflex",
                                         "Ecircumflex",
                                         "Aacute",
                                         "Edieresis",
                                         "Egrave",
                                         "Iacute",
                                         "Icircumflex",
                                         "Idieresis",
                                         "Igrave",
                                         "Oacute",
                                         "Ocircumflex",
                                         "apple",
                                         "Ograve",
                                         "Uacute",
                                         "Ucircumflex",
                                         "Ugrave",
                                         "dotlessi",
                                         "circumflex",
                                         "tilde",
                                         "macron",
                                         "breve",
                                         "dotaccent",
                                         "ring",
                                         "cedilla",
                                         "hungarumlaut",
                                         "ogonek",
                                         "caron",
                                         "Lslash",
                                         "lslash",
                                         "Scaron",
                                         "scaron",
                                         "Zcaron",
                                         "zcaron",
                                         "brokenbar",
                                         "Eth",
                                         "eth",
                                         "Yacute",
                                         "yacute",
                                         "Thorn",
                                         "thorn",
                                         "minus",
                                         "multiply",
                                         "onesuperior",
                                         "twosuperior",
                                         "threesuperior",
                                         "onehalf",
                                         "onequarter",
                                         "threequarters",
                                         "franc",
                                         "Gbreve",
                                         "gbreve",
                                         "Idotaccent",
                                         "Scedilla",
                                         "scedilla",
                                         "Cacute",
                                         "cacute",
                                         "Ccaron",
                                         "ccaron",
                                         "dcroat"};

// Reads a big-endian value without a bounds check; callers make sure both bytes exist. The cast to
// uint8_t keeps bytes from 0x80 up from turning negative where char is signed.
uint32_t U16(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 8) | static_cast<uint8_t>(s[at + 1]);
}

// Joins two 16-bit halves, high half first. The same precondition holds, here for four bytes.
uint32_t U32(const std::string& s, size_t at) {
  return (U16(s, at) << 16) | U16(s, at + 2);
}

// The Unicode value a glyph name stands for, or -1 for a name that stands for none (the
// glyph-name table answers a space for names it does not know).
int32_t NameUnicode(const std::string& name) {
  // Names beginning with a dot, such as .notdef and .null, stand for no character and are turned
  // away before the table is asked.
  if (name.empty() || name[0] == '.')
    return -1;
  const int32_t u = GlyphNameToUnicode(name.data(), name.size());
  if (u <= 0 || (u == 32 && name != "space"))
    return -1;
  return u;
}

}  // namespace

// Collects the usable cmap subtables into `subs_` and the glyph names from post into `names_`; the
// lookups below work from these. Damaged parts are skipped without an error, so a broken font ends
// up with fewer subtables or no names and ResolveCodes() falls back to its other ways.
TTrueTypeGlyphs::TTrueTypeGlyphs(const std::string& cmap, const std::string& post, int glyph_count)
    : cmap_(cmap), glyph_count_(glyph_count) {
  if (cmap_.size() >= 4) {
    const size_t n = U16(cmap_, 2);
    // The room in `subs_` is fixed. Once it is full, further subtables are ignored, and entries
    // below `sub_count_` are the valid ones.
    for (size_t i = 0; i < n && sub_count_ < subs_.size(); ++i) {
      // The cmap header takes 4 bytes and each record 8, so record 2 starts at byte 20.
      const size_t rec = 4 + 8 * i;
      // The records lie one after another, so when this one does not fit, no later one can.
      if (rec + 8 > cmap_.size())
        break;
      SSub sub;
      sub.platform = static_cast<int>(U16(cmap_, rec));
      sub.encoding = static_cast<int>(U16(cmap_, rec + 2));
      sub.at = U32(cmap_, rec + 4);
      // Four bytes are needed to read the format and a 16-bit length. The first test keeps the
      // subtraction in the second from wrapping. A bad offset spoils just this record, so the loop
      // goes on with the next.
      if (sub.at > cmap_.size() || cmap_.size() - sub.at < 4)
        continue;
      sub.format = static_cast<int>(U16(cmap_, sub.at));
      size_t length = 0;
      // These formats have two reserved bytes after the format and a 32-bit length at byte 4,
      // where the others handled here keep a 16-bit length at byte 2. The 16 bytes are their fixed
      // header, up to and including the group count. Format 13 is recorded, but LookupIn() has no
      // case for it and finds nothing there.
      if (sub.format == 12 || sub.format == 13) {
        if (cmap_.size() - sub.at < 16)
          continue;
        length = U32(cmap_, sub.at + 4);
      } else {
        length = U16(cmap_, sub.at + 2);
      }
      // A length past the table is cut to what the table holds; each lookup checks its reads.
      sub.length = std::min(length, cmap_.size() - sub.at);
      subs_[sub_count_++] = sub;
    }
  }
  // post format 1: the standard order; format 2: indices into it or into the names that
  // follow (Pascal strings).
  if (post.size() >= 32 && glyph_count_ > 0) {
    const uint32_t version = U32(post, 0);
    if (version == 0x00010000) {
      // Glyph `g` gets the standard name at position `g`. A font with 100 glyphs takes the first
      // 100 names; one with 300 takes all 258 and leaves the rest unnamed.
      names_.assign(kMacGlyphNames, kMacGlyphNames + std::min(258, glyph_count_));
    } else if (version == 0x00020000 && post.size() >= 34) {
      const size_t n = U16(post, 32);
      // The whole index array must fit, as the strings start right behind it; otherwise no names
      // are taken at all.
      if (34 + 2 * n <= post.size()) {
        std::vector<std::string> extra;
        // Each string is a length byte followed by that many characters. A length of 3 at byte 40
        // takes bytes 41 to 43, and the next string starts at 44.
        for (size_t at = 34 + 2 * n; at < post.size();) {
          const size_t len = static_cast<uint8_t>(post[at]);
          // A string cut off by the end of the table is dropped; the ones read before it are kept.
          if (at + 1 + len > post.size())
            break;
          extra.push_back(post.substr(at + 1, len));
          at += 1 + len;
        }
        // The smaller of the two counts is used, so a name's position is a valid index both in the
        // post array and in the font.
        const size_t count = std::min(n, static_cast<size_t>(glyph_count_));
        names_.resize(count);
        for (size_t g = 0; g < count; ++g) {
          const uint32_t index = U16(post, 34 + 2 * g);
          // Indices below 258 pick a standard name, higher ones a string from the table: 258 is
          // the first string, 260 the third. An index past the strings leaves the name empty, and
          // ByName() never matches an empty name.
          if (index < 258)
            names_[g] = kMacGlyphNames[index];
          else if (index - 258 < extra.size())
            names_[g] = extra[index - 258];
        }
      }
    }
  }
}

bool TTrueTypeGlyphs::Has(int platform, int encoding) const {
  for (size_t i = 0; i < sub_count_; ++i)
    if (subs_[i].platform == platform && subs_[i].encoding == encoding)
      return true;
  return false;
}

// Tries each subtable with this platform and encoding in file order until one gives a glyph. A
// result of 0, the missing glyph, counts as not found, so a second subtable of the same kind can
// fill gaps in the first.
int TTrueTypeGlyphs::Lookup(int platform, int encoding, uint32_t code) const {
  for (size_t i = 0; i < sub_count_; ++i) {
    if (subs_[i].platform != platform || subs_[i].encoding != encoding)
      continue;
    const int g = LookupIn(subs_[i], code);
    if (g > 0)
      return g;
  }
  return 0;
}

// Reads one subtable directly from the cmap bytes, by format. The result is 0 or a glyph index
// below `glyph_count_`, whatever the bytes say.
int TTrueTypeGlyphs::LookupIn(const SSub& sub, uint32_t code) const {
  const size_t at = sub.at, end = sub.at + sub.length;
  // The end comes from the cut length, so a range that fits also lies inside `cmap_`. Testing
  // `from <= end` first keeps the subtraction from wrapping when an offset from the font points
  // past the end.
  auto fits = [&](size_t from, size_t bytes) { return from <= end && end - from >= bytes; };
  int glyph = 0;
  switch (sub.format) {
    case 0:
      // Format 0 is a 6-byte header followed by one glyph byte for each of the 256 codes.
      if (code < 256 && fits(at + 6, 256))
        glyph = static_cast<uint8_t>(cmap_[at + 6 + code]);
      break;
    case 4: {
      // Format 4 holds 16-bit codes, so larger ones cannot be in it. Its fixed header is 14 bytes.
      if (code > 0xFFFF || !fits(at, 14))
        break;
      // The header stores twice the number of segments.
      const size_t seg_count = U16(cmap_, at + 6) / 2;
      // Four parallel arrays follow the header, with two padding bytes between the ends and the
      // starts. For a subtable at 100 with 3 segments, the ends begin at 114, the starts at 122,
      // the deltas at 128 and the offsets at 134.
      const size_t ends = at + 14, starts = ends + 2 * seg_count + 2;
      const size_t deltas = starts + 2 * seg_count, offsets = deltas + 2 * seg_count;
      // Covers the four arrays and the padding in one test, so the reads in the loop need none of
      // their own. With 3 segments that is 26 bytes, 114 to 139 in the example above.
      if (!fits(ends, 8 * seg_count + 2))
        break;
      for (size_t s = 0; s < seg_count; ++s) {
        // Segments are sorted by their end code, so the first one whose end is not below the code
        // is the one that can hold it.
        if (code > U16(cmap_, ends + 2 * s))
          continue;
        const uint32_t start = U16(cmap_, starts + 2 * s);
        // The code lies in the gap before this segment, and later segments start higher still, so
        // the search ends with glyph 0.
        if (code < start)
          break;
        const uint32_t delta = U16(cmap_, deltas + 2 * s);
        const uint32_t range = U16(cmap_, offsets + 2 * s);
        if (range == 0) {
          // The sum is taken modulo 65536, which is how negative deltas work: -60 is stored as
          // 65476, and code 65 gives 65541, cut to glyph 5.
          glyph = static_cast<int>((code + delta) & 0xFFFF);
        } else {
          // The range offset counts from its own place in the offsets array, not from the start of
          // the subtable. With the offsets at 134, segment 1, a range of 4 and a code 3 above the
          // start, the glyph is read at 134 + 2 + 4 + 6 = 146.
          const size_t where = offsets + 2 * s + range + 2 * size_t(code - start);
          if (fits(where, 2)) {
            const uint32_t g = U16(cmap_, where);
            // A 0 in the glyph array means the missing glyph and must stay 0; adding the delta
            // would turn it into some unrelated glyph.
            glyph = g == 0 ? 0 : static_cast<int>((g + delta) & 0xFFFF);
          }
        }
        break;
      }
      break;
    }
    case 6: {
      // Format 6 has a 10-byte header with the first code and the count, then one 16-bit glyph for
      // each code in the run.
      if (!fits(at, 10))
        break;
      const uint32_t first = U16(cmap_, at + 6), count = U16(cmap_, at + 8);
      // `code >= first` has to come first, since the unsigned difference would wrap for smaller
      // codes. With a first code of 32, code 65 is entry 33, at byte 10 + 66 = 76 of the subtable.
      if (code >= first && code - first < count && fits(at + 10 + 2 * size_t(code - first), 2))
        glyph = static_cast<int>(U16(cmap_, at + 10 + 2 * size_t(code - first)));
      break;
    }
    case 12: {
      if (!fits(at, 16))
        break;
      const size_t groups = U32(cmap_, at + 12);
      // The group count is a 32-bit number from the font. Testing each 12-byte group against the
      // subtable's end stops the loop at the real data, however large the count is.
      for (size_t i = 0; i < groups && fits(at + 16 + 12 * i, 12); ++i) {
        const size_t g = at + 16 + 12 * i;
        const uint32_t first = U32(cmap_, g), last = U32(cmap_, g + 4);
        if (code >= first && code <= last) {
          // Glyphs run on with the codes inside a group: with the first code 0x41 and start glyph
          // 10, code 0x43 gives glyph 12.
          glyph = static_cast<int>(U32(cmap_, g + 8) + (code - first));
          break;
        }
      }
      break;
    }
    default:
      break;
  }
  // One range check serves all formats. A negative glyph or one beyond the font becomes 0, so
  // callers can use a non-zero result as a glyph index. With a glyph count of 0, nothing is ever
  // found.
  return glyph > 0 && glyph < glyph_count_ ? glyph : 0;
}

// Searches the post names in glyph order, so of two glyphs with the same name the lower index
// wins. It returns 0 when there is no match.
int TTrueTypeGlyphs::ByName(const std::string& name) const {
  if (name.empty() || name == ".notdef")
    return 0;
  // Starts at 1 because glyph 0 is the missing glyph, and its index could not be told from "not
  // found".
  for (size_t g = 1; g < names_.size(); ++g)
    if (names_[g] == name)
      return static_cast<int>(g);
  return 0;
}

// Finds a glyph for each of the 256 codes through a chain of attempts, where the first non-zero
// answer wins. There are two main ways, by the encoding's glyph name and by the raw code;
// `symbolic` decides which goes first, and the other is the fallback. Codes that none of them
// reach stay at 0, and BuildCodeCmap() leaves those out of the cmap.
std::array<uint16_t, 256> TTrueTypeGlyphs::ResolveCodes(const SFontEncoding* encoding,
                                                        bool symbolic) const {
  // Turns glyph names back into Macintosh codes, which the (1,0) subtable is keyed by.
  SFontEncoding mac;
  MakeNamedEncoding("macroman", &mac);
  std::array<uint16_t, 256> out{};
  for (int c = 0; c < 256; ++c) {
    // Without an encoding, or without a name for this code, the way by names gives 0 and the code
    // itself has to lead to the glyph.
    const std::string* name = encoding != nullptr ? encoding->GetNameOrNull(c) : nullptr;
    auto by_names = [&]() -> int {
      if (name == nullptr)
        return 0;
      const int32_t u = NameUnicode(*name);
      // The name's Unicode value is looked up in the Windows Unicode subtable first, then in the
      // Unicode platform's. For a code named "A" that means asking both for 0x41, whatever the
      // code is.
      if (u > 0) {
        if (int g = Lookup(3, 1, static_cast<uint32_t>(u)))
          return g;
        if (int g = Lookup(0, 3, static_cast<uint32_t>(u)))
          return g;
      }
      // A negative answer means that the Macintosh encoding lacks the name, so there is no code to
      // ask the (1,0) subtable for.
      const int mac_code = mac.CodeOf(*name);
      if (mac_code >= 0)
        if (int g = Lookup(1, 0, static_cast<uint32_t>(mac_code)))
          return g;
      // The names in post come last, for glyphs that no cmap subtable reaches through the name.
      // This also serves names without a Unicode value.
      return ByName(*name);
    };
    auto by_codes = [&]() -> int {
      const auto code = static_cast<uint32_t>(c);
      // Symbol subtables usually keep their codes in a private-use page, so the pages are tried
      // before the bare code. Code 0x41 is looked up as 0xF041, 0xF141, 0xF241 and then 0x41.
      for (uint32_t page : {0xF000u, 0xF100u, 0xF200u, 0u})
        if (int g = Lookup(3, 0, page + code))
          return g;
      // The Macintosh subtable is keyed by single bytes, so the code goes in unchanged.
      return Lookup(1, 0, code);
    };
    // A symbolic font's own codes are trusted before its names; for other fonts the encoding's
    // names go first.
    int g = symbolic ? by_codes() : by_names();
    if (g == 0)
      g = symbolic ? by_names() : by_codes();
    // A font with a Unicode cmap only, keyed by the codes themselves.
    if (g == 0)
      g = Lookup(3, 1, static_cast<uint32_t>(c));
    // With no subtable recorded at all, the code is taken as the glyph index, as long as the font
    // has that many glyphs. A font with some subtable that merely lacks the code does not get this
    // guess.
    if (g == 0 && c < glyph_count_ && sub_count_ == 0)
      g = c;
    // The cast loses nothing for a glyph count read from maxp, which is at most 65535: each way
    // above yields an index below that count.
    out[static_cast<size_t>(c)] = static_cast<uint16_t>(g);
  }
  return out;
}

}  // namespace pdf
