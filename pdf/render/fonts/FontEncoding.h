// A font's encoding: a glyph name per character code, started from a built-in encoding and
// changed by a Differences array.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Memory.h"

namespace pdf {

class SPDFObject;
class TList;

class TFontEncoding {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }

  // Bit 1: the encoding of a Type 3 font.
  static constexpr int32_t kCodeZeroNamed = 2;

  TFontEncoding() = default;
  // The names of a table of `count` entries (null: no name).
  TFontEncoding(int32_t id, const char* const* names, int32_t count);
  TFontEncoding(const TFontEncoding& other);
  TFontEncoding(TFontEncoding&& other) noexcept;
  TFontEncoding& operator=(const TFontEncoding& other);
  TFontEncoding& operator=(TFontEncoding&& other) noexcept;
  ~TFontEncoding();
  // A copy of a built-in encoding; 67 "Invalid encoding type" for an id without a table.
  static TFontEncoding Builtin(int32_t id, const char* context);

  void CopyFrom(const TFontEncoding& other);
  // Applies a Differences array: integers set the current code, names are given to it in
  // turn. 25 for another value, the list's index error for a code outside the table.
  void ChangeEncodingTab(const SPDFObject* differences);

  // The name at the code; the list's index error past the end.
  const char* GetName(int32_t code) const;
  // The name at the code, or null (no name, negative code, past the end).
  const char* GetNameOrNull(int32_t code) const;
  // The first code with that name, or -1.
  int32_t IndexOf(const char* name, size_t length) const;
  int32_t count() const;

  int32_t id = -1;
  int32_t current_code = 0;
  int32_t flags = 0;

 private:
  void Assign(int32_t code, const char* name, size_t length);
  void Free();
  // One entry per code: an owned copy of the name (so a name never outlives the object it was
  // read from), or null for no name; compared by CompareTextsOrNull. The list and its names
  // live on the standard heap: an encoding may outlive the thread context it was made in (a
  // thread's default encoding does).
  TList* names_ = nullptr;
};

// A font's encoding from its entries: the Symbol encoding for a BaseFont named Symbol, else
// a copy of the document's default; then the Encoding value: a keyword name selects a
// built-in encoding, a dictionary gives BaseEncoding and Differences, a plain name (a CMap
// name) changes nothing. `code_zero_named` marks Type 3 fonts.
TFontEncoding SetupFontEncoding(const SPDFObject* base_font,
                                const TFontEncoding& default_encoding,
                                bool code_zero_named,
                                const SPDFObject* encoding_value);
// Replaces the encoding by the built-in one the keyword names when it differs; 67 "Invalid
// encoding type" for any other keyword.
void TreatEncKey(TFontEncoding* encoding, int keyword_id);
// BaseEncoding, then Differences; 25 when the value is no dictionary.
void TreatEncDict(TFontEncoding* encoding, const SPDFObject* dict);
// The codes 0-255 that the Differences array of an Encoding value names (none for any other
// value). A font program's own encoding gives way at these codes even where the name equals
// StandardEncoding's. Reads a value TreatEncDict has accepted.
std::bitset<256> DifferencesCodes(const SPDFObject* encoding_value);

}  // namespace pdf
