// The CFF standard strings, predefined charsets and Expert Encoding (the published tables of
// the Compact Font Format, Appendices A to C).
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffPrimitives.h"

namespace pdf::cff {
namespace {

const char* const kStandardStrings[kStdStringCount] = {".notdef",
                                                       "space",
                                                       "exclam",
                                                       "quotedbl",
                                                       "numbersign",
                                                       "dollar",
                                                       "percent",
                                                       "ampersand",
                                                       "quoteright",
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
                                                       "quoteleft",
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
                                                       "exclamdown",
                                                       "cent",
                                                       "sterling",
                                                       "fraction",
                                                       "yen",
                                                       "florin",
                                                       "section",
                                                       "currency",
                                                       "quotesingle",
                                                       "quotedblleft",
                                                       "guillemotleft",
                                                       "guilsinglleft",
                                                       "guilsinglright",
                                                       "fi",
                                                       "fl",
                                                       "endash",
                                                       "dagger",
                                                       "daggerdbl",
                                                       "periodcentered",
                                                       "paragraph",
                                                       "bullet",
                                                       "quotesinglbase",
                                                       "quotedblbase",
                                                       "quotedblright",
                                                       "guillemotright",
                                                       "ellipsis",
                                                       "perthousand",
                                                       "questiondown",
                                                       "grave",
                                                       "acute",
                                                       "circumflex",
                                                       "tilde",
                                                       "macron",
                                                       "breve",
                                                       "dotaccent",
                                                       "dieresis",
                                                       "ring",
                                                       "cedilla",
                                                       "hungarumlaut",
                                                       "ogonek",
                                                       "caron",
                                                       "emdash",
                                                       "AE",
                                                       "ordfeminine",
                                                       "Lslash",
                                                       "Oslash",
                                                       "OE",
                                                       "ordmasculine",
                                                       "ae",
                                                       "dotlessi",
                                                       "lslash",
                                                       "oslash",
                                                       "oe",
                                                       "germandbls",
                                                       "onesuperior",
                                                       "logicalnot",
                                                       "mu",
                                                       "trademark",
                                                       "Eth",
                                                       "onehalf",
                                                       "plusminus",
                                                       "Thorn",
                                                       "onequarter",
                                                       "divide",
                                                       "brokenbar",
                                                       "degree",
                                                       "thorn",
                                                       "threequarters",
                                                       "twosuperior",
                                                       "registered",
                                                       "minus",
                                                       "eth",
                                                       "multiply",
                                                       "threesuperior",
                                                       "copyright",
                                                       "Aacute",
                                                       "Acircumflex",
                                                       "Adieresis",
                                                       "Agrave",
                                                       "Aring",
                                                       "Atilde",
                                                       "Ccedilla",
                                                       "Eacute",
                                                       "Ecircumflex",
                                                       "Edieresis",
                                                       "Egrave",
                                                       "Iacute",
                                                       "Icircumflex",
                                                       "Idieresis",
                                                       "Igrave",
                                                       "Ntilde",
                                                       "Oacute",
                                                       "Ocircumflex",
                                                       "Odieresis",
                                                       "Ograve",
                                                       "Otilde",
                                                       "Scaron",
                                                       "Uacute",
                                                       "Ucircumflex",
                                                       "Udieresis",
                                                       "Ugrave",
                                                       "Yacute",
                                                       "Ydieresis",
                                                       "Zcaron",
                                                       "aacute",
                                                       "acircumflex",
                                                       "adieresis",
                                                       "agrave",
                                                       "aring",
                                                       "atilde",
                                                       "ccedilla",
                                                       "eacute",
                                                       "ecircumflex",
                                                       "edieresis",
                                                       "egrave",
                                                       "iacute",
                                                       "icircumflex",
                                                       "idieresis",
                                                       "igrave",
                                                       "ntilde",
                                                       "oacute",
                                                       "ocircumflex",
                                                       "odieresis",
                                                       "ograve",
                                                       "otilde",
                                                       "scaron",
                                                       "uacute",
                                                       "ucircumflex",
                                                       "udieresis",
                                                       "ugrave",
                                                       "yacute",
                                                       "ydieresis",
                                                       "zcaron",
                                                       "exclamsmall",
                                                       "Hungarumlautsmall",
                                                       "dollaroldstyle",
                                                       "dollarsuperior",
                                                       "ampersandsmall",
                                                       "Acutesmall",
                                                       "parenleftsuperior",
                                                       "parenrightsuperior",
                                                       "twodotenleader",
                                                       "onedotenleader",
                                                       "zerooldstyle",
                                                       "oneoldstyle",
                                                       "twooldstyle",
                                                       "threeoldstyle",
                                                       "fouroldstyle",
                                                       "fiveoldstyle",
                                                       "sixoldstyle",
                                                       "sevenoldstyle",
                                                       "eightoldstyle",
                                                       "nineoldstyle",
                                                       "commasuperior",
                                                       "threequartersemdash",
                                                       "periodsuperior",
                                                       "questionsmall",
                                                       "asuperior",
                                                       "bsuperior",
                                                       "centsuperior",
                                                       "dsuperior",
                                                       "esuperior",
                                                       "isuperior",
                                                       "lsuperior",
                                                       "msuperior",
                                                       "nsuperior",
                                                       "osuperior",
                                                       "rsuperior",
                                                       "ssuperior",
                                                       "tsuperior",
                                                       "ff",
                                                       "ffi",
                                                       "ffl",
                                                       "parenleftinferior",
                                                       "parenrightinferior",
                                                       "Circumflexsmall",
                                                       "hyphensuperior",
                                                       "Gravesmall",
                                                       "Asmall",
                                                       "Bsmall",
                                                       "Csmall",
                                                       "Dsmall",
                                                       "Esmall",
                                                       "Fsmall",
                                                       "Gsmall",
                                                       "Hsmall",
                                                       "Ismall",
                                                       "Jsmall",
                                                       "Ksmall",
                                                       "Lsmall",
                                                       "Msmall",
                                                       "Nsmall",
                                                       "Osmall",
                                                       "Psmall",
                                                       "Qsmall",
                                                       "Rsmall",
                                                       "Ssmall",
                                                       "Tsmall",
                                                       "Usmall",
                                                       "Vsmall",
                                                       "Wsmall",
                                                       "Xsmall",
                                                       "Ysmall",
                                                       "Zsmall",
                                                       "colonmonetary",
                                                       "onefitted",
                                                       "rupiah",
                                                       "Tildesmall",
                                                       "exclamdownsmall",
                                                       "centoldstyle",
                                                       "Lslashsmall",
                                                       "Scaronsmall",
                                                       "Zcaronsmall",
                                                       "Dieresissmall",
                                                       "Brevesmall",
                                                       "Caronsmall",
                                                       "Dotaccentsmall",
                                                       "Macronsmall",
                                                       "figuredash",
                                                       "hypheninferior",
                                                       "Ogoneksmall",
                                                       "Ringsmall",
                                                       "Cedillasmall",
                                                       "questiondownsmall",
                                                       "oneeighth",
                                                       "threeeighths",
                                                       "fiveeighths",
                                                       "seveneighths",
                                                       "onethird",
                                                       "twothirds",
                                                       "zerosuperior",
                                                       "foursuperior",
                                                       "fivesuperior",
                                                       "sixsuperior",
                                                       "sevensuperior",
                                                       "eightsuperior",
                                                       "ninesuperior",
                                                       "zeroinferior",
                                                       "oneinferior",
                                                       "twoinferior",
                                                       "threeinferior",
                                                       "fourinferior",
                                                       "fiveinferior",
                                                       "sixinferior",
                                                       "seveninferior",
                                                       "eightinferior",
                                                       "nineinferior",
                                                       "centinferior",
                                                       "dollarinferior",
                                                       "periodinferior",
                                                       "commainferior",
                                                       "Agravesmall",
                                                       "Aacutesmall",
                                                       "Acircumflexsmall",
                                                       "Atildesmall",
                                                       "Adieresissmall",
                                                       "Aringsmall",
                                                       "AEsmall",
                                                       "Ccedillasmall",
                                                       "Egravesmall",
                                                       "Eacutesmall",
                                                       "Ecircumflexsmall",
                                                       "Edieresissmall",
                                                       "Igravesmall",
                                                       "Iacutesmall",
                                                       "Icircumflexsmall",
                                                       "Idieresissmall",
                                                       "Ethsmall",
                                                       "Ntildesmall",
                                                       "Ogravesmall",
                                                       "Oacutesmall",
                                                       "Ocircumflexsmall",
                                                       "Otildesmall",
                                                       "Odieresissmall",
                                                       "OEsmall",
                                                       "Oslashsmall",
                                                       "Ugravesmall",
                                                       "Uacutesmall",
                                                       "Ucircumflexsmall",
                                                       "Udieresissmall",
                                                       "Yacutesmall",
                                                       "Thornsmall",
                                                       "Ydieresissmall",
                                                       "001.000",
                                                       "001.001",
                                                       "001.002",
                                                       "001.003",
                                                       "Black",
                                                       "Bold",
                                                       "Book",
                                                       "Light",
                                                       "Medium",
                                                       "Regular",
                                                       "Roman",
                                                       "Semibold"};

// Appends the SIDs first..last to a list.
void Range(std::vector<uint16_t>* list, int first, int last) {
  for (int sid = first; sid <= last; ++sid)
    list->push_back(static_cast<uint16_t>(sid));
}

std::vector<uint16_t> MakeIsoAdobe() {
  std::vector<uint16_t> list;
  Range(&list, 1, 228);
  return list;
}

std::vector<uint16_t> MakeExpert() {
  std::vector<uint16_t> l;
  l.push_back(1);
  Range(&l, 229, 238);
  l.insert(l.end(), {13, 14, 15, 99});
  Range(&l, 239, 248);
  l.insert(l.end(), {27, 28});
  Range(&l, 249, 266);
  l.insert(l.end(), {109, 110});
  Range(&l, 267, 318);
  l.insert(l.end(), {158, 155, 163});
  Range(&l, 319, 326);
  l.insert(l.end(), {150, 164, 169});
  Range(&l, 327, 378);
  return l;
}

std::vector<uint16_t> MakeExpertSubset() {
  std::vector<uint16_t> l;
  l.insert(l.end(), {1, 231, 232});
  Range(&l, 235, 238);
  l.insert(l.end(), {13, 14, 15, 99});
  Range(&l, 239, 248);
  l.insert(l.end(), {27, 28});
  Range(&l, 249, 251);
  Range(&l, 253, 266);
  l.insert(l.end(), {109, 110, 267, 268, 269, 270, 272, 300, 301, 302, 305, 314, 315});
  l.insert(l.end(), {158, 155, 163});
  Range(&l, 320, 326);
  l.insert(l.end(), {150, 164, 169});
  Range(&l, 327, 346);
  return l;
}

struct ExpertEncodingTable {
  uint16_t sid[256] = {};
  ExpertEncodingTable() {
    // (first code, first SID, count) runs of consecutive SIDs.
    static const uint16_t kRuns[][3] = {
        {32, 1, 1},    {33, 229, 2},  {36, 231, 8},  {44, 13, 3},   {47, 99, 1},   {48, 239, 10},
        {58, 27, 2},   {60, 249, 4},  {65, 253, 5},  {73, 258, 1},  {76, 259, 4},  {82, 263, 3},
        {86, 266, 1},  {87, 109, 2},  {89, 267, 3},  {93, 270, 34}, {161, 304, 3}, {166, 307, 5},
        {172, 312, 1}, {175, 313, 1}, {178, 314, 2}, {182, 316, 3}, {188, 158, 1}, {189, 155, 1},
        {190, 163, 1}, {191, 319, 7}, {200, 326, 1}, {201, 150, 1}, {202, 164, 1}, {203, 169, 1},
        {204, 327, 52}};
    for (const auto& run : kRuns) {
      for (int i = 0; i < run[2]; ++i)
        sid[run[0] + i] = static_cast<uint16_t>(run[1] + i);
    }
  }
};

}  // namespace

const char* StdString(int sid) {
  return sid >= 0 && sid < kStdStringCount ? kStandardStrings[sid] : nullptr;
}

int StdStringIndex(const char* name) {
  if (name == nullptr)
    throw TException(0, "StdStringIndex: no name");
  static const auto* const kMap = [] {
    auto* map = new std::unordered_map<std::string_view, int>();
    for (int i = kStdStringCount - 1; i >= 0; --i)
      (*map)[kStandardStrings[i]] = i;  // the first match wins
    return map;
  }();
  const auto it = kMap->find(std::string_view(name));
  return it != kMap->end() ? it->second : kStdStringCount;
}

int StdStringIndex(const std::string& name) {
  if (name.find('\0') != std::string::npos)
    return kStdStringCount;
  return StdStringIndex(name.c_str());
}

const std::vector<uint16_t>& PredefinedCharset(int which) {
  static const std::vector<uint16_t> kIso = MakeIsoAdobe();
  static const std::vector<uint16_t> kExpert = MakeExpert();
  static const std::vector<uint16_t> kSubset = MakeExpertSubset();
  return which == 1 ? kExpert : which == 2 ? kSubset : kIso;
}

const uint16_t* ExpertEncoding() {
  static const ExpertEncodingTable kTable;
  return kTable.sid;
}

}  // namespace pdf::cff
