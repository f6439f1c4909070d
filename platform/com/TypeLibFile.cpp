#include "platform/com/TypeLibFile.h"

#include <charconv>
#include <deque>

#include "platform/win/CodePage.h"

namespace com {

namespace {

constexpr std::string_view kHeader = "TSLTLB 1";
constexpr size_t kMaxFile = 1 << 20;
constexpr size_t kMaxLibraries = 256;
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxTypes = 1024;
constexpr size_t kMaxMembers = 1024;
constexpr size_t kMaxParams = 64;
constexpr size_t kMaxValues = 4096;

constexpr std::string_view kTypeNames[] = {"void",    "short",    "long",    "ulong",
                                           "float",   "double",   "bool",    "string",
                                           "variant", "dispatch", "unknown", "enum"};
constexpr std::string_view kKindNames[] = {"method", "get", "put"};

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty())
    return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseFlag(std::string_view text, bool* out) {
  if (text != "0" && text != "1")
    return false;
  *out = text == "1";
  return true;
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

template <typename Enum, size_t N>
bool ParseWord(std::string_view text, const std::string_view (&words)[N], Enum* out) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == text) {
      *out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

// Splits `line` at "|" into exactly `n` fields; the last one takes the rest of the line.
bool Split(std::string_view line, size_t n, std::vector<std::string_view>* fields) {
  fields->clear();
  while (fields->size() + 1 < n) {
    size_t bar = line.find('|');
    if (bar == std::string_view::npos)
      return false;
    fields->push_back(line.substr(0, bar));
    line.remove_prefix(bar + 1);
  }
  fields->push_back(line);
  return true;
}

// A text on one line: line breaks would end the value early.
std::string OneLine(std::u16string_view text) {
  std::string out = win::Utf16ToUtf8(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return out;
}

// What is read of one library: its entry and the types that fill its table. The strings the
// table's views point at live in `pool` (a deque: adding never moves them).
struct Loaded {
  std::deque<std::u16string> pool;
  LibraryDesc desc;
};

enum class Section { kNone, kLibrary, kInterface, kEnum, kCoclass };

class Parser {
 public:
  explicit Parser(std::vector<TypeLibrary>* libraries) : libraries_(libraries) {}

  bool Open(std::string_view name) {
    if (!Complete())
      return false;
    if (name == "library") {
      if (libraries_->size() == kMaxLibraries)
        return false;
      Finish();
      libraries_->push_back(TypeLibrary{});
      libraries_->back().attributes.syskind = SYS_WIN64;
      loaded_ = std::make_shared<Loaded>();
      section_ = Section::kLibrary;
      has_id_ = false;
      return true;
    }
    if (!loaded_)
      return false;
    LibraryDesc& d = loaded_->desc;
    if (d.interfaces.size() + d.enums.size() + d.coclasses.size() == kMaxTypes)
      return false;
    has_id_ = false;
    if (name == "interface") {
      d.interfaces.push_back(InterfaceDesc{});
      section_ = Section::kInterface;
    } else if (name == "enum") {
      d.enums.push_back(EnumDesc{});
      section_ = Section::kEnum;
      has_id_ = true;  // an enumeration needs no id
    } else if (name == "coclass") {
      d.coclasses.push_back(CoclassDesc{});
      section_ = Section::kCoclass;
    } else {
      return false;
    }
    return true;
  }

  bool Apply(std::string_view key, std::string_view value) {
    switch (section_) {
      case Section::kNone:
        return false;
      case Section::kLibrary:
        return ApplyLibrary(key, value);
      case Section::kInterface:
        return ApplyInterface(key, value);
      case Section::kEnum:
        return ApplyEnum(key, value);
      case Section::kCoclass:
        return ApplyCoclass(key, value);
    }
    return false;
  }

  // The section open now has what it needs.
  bool Complete() const { return section_ == Section::kNone || has_id_; }

  // Gives the last library its table.
  void Finish() {
    if (!loaded_ || libraries_->empty())
      return;
    TypeLibrary& library = libraries_->back();
    LibraryDesc& d = loaded_->desc;
    d.name = Keep(library.name);
    d.doc = Keep(library.doc);
    d.libid = library.attributes.guid;
    d.major = library.attributes.wMajorVerNum;
    d.minor = library.attributes.wMinorVerNum;
    d.lcid = library.attributes.lcid;
    library.types = std::shared_ptr<const LibraryDesc>(loaded_, &loaded_->desc);
    loaded_.reset();
  }

 private:
  std::u16string_view Keep(std::u16string text) {
    loaded_->pool.push_back(std::move(text));
    return loaded_->pool.back();
  }
  bool Text(std::string_view text, std::u16string_view* out) {
    std::u16string wide;
    if (!ParseText(text, &wide))
      return false;
    *out = Keep(std::move(wide));
    return true;
  }

  bool ApplyLibrary(std::string_view key, std::string_view value) {
    TypeLibrary& library = libraries_->back();
    TLIBATTR& a = library.attributes;
    if (key == "libid") {
      has_id_ = win::ParseGuid(value, &a.guid);
      return has_id_;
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
      return ParseText(value, &library.name);
    if (key == "doc")
      return ParseText(value, &library.doc);
    return true;
  }

  bool ApplyInterface(std::string_view key, std::string_view value) {
    InterfaceDesc& i = loaded_->desc.interfaces.back();
    if (key == "iid") {
      has_id_ = win::ParseGuid(value, &i.iid);
      return has_id_;
    }
    if (key == "name")
      return Text(value, &i.name);
    if (key == "doc")
      return Text(value, &i.doc);
    if (key == "dispatch")
      return ParseFlag(value, &i.dispatch_only);
    if (key == "hidden")
      return ParseFlag(value, &i.hidden);
    std::vector<std::string_view> f;
    if (key == "member") {
      if (i.members.size() == kMaxMembers || !Split(value, 6, &f))
        return false;
      MemberDesc m(0, {}, InvokeKind::kMethod);
      return ParseNumber(f[0], &m.dispid) && ParseWord(f[1], kKindNames, &m.kind) &&
             Text(f[2], &m.name) && ParseWord(f[3], kTypeNames, &m.result) &&
             Text(f[4], &m.result_type_name) && ParseFlag(f[5], &m.hidden) &&
             (i.members.push_back(std::move(m)), true);
    }
    if (key == "param") {
      if (i.members.empty() || i.members.back().params.size() == kMaxParams || !Split(value, 5, &f))
        return false;
      ParamDesc p({}, ValueType::kVoid);
      return Text(f[0], &p.name) && ParseWord(f[1], kTypeNames, &p.type) &&
             p.type != ValueType::kVoid && Text(f[2], &p.type_name) &&
             ParseFlag(f[3], &p.optional) && Text(f[4], &p.default_value) &&
             (i.members.back().params.push_back(p), true);
    }
    return true;
  }

  bool ApplyEnum(std::string_view key, std::string_view value) {
    EnumDesc& e = loaded_->desc.enums.back();
    if (key == "name")
      return Text(value, &e.name);
    if (key == "hidden")
      return ParseFlag(value, &e.hidden);
    if (key == "value") {
      std::vector<std::string_view> f;
      EnumValue v{{}, 0};
      return e.values.size() < kMaxValues && Split(value, 2, &f) && Text(f[0], &v.name) &&
             ParseNumber(f[1], &v.value) && (e.values.push_back(v), true);
    }
    return true;
  }

  bool ApplyCoclass(std::string_view key, std::string_view value) {
    CoclassDesc& c = loaded_->desc.coclasses.back();
    if (key == "clsid") {
      has_id_ = win::ParseGuid(value, &c.clsid);
      return has_id_;
    }
    if (key == "name")
      return Text(value, &c.name);
    if (key == "doc")
      return Text(value, &c.doc);
    if (key == "default")
      return Text(value, &c.default_interface);
    if (key == "source")
      return Text(value, &c.source_interface);
    return true;
  }

  std::vector<TypeLibrary>* libraries_;
  std::shared_ptr<Loaded> loaded_;
  Section section_ = Section::kNone;
  bool has_id_ = true;
};

void FormatTypes(const LibraryDesc& d, std::string* out) {
  auto line = [out](std::string_view key, std::u16string_view value) {
    *out += std::string(key) + "=" + OneLine(value) + "\n";
  };
  for (const InterfaceDesc& i : d.interfaces) {
    *out += "[interface]\niid=" + win::FormatGuid(i.iid) + "\n";
    line("name", i.name);
    line("doc", i.doc);
    *out += std::string("dispatch=") + (i.dispatch_only ? "1" : "0") + "\n";
    *out += std::string("hidden=") + (i.hidden ? "1" : "0") + "\n";
    for (const MemberDesc& m : i.members) {
      *out += "member=" + std::to_string(m.dispid) + "|" +
              std::string(kKindNames[static_cast<size_t>(m.kind)]) + "|" + OneLine(m.name) + "|" +
              std::string(kTypeNames[static_cast<size_t>(m.result)]) + "|" +
              OneLine(m.result_type_name) + "|" + (m.hidden ? "1" : "0") + "\n";
      for (const ParamDesc& p : m.params) {
        *out += "param=" + OneLine(p.name) + "|" +
                std::string(kTypeNames[static_cast<size_t>(p.type)]) + "|" + OneLine(p.type_name) +
                "|" + (p.optional ? "1" : "0") + "|" + OneLine(p.default_value) + "\n";
      }
    }
  }
  for (const EnumDesc& e : d.enums) {
    *out += "[enum]\n";
    line("name", e.name);
    *out += std::string("hidden=") + (e.hidden ? "1" : "0") + "\n";
    for (const EnumValue& v : e.values)
      *out += "value=" + OneLine(v.name) + "|" + std::to_string(v.value) + "\n";
  }
  for (const CoclassDesc& c : d.coclasses) {
    *out += "[coclass]\nclsid=" + win::FormatGuid(c.clsid) + "\n";
    line("name", c.name);
    line("doc", c.doc);
    line("default", c.default_interface);
    line("source", c.source_interface);
  }
}

}  // namespace

bool ParseTypeLibFile(std::string_view text, std::vector<TypeLibrary>* libraries) {
  libraries->clear();
  if (text.size() > kMaxFile)
    return false;
  bool header = false;
  Parser parser(libraries);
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
    if (line.front() == '[' && line.back() == ']') {
      if (!parser.Open(line.substr(1, line.size() - 2)))
        return false;
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos ||
        !parser.Apply(line.substr(0, equals), line.substr(equals + 1)))
      return false;
  }
  if (!header || !parser.Complete())
    return false;
  parser.Finish();
  return true;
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
    if (library.types)
      FormatTypes(*library.types, &out);
  }
  return out;
}

TypeLibrary TypeLibraryOf(std::shared_ptr<const LibraryDesc> types, SYSKIND syskind, WORD flags) {
  TypeLibrary library;
  library.attributes.guid = types->libid;
  library.attributes.lcid = types->lcid;
  library.attributes.syskind = syskind;
  library.attributes.wMajorVerNum = types->major;
  library.attributes.wMinorVerNum = types->minor;
  library.attributes.wLibFlags = flags;
  library.name = std::u16string(types->name);
  library.doc = std::u16string(types->doc);
  library.types = std::move(types);
  return library;
}

}  // namespace com
