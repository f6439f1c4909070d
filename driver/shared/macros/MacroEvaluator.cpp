#include "driver/shared/macros/MacroEvaluator.h"

#include <cstring>
#include <ctime>

#include "driver/shared/ProductSettings.h"
#include "platform/outputs/SafeName.h"
#include "platform/registry/Registry.h"
#include "platform/script/ScriptHost.h"
#include "platform/security/Security.h"
#include "platform/shell/Environment.h"
#include "platform/shell/Files.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/shell/WideCrt.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"

namespace macros {
namespace {

std::u16string UserName() {
  char16_t buffer[129] = {};
  DWORD size = 129;
  if (!GetUserNameW(buffer, &size)) {
    return {};
  }
  return FieldText(buffer, 129);
}

std::u16string ComputerName() {
  char16_t buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!GetComputerNameW(buffer, &size)) {
    return {};
  }
  return FieldText(buffer, MAX_PATH);
}

std::u16string ReadWholeFile(const char16_t* path, bool* ok) {
  *ok = false;
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {};
  }
  std::string bytes;
  LARGE_INTEGER size{};
  // A macro script is a small text; anything above 4 MB is not one.
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart <= (4 << 20)) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    *ok = bytes.empty() ||
          (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
           read == bytes.size());
  }
  CloseHandle(file);
  return win::Utf8ToUtf16(bytes);
}

// The output file as the programs of this system name it: the job's path in native form, so
// that a program given &[OutFile] finds the file.
std::u16string OutputFilePath(const char16_t* field) {
  std::u16string path = FieldText(field, MAX_PATH);
  return path.empty() ? path : win::WidePath(win::NativePath(path));
}

double ToMilliseconds(const SYSTEMTIME& local) {
  std::tm tm{};
  tm.tm_year = local.wYear - 1900;
  tm.tm_mon = local.wMonth - 1;
  tm.tm_mday = local.wDay;
  tm.tm_hour = local.wHour;
  tm.tm_min = local.wMinute;
  tm.tm_sec = local.wSecond;
  tm.tm_isdst = -1;
  std::time_t seconds = std::mktime(&tm);
  return static_cast<double>(seconds) * 1000.0 + local.wMilliseconds;
}

std::u16string EnvironmentValue(const char16_t* name, bool* found) {
  char16_t buffer[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  *found = length > 0 && length < MAX_PATH;
  return *found ? std::u16string(buffer, length) : std::u16string();
}

// The shell folder, else (for `fallback_value`) the user's "Shell Folders" value, else empty.
std::u16string ShellFolder(int csidl, const char16_t* fallback_value) {
  char16_t buffer[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) >= 0) {
    return FieldText(buffer, MAX_PATH);
  }
  DWORD size = sizeof(buffer) - sizeof(char16_t);
  if (fallback_value != nullptr &&
      RegGetValueW(HKEY_CURRENT_USER,
                   u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                   fallback_value, RRF_RT_REG_SZ, nullptr, buffer, &size) == ERROR_SUCCESS) {
    return FieldText(buffer, MAX_PATH);
  }
  return {};
}

void AddBuiltIns(std::vector<MacroEntry>* table) {
  auto add = [table](const char16_t* name, std::u16string value) {
    MacroEntry entry;
    entry.name = name;
    entry.value = std::move(value);
    entry.valid = true;
    table->push_back(std::move(entry));
  };
  add(u"USERNAME", UserName());
  add(u"COMPUTERNAME", ComputerName());
  // Each variable that is not set takes the value of the entry before it.
  for (const char16_t* name : {u"TEMP", u"SYSTEMROOT", u"SYSTEMDRIVE", u"USERPROFILE"}) {
    bool found = false;
    std::u16string value = EnvironmentValue(name, &found);
    if (std::u16string_view(name) == u"USERPROFILE" && found && value.size() > 13 &&
        value.ends_with(u"Default User")) {
      found = false;
    }
    add(name, found ? value : table->back().value);
  }
  add(u"Desktop", ShellFolder(CSIDL_DESKTOPDIRECTORY, u"Desktop"));
  add(u"Documents", ShellFolder(CSIDL_PERSONAL, u"Personal"));
  add(u"Pictures", ShellFolder(CSIDL_MYPICTURES, nullptr));
}

