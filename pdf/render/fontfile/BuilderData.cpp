// Encodings and name bounds of the data the PDF font object hands to the builders.
#include "pdf/render/fontfile/BuilderData.h"

#include <sstream>

#include "pdf/render/fontfile/CffPrimitives.h"

namespace pdf {

const std::string* SFontEncoding::GetNameOrNull(int code) const {
  if (code < 0 || code > 255 || names[static_cast<size_t>(code)].empty())
    return nullptr;
  return &names[static_cast<size_t>(code)];
}

int SFontEncoding::CodeOf(const std::string& name) const {
  if (name.empty())
    return -1;
  for (int c = 0; c < 256; ++c) {
    if (names[static_cast<size_t>(c)] == name)
      return c;
  }
  return -1;
}

std::string BoundName(const std::string& name) {
  return name.size() > kMaxFontNameBytes ? name.substr(0, kMaxFontNameBytes) : name;
}

namespace {

void Fill(SFontEncoding* e, int first, const char* names) {
  std::istringstream in(names);
  std::string name;
  int code = first;
  while (in >> name && code < 256) {
    if (name != "-")
      e->names[static_cast<size_t>(code)] = name;
    ++code;
  }
}

}  // namespace

bool MakeNamedEncoding(const std::string& which, SFontEncoding* e) {
  *e = SFontEncoding{};
  if (which != "standard" && which != "winansi" && which != "macroman")
    return false;
  for (int c = 32; c <= 126; ++c)
    e->names[static_cast<size_t>(c)] = cff::StdString(c - 31);
  if (which == "standard") {
    // Codes 161 onwards by their standard-string SIDs.
    static const int kHigh[][2] = {
        {161, 96},  {162, 97},  {163, 98},  {164, 99},  {165, 100}, {166, 101}, {167, 102},
        {168, 103}, {169, 104}, {170, 105}, {171, 106}, {172, 107}, {173, 108}, {174, 109},
        {175, 110}, {177, 111}, {178, 112}, {179, 113}, {180, 114}, {182, 115}, {183, 116},
        {184, 117}, {185, 118}, {186, 119}, {187, 120}, {188, 121}, {189, 122}, {191, 123},
        {193, 124}, {194, 125}, {195, 126}, {196, 127}, {197, 128}, {198, 129}, {199, 130},
        {200, 131}, {202, 132}, {203, 133}, {205, 134}, {206, 135}, {207, 136}, {208, 137},
        {225, 138}, {227, 139}, {232, 140}, {233, 141}, {234, 142}, {235, 143}, {241, 144},
        {245, 145}, {248, 146}, {249, 147}, {250, 148}, {251, 149}};
    for (const auto& [code, sid] : kHigh)
      e->names[static_cast<size_t>(code)] = cff::StdString(sid);
    return true;
  }
  e->names[39] = "quotesingle";
  e->names[96] = "grave";
  if (which == "winansi") {
    Fill(e, 128,
         "Euro - quotesinglbase florin quotedblbase ellipsis dagger daggerdbl circumflex "
         "perthousand Scaron guilsinglleft OE - Zcaron - - quoteleft quoteright quotedblleft "
         "quotedblright bullet endash emdash tilde trademark scaron guilsinglright oe - zcaron "
         "Ydieresis space exclamdown cent sterling currency yen brokenbar section dieresis "
         "copyright ordfeminine guillemotleft logicalnot hyphen registered macron degree "
         "plusminus twosuperior threesuperior acute mu paragraph periodcentered cedilla "
         "onesuperior ordmasculine guillemotright onequarter onehalf threequarters "
         "questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave "
         "Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde Ograve "
         "Oacute Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex "
         "Udieresis Yacute Thorn germandbls agrave aacute acircumflex atilde adieresis aring "
         "ae ccedilla egrave eacute ecircumflex edieresis igrave iacute icircumflex idieresis "
         "eth ntilde ograve oacute ocircumflex otilde odieresis divide oslash ugrave uacute "
         "ucircumflex udieresis yacute thorn ydieresis");
    return true;
  }
  Fill(e, 128,
       "Adieresis Aring Ccedilla Eacute Ntilde Odieresis Udieresis aacute agrave acircumflex "
       "adieresis atilde aring ccedilla eacute egrave ecircumflex edieresis iacute igrave "
       "icircumflex idieresis ntilde oacute ograve ocircumflex odieresis otilde uacute ugrave "
       "ucircumflex udieresis dagger degree cent sterling section bullet paragraph germandbls "
       "registered copyright trademark acute dieresis - AE Oslash - plusminus - - yen mu - - "
       "- - - ordfeminine ordmasculine - ae oslash questiondown exclamdown logicalnot - florin "
       "- - guillemotleft guillemotright ellipsis space Agrave Atilde Otilde OE oe endash "
       "emdash quotedblleft quotedblright quoteleft quoteright divide - ydieresis Ydieresis "
       "fraction currency guilsinglleft guilsinglright fi fl daggerdbl periodcentered "
       "quotesinglbase quotedblbase perthousand Acircumflex Ecircumflex Aacute Edieresis "
       "Egrave Iacute Icircumflex Idieresis Igrave Oacute Ocircumflex - Ograve Uacute "
       "Ucircumflex Ugrave dotlessi circumflex tilde macron breve dotaccent ring cedilla "
       "hungarumlaut ogonek caron");
  return true;
}

}  // namespace pdf
