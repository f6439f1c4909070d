// Font encodings: built-in tables and the Differences array.
#include "pdf/render/fonts/FontEncoding.h"

#include <cstring>
#include <utility>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fonts/EncodingTables.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {

// Builds the table that turns a character code into a glyph name. A TFontEncoding owns a list of
// name copies indexed by code, started from a built-in table or a copy of the font's default and
// then edited by the dictionary's Encoding entry. SetupFontEncoding drives this: it picks the
// starting table, then TreatEncKey may replace it whole and ChangeEncodingTab overwrites single
// codes, so the base must be settled before the Differences. Names are deep copies, so editing one
// encoding leaves the built-in tables and other encodings alone.
const char* const* BuiltinEncodingNames(int32_t id, int32_t* count) {
  switch (id) {
    case kStandardEncoding:
      *count = 256;
      return kStandardEncodingNames;
    // This table and the ZapfDingbats one are longer than 256, so loops and range checks must use
    // the count given here.
    case kSymbolEncoding:
      *count = 257;
      return kSymbolEncodingNames;
    case kZapfDingbatsEncoding:
      *count = 270;
      return kZapfDingbatsEncodingNames;
    case kMacRomanEncoding:
      *count = 256;
      return kMacRomanEncodingNames;
    case kWinAnsiEncoding:
      *count = 256;
      return kWinAnsiEncodingNames;
    case kMacExpertEncoding:
      *count = 256;
      return kMacExpertEncodingNames;
    default:
      *count = 0;
      return nullptr;
  }
}

namespace {

// A copy of a name on the standard heap; null for none or an empty name.
char* CopyName(const char* name, size_t length) {
  // An empty name is stored as null, so assigning one clears the code's slot.
  if (name == nullptr || length == 0)
    return nullptr;
  TStandardHeapScope shared;
  auto* copy = static_cast<char*>(PDFAlloc(length + 1));
  std::memcpy(copy, name, length);
  copy[length] = 0;
  return copy;
}

// The list starts with count null slots, which makes each code below count a valid index for
// SetItem; a null slot means the code has no name.
TList* NewNameList(int32_t count) {
  TStandardHeapScope shared;
  // Owning, with the alternate release mode: the names are released with the list.
  auto* list = new TList(100, kNoMax, CompareTextsOrNull, kListAltRelease, 0);
  if (count > 0) {
    list->Expand(static_cast<uint32_t>(count));
    list->AddN(nullptr, static_cast<uint32_t>(count));
  }
  return list;
}

}  // namespace

TFontEncoding::TFontEncoding(int32_t id, const char* const* names, int32_t count) : id(id) {
  names_ = NewNameList(count);
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] != nullptr)
      names_->SetItem(i, CopyName(names[i], std::strlen(names[i])));
  }
}

// A moved-from source has no list and counts as empty, so copying it gives an empty table.
TFontEncoding::TFontEncoding(const TFontEncoding& other)
    : id(other.id), current_code(other.current_code), flags(other.flags) {
  names_ = NewNameList(other.count());
  for (int32_t i = 0; i < other.count(); ++i) {
    if (const char* name = other.GetName(i))
      names_->SetItem(i, CopyName(name, std::strlen(name)));
  }
}

TFontEncoding::TFontEncoding(TFontEncoding&& other) noexcept
    : id(other.id), current_code(other.current_code), flags(other.flags), names_(other.names_) {
  other.names_ = nullptr;
}