// Splits the text of a macro into name and number.
void ParseMacro(const std::u16string& text, std::u16string* name, int32_t* number) {
  *number = 0;
  size_t open = text.rfind(u'(');
  if (!text.empty() && text.back() == u')' && open != std::u16string::npos && open > 0) {
    *name = text.substr(0, open);
    size_t i = open + 1;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
      ++i;
    }
    int64_t value = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      value = value * 10 + (text[i] - u'0');
      if (value > INT32_MAX) {
        value = INT32_MAX;
      }
      ++i;
    }
    *number = static_cast<int32_t>(value);
    return;
  }
  *name = text;
}

// Walks a template: calls `literal` for plain text and `macro` for the text of each macro.
template <typename Literal, typename Macro>
void WalkTemplate(std::u16string_view text, Literal literal, Macro macro) {
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find(u"&[", i);
    if (open == std::u16string_view::npos) {
      literal(text.substr(i));
      return;
    }
    literal(text.substr(i, open - i));
    size_t close = text.find(u']', open + 2);
    if (close == std::u16string_view::npos) {
      literal(text.substr(open + 2));  // an unclosed macro is literal text
      return;
    }
    macro(std::u16string(text.substr(open + 2, close - open - 2)));
    i = close + 1;
  }
}

}  // namespace

std::u16string FieldText(const char16_t* field, size_t capacity) {
  size_t length = 0;
  while (length < capacity && field[length] != 0) {
    ++length;
  }
  return std::u16string(field, length);
}

void MacroContext::Init(MacroContext* context, const JobSettings* settings) {
  *context = MacroContext();
  if (settings != nullptr) {
    std::memcpy(&context->settings, settings, kMacroSettingsBytes);
  }
  GetLocalTime(&context->print_time);
  GetUsFilePath(context->script_path, MAX_PATH);
}

MacroEvaluator::~MacroEvaluator() = default;

