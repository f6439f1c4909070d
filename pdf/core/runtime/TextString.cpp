#include "pdf/core/runtime/TextString.h"

#include <cstring>

#include "pdf/core/runtime/PdfError.h"
#include "platform/win/CodePage.h"

namespace pdf {

TextString::~TextString() {
  Free();
}

void TextString::Set(size_t count, const void* bytes) {
  if (count > 0x7FFFFFFF)
    RaisePDFError(22, "TextString::Set");
  auto* fresh = static_cast<uint8_t*>(PDFAlloc(count + 1));
  if (count != 0)
    std::memcpy(fresh, bytes, count);
  fresh[count] = 0;
  Free();
  data = fresh;
  length = static_cast<int32_t>(count);
  owned = 1;
  wide = 0;
}

void TextString::Borrow(int32_t count, const uint8_t* bytes, bool is_wide) {
  Free();
  data = const_cast<uint8_t*>(bytes);
  length = count;
  owned = 0;
  wide = is_wide ? 1 : 0;
}

void TextString::Free() {
  if (owned != 0)
    PDFFree(data);
  data = nullptr;
  length = 0;
  owned = 0;
}

void TextString::Copy(const TextString* other) {
  if (other == nullptr || other == this)
    return;
  const size_t bytes =
      other->data == nullptr ? 0 : (static_cast<size_t>(other->length) + 1) * (other->wide ? 2 : 1);
  uint8_t* fresh = nullptr;
  if (bytes != 0) {
    fresh = static_cast<uint8_t*>(PDFAlloc(bytes));
    std::memcpy(fresh, other->data, bytes);
  }
  Free();
  data = fresh;
  length = fresh == nullptr ? 0 : other->length;
  owned = fresh == nullptr ? 0 : 1;
  spare = other->spare;
  wide = other->wide;
}

void TextString::CheckUnicode() {
  wide = length >= 2 && data != nullptr && data[0] == 0xFE && data[1] == 0xFF ? 1 : 0;
}

void TextString::ToWide() {
  if (length <= 0 || data == nullptr || wide != 0)
    return;
  const auto* text = reinterpret_cast<const char*>(data);
  const int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (units <= 0)
    RaisePDFError(22, "TextString::ToWide");
  auto* fresh = static_cast<char16_t*>(PDFAlloc((static_cast<size_t>(units) + 1) * 2));
  MultiByteToWideChar(CP_ACP, 0, text, length, fresh, units);
  fresh[units] = 0;
  Free();
  data = reinterpret_cast<uint8_t*>(fresh);
  length = units;
  owned = 1;
  wide = 1;
}

bool TextString::Equals(const TextString& other) const {
  if (data == nullptr || other.data == nullptr)
    return data == other.data;
  if (length != other.length || wide != other.wide)
    return false;
  const size_t bytes = (static_cast<size_t>(length) + 1) * (wide ? 2 : 1);
  return std::memcmp(data, other.data, bytes) == 0;
}

}  // namespace pdf
