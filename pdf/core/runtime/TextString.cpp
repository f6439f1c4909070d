#include "pdf/core/runtime/TextString.h"

#include <cstring>

#include "pdf/core/runtime/PdfError.h"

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

}  // namespace pdf