std::unique_ptr<MacroEvaluator> MacroEvaluator::Create(MacroContext* context) {
  std::unique_ptr<MacroEvaluator> evaluator(new MacroEvaluator());
  evaluator->default_context_ = std::make_unique<MacroContext>();
  MacroContext::Init(evaluator->default_context_.get(), nullptr);
  evaluator->context_ = context != nullptr ? context : evaluator->default_context_.get();

  bool read = false;
  script::HostOptions options;
  options.source = ReadWholeFile(evaluator->context_->script_path, &read);
  if (!read) {
    return nullptr;
  }
  options.on_error = [](const script::ScriptError& error) {
    // This box is shown whatever the non-interactive setting says: a broken script breaks
    // every job and must be seen.
    std::u16string text =
        u"TSL has encountered an error when parsing macro script.\nDescription: '" +
        (error.description.empty() ? u"N/A" : error.description) + u"'\nLocation: Line " +
        win::Utf8ToUtf16(std::to_string(error.line)) + u"; Pos " +
        win::Utf8ToUtf16(std::to_string(error.position)) + u"\nSource: '" +
        (error.source.empty() ? u"N/A" : error.source) + u"'";
    MessageBoxW(nullptr, text.c_str(), u"TSL - Script error", MB_OK);
  };
  MacroEvaluator* self = evaluator.get();
  auto context_of = [self]() { return self->context_; };
  auto text = [](std::u16string value) { return script::Value(std::move(value)); };
  auto number = [](DWORD value) { return script::Value(static_cast<double>(value)); };
  script::ExposedObject info{"PrintTimeInfo", {}};
  auto& p = info.properties;
  p.push_back({"printAppFileName", [=] {
                 return text(FieldText(context_of()->settings.job_context.application, 260));
               }});
  p.push_back({"printAppDescription", [=] {
                 return text(FieldText(context_of()->settings.job_context.application, 260));
               }});
  p.push_back(
      {"printJobName", [=] { return text(FieldText(context_of()->settings.document, 260)); }});
  // The document's name as the file name rule makes it safe (platform/outputs/SafeName.h), the
  // one rule the hot-folder processor knows its inputs' outputs by.
  p.push_back({"printJobSafeName", [=] {
                 return text(
                     outputs::SafeFileName(FieldText(context_of()->settings.document, 260)));
               }});
  p.push_back({"outputImageType", [=] { return number(context_of()->settings.format); }});
  p.push_back({"outputImageColorDepth", [=] {
                 DWORD bpp;
                 // The block begins with flags (4 bytes), composition and a reserved byte.
                 std::memcpy(&bpp, context_of()->settings.format_block + 6, sizeof(bpp));
                 return number(bpp);
               }});
  p.push_back({"outputImageHResolution", [=] { return number(0); }});
  p.push_back({"outputImageVResolution", [=] { return number(0); }});
  p.push_back({"outputImageIsGrayScale", [] { return script::Value(false); }});
  p.push_back({"outputImageIsCropped", [] { return script::Value(false); }});
  p.push_back({"pageIsPortrait", [] { return script::Value(true); }});
  p.push_back({"pageNo", [=] { return number(context_of()->page_number); }});
  p.push_back({"printDate", [=] {
                 return script::Value(script::DateValue{ToMilliseconds(context_of()->print_time)});
               }});
  p.push_back({"isRealPrintMode", [=] { return script::Value((context_of()->flags & 1) != 0); }});
  p.push_back({"fileNo", [=] { return number(context_of()->file_number); }});
  p.push_back(
      {"outputFileName", [=] { return text(OutputFilePath(context_of()->settings.output.path)); }});
  p.push_back({"outputFileName83", [=] {
                 std::u16string path = OutputFilePath(context_of()->settings.output.path);
                 char16_t short_path[MAX_PATH] = {};
                 DWORD length = GetShortPathNameW(path.c_str(), short_path, MAX_PATH);
                 if (length == 0 || length >= MAX_PATH) {
                   return text(u"<Undetermined>");
                 }
                 return text(std::u16string(short_path, length));
               }});
  p.push_back({"copies", [=] { return number(context_of()->settings.copies); }});
  options.objects.push_back(std::move(info));
  // The user's home folder for the script's "System Drive", read as the built-in USERPROFILE.
  script::ExposedObject environment{"TslEnvironment", {}};
  environment.properties.push_back({"userProfile", [] {
                                      std::vector<MacroEntry> built_ins;
                                      AddBuiltIns(&built_ins);
                                      return script::Value(built_ins[5].value);
                                    }});
  options.objects.push_back(std::move(environment));

  evaluator->host_ = script::ScriptHost::Start(std::move(options));
  if (!evaluator->host_) {
    return nullptr;
  }
  if (evaluator->host_->has_macros()) {
    const auto& names = evaluator->host_->macro_names();
    for (size_t i = 0; i < names.size(); ++i) {
      MacroEntry entry;
      entry.name = names[i];
      entry.member = static_cast<int32_t>(i);
      evaluator->table_.push_back(std::move(entry));
    }
    AddBuiltIns(&evaluator->table_);
  }
  return evaluator;
}

bool MacroEvaluator::SetContext(MacroContext* context) {
  if (context == nullptr) {
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  context_ = context;
  return true;
}

void MacroEvaluator::ReleaseContext(MacroContext* context) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (context_ == context) {
    context_ = default_context_.get();
  }
}

std::vector<MacroEntry> MacroEvaluator::table() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return table_;
}

bool MacroEvaluator::Expand(char16_t* out, size_t capacity, const char16_t* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return ExpandLocked(out, capacity, text);
}

