#include "platform/com/TypeLibFile.h"

#include <charconv>

#include "platform/win/CodePage.h"

namespace com {

namespace {

constexpr std::string_view kHeader = "TSLTLB 1";
constexpr size_t kMaxFile = 1 << 20;
constexpr size_t kMaxLibraries = 256;
constexpr size_t kMaxText = 1024;

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty())
    return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseVersion(std::string_view text, TLIBATTR* attributes) {
  size_t dot = text.find('.');
  return dot != std::string_view::npos &&
         ParseNumber(text.substr(0, dot), &attributes->wMajorVerNum) &&
         ParseNumber(text.substr(dot + 1), &attributes->wMinorVerNum);
}

bool ParseText(std::string_view text, std::u16string* out) {
  *out = win::Utf8ToUtf16(text);
  return out->size() <= kMaxText;
}

// A text on one line: line breaks would end the value early.
std::string OneLine(const std::u16string& text) {
  std::string out = win::Utf16ToUtf8(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return out;
}

// Applies one "key=value" line to `library`; false for a bad value.
bool ApplyLine(std::string_view key, std::string_view value, TypeLibrary* library, bool* has_id) {
  TLIBATTR& a = library->attributes;
  if (key == "libid") {
    *has_id = win::ParseGuid(value, &a.guid);
    return *has_id;
  }
  if (key == "version")
    return ParseVersion(value, &a);
  if (key == "lcid")
    return ParseNumber(value, &a.lcid);
  if (key == "flags")
    return ParseNumber(value, &a.wLibFlags);
  if (key == "syskind") {
    if (value == "win32")
      a.syskind = SYS_WIN32;
    else if (value == "win64")
      a.syskind = SYS_WIN64;
    else
      return false;
    return true;
  }
  if (key == "name")
    return ParseText(value, &library->name);
  if (key == "doc")
    return ParseText(value, &library->doc);
  return true;
}

}  // namespace

bool ParseTypeLibFile(std::string_view text, std::vector<TypeLibrary>* libraries) {
  libraries->clear();
  if (text.size() > kMaxFile)
    return false;
  bool header = false, has_id = true;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!header) {
      if (line != kHeader)
        return false;
      header = true;
      continue;
    }
    if (line.empty() || line[0] == ';')
      continue;
    if (line == "[library]") {
      if (!has_id || libraries->size() == kMaxLibraries)
        return false;
      libraries->push_back(TypeLibrary{});
      libraries->back().attributes.syskind = SYS_WIN64;
      has_id = false;
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos || libraries->empty() ||
        !ApplyLine(line.substr(0, equals), line.substr(equals + 1), &libraries->back(), &has_id)) {
      return false;
    }
  }
  return header && has_id;
}

std::string FormatTypeLibFile(const std::vector<TypeLibrary>& libraries) {
  std::string out = std::string(kHeader) + "\n";
  for (const TypeLibrary& library : libraries) {
    const TLIBATTR& a = library.attributes;
    out += "[library]\nlibid=" + win::FormatGuid(a.guid) + "\n";
    out +=
        "version=" + std::to_string(a.wMajorVerNum) + "." + std::to_string(a.wMinorVerNum) + "\n";
    out += "lcid=" + std::to_string(a.lcid) + "\n";
    out += std::string("syskind=") + (a.syskind == SYS_WIN32 ? "win32" : "win64") + "\n";
    out += "flags=" + std::to_string(a.wLibFlags) + "\n";
    out += "name=" + OneLine(library.name) + "\n";
    out += "doc=" + OneLine(library.doc) + "\n";
  }
  return out;
}

}  // namespace com
