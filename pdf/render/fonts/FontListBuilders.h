// The font list's builders: a font dictionary of a page's Font resources becomes a font
// object, registered or mapped, ready for text output.
#pragma once

#include <cstddef>

namespace pdf {

class SDictObj;
class TPDFBase;
class TPDFDoc;

// By the dictionary's Subtype: Type1 and MMType1, TrueType, Type3 (a TFont_Type3), Type0
// (its drawing font, kind 1 or 4, with the descendant's values). CIDFontType0/2 met as a
// top-level font, and a Type0 whose descendant has another Subtype, give no font object;
// another Subtype raises 35. Errors of the dictionary's entries pass to the caller (the font
// is deleted).
TPDFBase* FTreatFontDict(TPDFDoc* document, const char* name, size_t name_length, SDictObj* dict);

// Registers FTreatFontDict as the PDF library's font builder.
void BindFontBuilders();

}  // namespace pdf
