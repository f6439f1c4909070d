// The font list's builders: a font dictionary of a page's Font resources becomes a font
// object, registered or mapped, ready for text output.
#pragma once

#include <cstddef>

namespace pdf {

class SDictObj;
class TPDFBase;
class TPDFDoc;

// By the dictionary's Subtype: Type1 and MMType1, TrueType. CIDFontType0/2 met as a
// top-level font, Type0 and Type3 give no font object; another Subtype raises 35. Errors of
// the dictionary's entries pass to the caller (the font is deleted).
TPDFBase* FTreatFontDict(TPDFDoc* document, const char* name, size_t name_length, SDictObj* dict);

// Registers FTreatFontDict as the PDF library's font builder.
void BindFontBuilders();

}  // namespace pdf
