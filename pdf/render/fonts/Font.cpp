// Simple font objects: descriptor reading and the walk over a font dictionary.
#include "pdf/render/fonts/Font.h"

#include <cstring>

#include "pdf/core/document/Document.h"
#include "pdf/core/fonts/FontTypes.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fonts/CodeWidths.h"
#include "pdf/render/fonts/CompositeFont.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/FontMetrics.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {
namespace {

// Reads a simple font's dictionary into a TFont. FLookForSubType gives the font kind, and
// ReadSimple then collects the entries, hands the descriptor to ReadFontDescriptor and the
// ToUnicode stream to TreatToUnicode, and derives style, encoding and widths from what it found.
// Values of a wrong type mostly raise a PDF error, while a ToUnicode stream that fails to parse
// only leaves its error code in the font. ComputeFlags depends on the style and descriptor and so
// comes after the reading.
bool IsName(const SPDFObject* v) {
  return v != nullptr && (v->type == kObjName || v->type == kObjKeyword);
}

// The cast is unchecked, so callers test for a name or string first. The view points into the
// object's own bytes and must not outlive it.
std::string_view TextOf(const SPDFObject* v) {
  const auto* s = static_cast<const SStringObj*>(v);
  return std::string_view(reinterpret_cast<const char*>(s->data), s->length);
}

float Number(const SPDFObject* v) {
  if (v == nullptr || (v->type != kObjInt && v->type != kObjInt64 && v->type != kObjReal))
    RaisePDFError(25, "number expected");
  return GetRealObj(v);
}

// The type is checked before the reference is taken, so a raise leaves no count behind. The caller
// owns the reference returned; for a descriptor its destructor gives it back.
SStreamObj* CountedStream(const SPDFObject* v, const char* context) {
  if (v == nullptr || v->type != kObjStream)
    RaisePDFError(25, context);
  auto* stream = const_cast<SStreamObj*>(static_cast<const SStreamObj*>(v));
  stream->AddRef();
  return stream;
}

}  // namespace

// A missing Subtype raises 34, one that is neither name nor string 25, and an unknown one 35 with
// its text, so a returned kind is never negative.
int32_t FLookForSubType(const SDictObj* dict, const TPDFDoc* document) {
  const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("Subtype", 0)));
  if (v == nullptr)
    RaisePDFError(34, "TFontList::FLookForSubType");
  if (!IsName(v) && v->type != kObjString)
    RaisePDFError(25, "TFontList::FLookForSubType");
  const std::string_view text = TextOf(v);
  const int32_t kind = LookupFontType(document != nullptr ? document->font_types() : nullptr,
                                      text.data(), text.size());
  if (kind < 0)
    RaisePDFErrorText(35, text.data(), text.size());
  return kind;
}

// Gives back the references CountedStream took. As ReadSimple holds the descriptor in a unique_ptr
// while reading, this also runs for a descriptor left half filled by a raise.
TFontDescriptor::~TFontDescriptor() {
  for (SStreamObj* s : font_file) {
    if (s != nullptr)
      ReleaseObject(s);
  }
  if (cid_set != nullptr)
    ReleaseObject(cid_set);
}

// Splits at slashes, so "/A/B" gives .notdef, A, B. Text outside a name is skipped.
std::vector<std::string> SplitCharSet(const uint8_t* text, size_t length) {
  std::vector<std::string> names;
  bool notdef = false;
  for (size_t i = 0; i < length;) {
    if (text[i] != '/') {
      ++i;
      continue;
    }
    const size_t start = ++i;
    // A slash ends the name without being consumed, so that the outer loop sees it as the start of
    // the next one.
    while (i < length && text[i] != '/' && text[i] != ')' && text[i] != ' ' && text[i] != '\t' &&
           text[i] != '\r' && text[i] != '\n')
      ++i;
    // Two slashes in a row enclose no name, and nothing is added for them.
    if (i > start) {
      names.emplace_back(reinterpret_cast<const char*>(text) + start, i - start);
      notdef |= names.back() == ".notdef";
    }
  }
  // A .notdef the text lists stays at its place; otherwise it goes first, so the result is never
  // empty.
  if (!notdef)
    names.insert(names.begin(), ".notdef");
  return names;
}

