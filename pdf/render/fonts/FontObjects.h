// Indirect values of font dictionaries. While a font is read, references met in its
// dictionaries are loaded through the document's object table; the loaded objects are held
// until the reading ends (what a font keeps, it counts itself).
#pragma once

namespace pdf {

class IObjectTable;
class SPDFObject;

// Makes `table` the calling thread's object table for font values until destroyed; scopes
// nest, and a null table resolves nothing.
class SFontObjectScope {
 public:
  explicit SFontObjectScope(IObjectTable* table);
  ~SFontObjectScope();
  SFontObjectScope(const SFontObjectScope&) = delete;
  SFontObjectScope& operator=(const SFontObjectScope&) = delete;

 private:
  void* previous_;
};

// The value itself, or for a reference the object it names (loaded through the thread's
// scope; a reference without a scope stays as it is). Raises the table's errors for a
// reference to a missing object.
const SPDFObject* FontValue(const SPDFObject* value);

}  // namespace pdf
