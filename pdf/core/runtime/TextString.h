// TextString: the library's owned counted string, narrow or UTF-16, on the thread heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Memory.h"

namespace pdf {

class TextString {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }

  TextString() = default;
  // Frees the text when the string owns it; `delete` frees the record as well.
  ~TextString();
  TextString(const TextString&) = delete;
  TextString& operator=(const TextString&) = delete;

  // Copies `count` bytes and a terminating zero into a new buffer: owned, narrow.
  void Set(size_t count, const void* bytes);
  // Points at bytes the caller keeps (not owned, never freed here).
  void Borrow(int32_t count, const uint8_t* bytes, bool is_wide);
  // Frees the text when owned; length 0, no data, not owned.
  void Free();
  // An owned copy of the other's text, length, spare value and width; nothing from itself
  // or from null.
  void Copy(const TextString* other);
  // Wide exactly when the text starts with the UTF-16 byte-order mark FE FF.
  void CheckUnicode();
  // Converts narrow text in place to native UTF-16 through the ANSI code page; the length
  // becomes the number of units. Empty text stays as it is.
  void ToWide();
  // Equal texts up to and including the terminating zero, as 16-bit units when this string
  // is wide, as bytes otherwise.
  bool Equals(const TextString& other) const;

  int32_t length = 0;  // characters, or 16-bit units when wide
  uint8_t* data = nullptr;
  int32_t owned = 0;
  int32_t spare = 0;
  int32_t wide = 0;
};

}  // namespace pdf