bool MacroEvaluator::ExpandFor(MacroContext* context,
                               char16_t* out,
                               size_t capacity,
                               const char16_t* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (context != nullptr) {
    context_ = context;
  }
  return ExpandLocked(out, capacity, text);
}

std::u16string MacroEvaluator::ExpandFor(MacroContext* context,
                                         const std::u16string& text,
                                         size_t capacity) {
  std::vector<char16_t> out(capacity == 0 ? 1 : capacity);
  ExpandFor(context, out.data(), out.size(), text.c_str());
  return FieldText(out.data(), out.size());
}

const std::u16string* MacroEvaluator::Lookup(const std::u16string& name, int32_t number) {
  // The first entry whose name begins with `name` (an empty name selects the first one); hidden
  // script functions have no name and are never selected.
  for (MacroEntry& entry : table_) {
    if (entry.name.empty() || entry.name.size() < name.size() ||
        entry.name.compare(0, name.size(), name) != 0) {
      continue;
    }
    if (entry.member < 0) {
      return &entry.value;
    }
    entry.valid = false;
    auto value = host_->Call(static_cast<size_t>(entry.member), number);
    entry.argument = number;
    if (!value) {
      return nullptr;
    }
    entry.value = std::move(*value);
    entry.valid = true;
    return &entry.value;
  }
  return nullptr;
}

bool MacroEvaluator::ExpandLocked(char16_t* out, size_t capacity, const char16_t* text) {
  if (out == nullptr) {
    return false;
  }
  if (capacity == 0) {
    return true;
  }
  size_t used = 0;
  auto copy = [&](std::u16string_view piece) {
    size_t room = capacity - 1 - used;
    size_t n = piece.size() < room ? piece.size() : room;
    piece.copy(out + used, n);
    used += n;
  };
  if (text != nullptr) {
    WalkTemplate(text, copy, [&](const std::u16string& macro) {
      std::u16string name;
      int32_t number = 0;
      ParseMacro(macro, &name, &number);
      const std::u16string* value = Lookup(name, number);
      copy(value != nullptr ? std::u16string_view(*value) : std::u16string_view(name));
    });
  }
  out[used] = 0;
  return true;
}

bool AddPageNumberMacro(char16_t* text) {
  if (text == nullptr) {
    return false;
  }
  std::u16string value = FieldText(text, MAX_PATH);
  int count = 0;
  WalkTemplate(
      value, [](std::u16string_view) {},
      [&](const std::u16string& macro) {
        std::u16string name;
        int32_t number = 0;
        ParseMacro(macro, &name, &number);
        if (std::u16string_view(u"PageNo").starts_with(name)) {
          ++count;
        }
      });
  if (count > 0) {
    return false;
  }
  constexpr std::u16string_view kPageMacro = u"-&[PageNo]";
  size_t dot = value.rfind(u'.');
  if (dot == std::u16string::npos) {
    dot = value.size();
  }
  // Too long to take the page number: the part before the "." gives up its end, cut where no
  // macro is open, so that every page still gets a name of its own.
  const size_t limit = MAX_PATH - 1;
  if (value.size() + kPageMacro.size() > limit) {
    const size_t excess = value.size() + kPageMacro.size() - limit;
    if (excess > dot) {
      return false;
    }
    size_t cut = dot - excess;
    for (size_t i = 0; i + 1 < dot;) {
      if (value[i] == u'&' && value[i + 1] == u'[') {
        size_t close = value.find(u']', i + 2);
        size_t end = close == std::u16string::npos ? value.size() : close + 1;
        if (cut > i && cut < end) {
          cut = i;
          break;
        }
        i = end;
      } else {
        ++i;
      }
    }
    value.erase(cut, dot - cut);
    dot = cut;
  }
  value.insert(dot, kPageMacro);
  value.copy(text, value.size());
  text[value.size()] = 0;
  return true;
}

}  // namespace macros
