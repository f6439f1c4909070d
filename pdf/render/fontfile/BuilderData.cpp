// Encodings and name bounds of the data the PDF font object hands to the builders.
#include "pdf/render/fontfile/BuilderData.h"

#include "pdf/render/fonts/EncodingTables.h"

namespace pdf {

const std::string* SFontEncoding::GetNameOrNull(int code) const {
  if (code < 0 || code > 255 || names[static_cast<size_t>(code)].empty())
    return nullptr;
  return &names[static_cast<size_t>(code)];
}

int SFontEncoding::CodeOf(const std::string& name) const {
  if (name.empty())
    return -1;
  for (int c = 0; c < 256; ++c) {
    if (names[static_cast<size_t>(c)] == name)
      return c;
  }
  return -1;
}

std::string BoundName(const std::string& name) {
  return name.size() > kMaxFontNameBytes ? name.substr(0, kMaxFontNameBytes) : name;
}

bool MakeNamedEncoding(const std::string& which, SFontEncoding* e) {
  *e = SFontEncoding{};
  int32_t id;
  if (which == "standard")
    id = kStandardEncoding;
  else if (which == "winansi")
    id = kWinAnsiEncoding;
  else if (which == "macroman")
    id = kMacRomanEncoding;
  else
    return false;
  int32_t count = 0;
  const char* const* names = BuiltinEncodingNames(id, &count);
  for (int32_t c = 0; c < count && c < 256; ++c) {
    if (names[c] != nullptr)
      e->names[static_cast<size_t>(c)] = names[c];
  }
  return true;
}

}  // namespace pdf