// Expects a fresh descriptor: entries absent from the dictionary leave their fields as they are,
// and stream slots are set without releasing an earlier stream.
void ReadFontDescriptor(const SPDFObject* value, TFontDescriptor* d) {
  if (value == nullptr || value->type != kObjDict)
    RaisePDFError(25, "TFont::FontDescriptor");
  const auto* dict = static_cast<const SDictObj*>(value);
  d->number = dict->number;
  d->generation = dict->generation;
  struct NumberKey {
    const char* key;
    float TFontDescriptor::*field;
  };
  static const NumberKey kNumbers[] = {{"ItalicAngle", &TFontDescriptor::italic_angle},
                                       {"Ascent", &TFontDescriptor::ascent},
                                       {"Descent", &TFontDescriptor::descent},
                                       {"Leading", &TFontDescriptor::leading},
                                       {"CapHeight", &TFontDescriptor::cap_height},
                                       {"XHeight", &TFontDescriptor::x_height},
                                       {"StemH", &TFontDescriptor::stem_h},
                                       {"StemV", &TFontDescriptor::stem_v},
                                       {"AvgWidth", &TFontDescriptor::avg_width},
                                       {"MaxWidth", &TFontDescriptor::max_width},
                                       {"MissingWidth", &TFontDescriptor::missing_width}};
  for (const NumberKey& k : kNumbers) {
    if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword(k.key, 0))))
      d->*k.field = Number(v);
  }
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("Flags", 0))))
    d->flags = ReduceDescriptorFlags(GetNumberObj(v));
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("FontBBox", 0)))) {
    if (v->type != kObjArray)
      RaisePDFError(25, "number expected");
    const auto* box = static_cast<const SArrayObj*>(v);
    // A shorter array leaves the remaining sides unchanged, and items past the fourth are ignored.
    for (uint32_t i = 0; i < 4 && i < box->Count(); ++i)
      d->bbox[i] = Number(FontValue(box->items[i]));
  }
  static const char* const kFiles[] = {"FontFile", "FontFile2", "FontFile3"};
  static const char* const kFileContexts[] = {"TFontDescriptor::TreatFontFile",
                                              "TFontDescriptor::TreatFontFile2",
                                              "TFontDescriptor::TreatFontFile3"};
  // The index ties key, error context and slot together, so FontFile2 lands in font_file[1]; the
  // two lists must keep the same order.
  for (int i = 0; i < 3; ++i) {
    if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword(kFiles[i], 0))))
      d->font_file[i] = CountedStream(v, kFileContexts[i]);
  }
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("CharSet", 0)))) {
    if (v->type != kObjString && v->type != kObjHexString && !IsName(v))
      RaisePDFErrorNum(25, 0);
    const auto* s = static_cast<const SStringObj*>(v);
    d->char_set = SplitCharSet(s->data, s->length);
  }
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("CIDSet", 0))))
    d->cid_set = CountedStream(v, "TFontDescriptor::TreatCIDSet");
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("Lang", 0)))) {
    // Unlike CharSet, a Lang of another type is ignored instead of raising.
    if (v->type == kObjString || v->type == kObjHexString || IsName(v))
      d->lang.assign(TextOf(v));
  }
}

// A length of 0 with text given means the text is null-terminated and is measured here.
TFont::TFont(int32_t kind, const char* name_text, size_t name_length)
    : kind(kind),
      name(name_text, name_length == 0 && name_text ? std::strlen(name_text) : name_length) {}

TFont::~TFont() = default;

