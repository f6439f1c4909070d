// Font dictionaries into font objects, in the order text output relies on: entries, widths,
// BaseFont analysis, encoding, widths table, then registration or mapping.
#include "pdf/render/fonts/FontListBuilders.h"

#include <memory>

#include "pdf/core/document/Document.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/EncodingTables.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontObjects.h"
#include "pdf/render/fonts/Type3Font.h"

namespace pdf {
namespace {

// The default encoding of every document: StandardEncoding.
const TFontEncoding& DefaultEncoding() {
  thread_local const TFontEncoding encoding =
      TFontEncoding::Builtin(kStandardEncoding, "TFontList::FTreatFontDict");
  return encoding;
}

std::unique_ptr<TFont> FCreateType1(int32_t kind, const char* name, size_t length, SDictObj* dict) {
  auto font = std::make_unique<TFont>(kind, name, length);
  font->ReadSimple(dict, DefaultEncoding());
  int32_t registered = 0;
  if (font->has_info && font->info.standard != nullptr) {
    // The glyphs advance by the widths the file gives; a standard font's own metrics stand in
    // only where it gives none.
    if (font->widths.empty())
      font->UseStandardWidths();
    registered = font->LoadStdFont();
  } else if (font->descriptor != nullptr && font->descriptor->font_file[0] != nullptr) {
    registered = font->CreateAndLoadType1();
  } else if (font->descriptor != nullptr && font->descriptor->font_file[2] != nullptr) {
    registered = font->CreateAndLoadCFF();
  }
  if (registered == 0)
    font->MapFont();
  return font;
}

std::unique_ptr<TFont> FCreateTrueType(const char* name, size_t length, SDictObj* dict) {
  auto font = std::make_unique<TFont>(kFontTrueType, name, length);
  font->ReadSimple(dict, DefaultEncoding());
  if (font->CreateAndLoadTrueType() == 0)
    font->MapFont();
  return font;
}

// A Type 0 font becomes its drawing font; a descendant of another Subtype gives none.
std::unique_ptr<TFont> FCreateType0(const char* name, size_t length, SDictObj* dict) {
  const int32_t descendant = FDescendantSubtype(dict);
  if (descendant != kCIDFontType0Id && descendant != kCIDFontType2Id)
    return nullptr;
  auto font = std::make_unique<TFont>(descendant == kCIDFontType0Id ? kFontType1 : kFontTrueType,
                                      name, length);
  font->ReadComposite(dict, DefaultEncoding());
  if (font->CreateAndLoadCIDFont() == 0)
    font->MapFont();
  return font;
}

std::unique_ptr<TFont> FCreateType3(TPDFDoc* document,
                                    const char* name,
                                    size_t length,
                                    SDictObj* dict) {
  auto font = std::make_unique<TFont_Type3>(document, name, length);
  font->ReadType3(dict, DefaultEncoding());
  return font;
}

}  // namespace

TPDFBase* FTreatFontDict(TPDFDoc* document, const char* name, size_t name_length, SDictObj* dict) {
  if (dict == nullptr)
    RaisePDFError(25, "TFontList::FTreatFontDict");
  // References inside the font's dictionaries load through the document's objects.
  SFontObjectScope scope(document);
  const int32_t kind = FLookForSubType(dict, document);
  switch (kind) {
    case kFontType1:
    case kFontMMType1:
      return FCreateType1(kind, name, name_length, dict).release();
    case kFontTrueType:
      return FCreateTrueType(name, name_length, dict).release();
    case kFontType0:
      return FCreateType0(name, name_length, dict).release();
    case kFontType3:
      return FCreateType3(document, name, name_length, dict).release();
    case kFontCIDFontType0:
    case kFontCIDFontType2:
      return nullptr;
    default:
      RaisePDFError(35, "TFontList::FTreatFontDict");
  }
}

void BindFontBuilders() {
  RegisterFontBuilder(&FTreatFontDict);
}

}  // namespace pdf