TFontEncoding& TFontEncoding::operator=(const TFontEncoding& other) {
  if (this != &other) {
    // The copy is finished before the old table is touched, so a failure while copying leaves this
    // encoding as it was.
    TFontEncoding copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TFontEncoding& TFontEncoding::operator=(TFontEncoding&& other) noexcept {
  if (this != &other) {
    // The own list goes first, or it would leak. The self test above matters because this would
    // otherwise destroy the source's names.
    Free();
    id = other.id;
    current_code = other.current_code;
    flags = other.flags;
    names_ = other.names_;
    other.names_ = nullptr;
  }
  return *this;
}

TFontEncoding::~TFontEncoding() {
  Free();
}

void TFontEncoding::Free() {
  delete names_;
  names_ = nullptr;
}

int32_t TFontEncoding::count() const {
  return names_ != nullptr ? static_cast<int32_t>(names_->GetCount()) : 0;
}

TFontEncoding TFontEncoding::Builtin(int32_t id, const char* context) {
  int32_t count = 0;
  const char* const* names = BuiltinEncodingNames(id, &count);
  if (names == nullptr)
    RaisePDFError(67, context);
  return TFontEncoding(id, names, count);
}

void TFontEncoding::CopyFrom(const TFontEncoding& other) {
  if (this == &other)
    return;
  const int32_t keep_id = other.id, keep_flags = other.flags;
  *this = other;
  id = keep_id;
  flags = keep_flags;
  // A Differences array that opens with a name, without a number before it, then starts at code 0
  // and not where the source's last one stopped.
  current_code = 0;
}

void TFontEncoding::Assign(int32_t code, const char* name, size_t length) {
  if (code < 0 || code >= count())
    RaiseListError(kLibIndexOutOfLimits);
  // SetItem hands back the name it displaces, which is freed here because the list releases only
  // what it still holds. The new copy is made first, so the name passed in may be the slot's own
  // text.
  PDFFree(names_->SetItem(code, CopyName(name, length)));
}

// A number sets the current code and each name takes that code and moves it on: [65 /A /B 97 /a]
// names 65, 66 and 97. Edits are made as the array is walked, so an error midway leaves the
// earlier ones in place.
void TFontEncoding::ChangeEncodingTab(const SPDFObject* differences) {
  if (differences == nullptr || differences->type != kObjArray)
    RaisePDFError(25, "TFontEncoding::ChangeEncodingTab");
  for (const SPDFObject* item : static_cast<const SArrayObj*>(differences)->items) {
    if (item == nullptr)
      RaisePDFError(25, "TFontEncoding::ChangeEncodingTab");
    if (item->type == kObjInt) {
      // The number is not checked here; a code out of range raises only when a name follows it.
      current_code = static_cast<const SIntObj*>(item)->value;
    } else if (item->type == kObjName || item->type == kObjKeyword) {
      const auto* name = static_cast<const SStringObj*>(item);
      // Code 0 takes its name like any other code (music and math fonts put glyphs there).
      Assign(current_code, reinterpret_cast<const char*>(name->data), name->length);
      // A code past the table raised above, so this cannot overflow.
      ++current_code;
    } else {
      RaisePDFError(25, "TFontEncoding::ChangeEncodingTab");
    }
  }
}

// Raises for a code outside the table, whereas GetNameOrNull answers null; both give null for a
// code without a name. The text belongs to the encoding and is gone once its slot is reassigned.
const char* TFontEncoding::GetName(int32_t code) const {
  if (code < 0 || code >= count())
    RaiseListError(kLibIndexOutOfLimits);
  return static_cast<const char*>(names_->GetItem(code));
}

const char* TFontEncoding::GetNameOrNull(int32_t code) const {
  if (code < 0 || code >= count())
    return nullptr;
  return GetName(code);
}

// Gives the lowest code with this name when several share it, by a linear scan, and -1 for none.
int32_t TFontEncoding::IndexOf(const char* name, size_t length) const {
  if (name == nullptr)
    return -1;
  for (int32_t i = 0; i < count(); ++i) {
    const char* entry = static_cast<const char*>(names_->GetItem(i));
    if (entry != nullptr && std::strlen(entry) == length && std::memcmp(entry, name, length) == 0)
      return i;
  }
  return -1;
}

namespace {

// The whole name must match: "ABCDEF+Symbol" is not "Symbol".
bool IsNameText(const SPDFObject* object, const char* text) {
  if (object == nullptr || (object->type != kObjName && object->type != kObjKeyword))
    return false;
  const auto* name = static_cast<const SStringObj*>(object);
  const size_t n = std::strlen(text);
  return name->length == n && std::memcmp(name->data, text, n) == 0;
}

}  // namespace

// When the id already matches, the table is kept with any edits made to it; otherwise every name
// is replaced.
void TreatEncKey(TFontEncoding* encoding, int keyword_id) {
  const int32_t id = EncodingIdFromKeyword(keyword_id, "TFontList::TreatEncKey");
  if (id == encoding->id)
    return;
  // The Type 3 mark belongs to the font, not to the encoding it starts from.
  const int32_t keep = encoding->flags & TFontEncoding::kCodeZeroNamed;
  *encoding = TFontEncoding::Builtin(id, "TFontList::TreatEncKey");
  encoding->flags |= keep;
}

void TreatEncDict(TFontEncoding* encoding, const SPDFObject* dict) {
  if (dict == nullptr || dict->type != kObjDict)
    RaisePDFError(25, "TFont::TreatEncDict");
  const auto* d = static_cast<const SDictObj*>(dict);
  // BaseEncoding has to come before Differences, since a change of base would wipe out the names
  // just assigned. Without it, the Differences edit the table passed in.
  if (const SPDFObject* base = FontValue(d->FindEntry(LookupKeyword("BaseEncoding", 0)))) {
    const int id =
        base->type == kObjKeyword ? static_cast<const SKeyWordObj*>(base)->keyword_id : -3;
    TreatEncKey(encoding, id);
  }
  if (const SPDFObject* differences = FontValue(d->FindEntry(LookupKeyword("Differences", 0))))
    encoding->ChangeEncodingTab(differences);
}

// Walks the array as ChangeEncodingTab does but never raises: items of other types are skipped and
// codes beyond 255 are not recorded. [65 /A /B 300 /x] sets bits 65 and 66.
std::bitset<256> DifferencesCodes(const SPDFObject* encoding_value) {
  std::bitset<256> codes;
  if (encoding_value == nullptr || encoding_value->type != kObjDict)
    return codes;
  const SPDFObject* differences = FontValue(
      static_cast<const SDictObj*>(encoding_value)->FindEntry(LookupKeyword("Differences", 0)));
  if (differences == nullptr || differences->type != kObjArray)
    return codes;
  // Out-of-range codes keep counting here, so 64 bits keep a run of names after a huge number from
  // overflowing.
  int64_t code = 0;
  for (const SPDFObject* item : static_cast<const SArrayObj*>(differences)->items) {
    if (item == nullptr)
      continue;
    if (item->type == kObjInt)
      code = static_cast<const SIntObj*>(item)->value;
    else if (item->type == kObjName || item->type == kObjKeyword) {
      if (code >= 0 && code < 256)
        codes.set(static_cast<size_t>(code));
      ++code;
    }
  }
  return codes;
}

TFontEncoding SetupFontEncoding(const SPDFObject* base_font,
                                const TFontEncoding& default_encoding,
                                bool code_zero_named,
                                const SPDFObject* encoding_value) {
  TFontEncoding encoding;
  if (IsNameText(base_font, "Symbol"))
    encoding = TFontEncoding::Builtin(kSymbolEncoding, "TFont::SetupEncoding");
  else
    encoding.CopyFrom(default_encoding);
  // Set before the Encoding is read, because TreatEncKey carries this mark over to a new table. It
  // also drops flags copied from the default.
  encoding.flags = code_zero_named ? TFontEncoding::kCodeZeroNamed : 0;
  if (encoding_value == nullptr)
    return encoding;
  // An Encoding that is neither a keyword nor a dictionary leaves the starting table unchanged.
  if (encoding_value->type == kObjKeyword)
    TreatEncKey(&encoding, static_cast<const SKeyWordObj*>(encoding_value)->keyword_id);
  else if (encoding_value->type == kObjDict)
    TreatEncDict(&encoding, encoding_value);
  return encoding;
}

}  // namespace pdf