void TFont::TreatToUnicode(const SPDFObject* value) {
  if (value == nullptr || value->type != kObjStream)
    return;
  const auto* stream = static_cast<const SStreamObj*>(value);
  // Set before parsing, so it also holds for a stream that then fails.
  to_unicode_given = true;
  to_unicode = std::make_unique<TCMap>();
  try {
    to_unicode->Parse(stream->data, stream->data_length);
  } catch (const TException& e) {
    // The map object stays in place after a failure, so ReadSimple can still complete it from the
    // widths.
    to_unicode_error = e.code();
  }
}

void TFont::ReadSimple(const SDictObj* dict, const TFontEncoding& default_encoding) {
  const SPDFObject* encoding_value = nullptr;
  const SPDFObject* widths_value = nullptr;
  const SPDFObject* base_font = FontValue(dict->FindEntry(LookupKeyword("BaseFont", 0)));
  encoding_value = FontValue(dict->FindEntry(LookupKeyword("Encoding", 0)));
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("FirstChar", 0))))
    first_char = GetNumberObj(v);
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("LastChar", 0))))
    last_char = GetNumberObj(v);
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("FontDescriptor", 0)))) {
    // Handed to the font only once it is read completely; if the reading raises, the font's
    // descriptor is untouched.
    auto d = std::make_unique<TFontDescriptor>();
    ReadFontDescriptor(v, d.get());
    descriptor = std::move(d);
  }
  TreatToUnicode(FontValue(dict->FindEntry(LookupKeyword("ToUnicode", 0))));
  if (const SPDFObject* v = FontValue(dict->FindEntry(LookupKeyword("Widths", 0)))) {
    if (v->type != kObjArray)
      RaisePDFError(25, "TFont::SetWidths");
    widths_value = v;
  }

  // Codes with widths but no ToUnicode entry: TrueType maps them to themselves, Type 1
  // continues the values of the codes before them.
  if (to_unicode != nullptr && widths_value != nullptr) {
    // A temporary list that serves only the completion; the font's own widths come from
    // BuildWidths below. It needs FirstChar and ToUnicode, both read above. If ToUnicode maps 65
    // to 97 and lacks 66, which has a width, TrueType asks for 66 to map to 66, the other kinds to
    // 98.
    SCodeWidths code_widths;
    code_widths.FillFromWidths(first_char, static_cast<const SArrayObj*>(widths_value));
    if (kind == kFontTrueType)
      code_widths.MapIdentity(&to_unicode->glyphs());
    else
      code_widths.MapInterpolated(&to_unicode->glyphs());
  }
  if (base_font != nullptr && (IsName(base_font) || base_font->type == kObjString)) {
    info.Parse(TextOf(base_font));
    has_info = true;
    info.AddResourcePrefix(name);
  }
  // Bold is 1 and italic 2, so a bold italic font gets 3; without a usable BaseFont the style is
  // 0.
  style_flags = has_info ? ((info.flags & TFontInfo::kBold) ? 1 : 0) |
                               ((info.flags & TFontInfo::kItalic) ? 2 : 0)
                         : 0;
  encoding = SetupFontEncoding(base_font, default_encoding, false, encoding_value);
  differences_codes = DifferencesCodes(encoding_value);
  if (widths_value != nullptr)
    widths = BuildWidths(first_char, last_char, widths_value);
}

// Gives null for an empty list as well as for no map, so callers need one test. The list belongs
// to to_unicode and lives no longer than it.
const TCharInfoList* TFont::GetToUnicodeList() const {
  if (to_unicode == nullptr || to_unicode->glyphs().GetCount() == 0)
    return nullptr;
  return &to_unicode->glyphs();
}

int32_t TFont::ComputeFlags() {
  mapping_flags =
      ComputeMappingFlags(style_flags, descriptor != nullptr, descriptor ? descriptor->flags : 0);
  // Without this bit charset keeps the value it had.
  if (mapping_flags & 0x400)
    charset = 2;
  return mapping_flags;
}

}  // namespace pdf
