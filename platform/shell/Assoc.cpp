#include "platform/shell/Assoc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/Environment.h"
#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace {

// The files read here are small tables; anything beyond these bounds is not read further.
constexpr size_t kMaxLines = 100000;
constexpr size_t kMaxLineLength = 4096;

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Calls `line` for every line of the file (bounded); stops when it returns false.
template <typename Line>
void ReadLines(const std::string& path, Line line) {
  std::ifstream in(path);
  std::string text;
  for (size_t n = 0; n < kMaxLines && std::getline(in, text); ++n) {
    if (text.size() > kMaxLineLength)
      continue;
    if (!line(text))
      return;
  }
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::vector<std::string> DataDirs() {
  std::vector<std::string> dirs{Env("XDG_DATA_HOME", win::HomeFolder() + "/.local/share")};
  for (const std::string& dir : SplitList(Env("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
    dirs.push_back(dir);
  return dirs;
}

// The MIME type of "*.ext" with the highest weight in the first globs2 file that names it.
std::string MimeTypeOf(const std::string& extension) {
  const std::string pattern = "*." + Lower(extension);
  for (const std::string& dir : DataDirs()) {
    std::string best;
    int best_weight = -1;
    ReadLines(dir + "/mime/globs2", [&](const std::string& line) {
      if (line.empty() || line[0] == '#')
        return true;
      const size_t first = line.find(':');
      const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos)
        return true;
      std::string glob = line.substr(second + 1);
      glob = glob.substr(0, glob.find(':'));
      if (Lower(glob) != pattern)
        return true;
      const int weight = std::atoi(line.substr(0, first).c_str());
      if (weight > best_weight) {
        best_weight = weight;
        best = line.substr(first + 1, second - first - 1);
      }
      return true;
    });
    if (!best.empty())
      return best;
  }
  return {};
}

// The desktop entries a mimeapps.list names for `type`, first the defaults, then the added ones.
std::vector<std::string> ApplicationsFor(const std::string& type) {
  std::vector<std::string> lists;
  const std::string config = Env("XDG_CONFIG_HOME", win::HomeFolder() + "/.config");
  lists.push_back(config + "/mimeapps.list");
  for (const std::string& dir : SplitList(Env("XDG_CONFIG_DIRS", "/etc/xdg")))
    lists.push_back(dir + "/mimeapps.list");
  for (const std::string& dir : DataDirs())
    lists.push_back(dir + "/applications/mimeapps.list");
  std::vector<std::string> found;
  for (const char* wanted : {"[Default Applications]", "[Added Associations]"}) {
    for (const std::string& list : lists) {
      bool in_section = false;
      ReadLines(list, [&](const std::string& line) {
        if (!line.empty() && line[0] == '[') {
          in_section = line == wanted;
          return true;
        }
        if (!in_section || line.compare(0, type.size() + 1, type + "=") != 0)
          return true;
        std::string ids = line.substr(type.size() + 1);
        size_t start = 0;
        while (start < ids.size()) {
          size_t end = ids.find(';', start);
          if (end == std::string::npos)
            end = ids.size();
          if (end > start)
            found.push_back(ids.substr(start, end - start));
          start = end + 1;
        }
        return true;
      });
    }
  }
  return found;
}

// The program of a desktop entry's Exec line: its first word, unquoted.
std::string ExecProgram(const std::string& desktop_id) {
  if (desktop_id.find('/') != std::string::npos || desktop_id.find("..") != std::string::npos)
    return {};
  for (const std::string& dir : DataDirs()) {
    std::string program;
    bool in_entry = false;
    ReadLines((dir + "/applications/").append(desktop_id), [&](const std::string& line) {
      if (!line.empty() && line[0] == '[') {
        in_entry = line == "[Desktop Entry]";
        return true;
      }
      if (!in_entry || line.compare(0, 5, "Exec=") != 0)
        return true;
      std::string command = line.substr(5);
      if (!command.empty() && command[0] == '"') {
        const size_t close = command.find('"', 1);
        program = command.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      } else {
        program = command.substr(0, command.find(' '));
      }
      return false;
    });
    if (!program.empty())
      return program;
  }
  return {};
}

// A bare program name is looked up on PATH, as the desktop would start it.
std::string ResolveProgram(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos)
    return program;
  for (const std::string& dir : SplitList(Env("PATH", "/usr/bin:/bin"))) {
    std::string candidate = dir + "/";
    candidate += program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return program;
}

}  // namespace

HRESULT AssocQueryStringW(ASSOCF,
                          ASSOCSTR kind,
                          LPCWSTR association,
                          LPCWSTR extra,
                          LPWSTR out,
                          DWORD* out_size) {
  if (!out_size || !association)
    return E_POINTER;
  if (kind != ASSOCSTR_EXECUTABLE || extra)
    return E_NOTIMPL;
  std::u16string_view name(association);
  if (name.empty() || name[0] != u'.' || name.size() > MAX_PATH)
    return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
  const std::string type = MimeTypeOf(win::Utf16ToUtf8(name.substr(1)));
  if (type.empty())
    return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
  for (const std::string& id : ApplicationsFor(type)) {
    const std::string program = ResolveProgram(ExecProgram(id));
    if (program.empty())
      continue;
    const std::u16string wide = win::WidePath(program);
    if (!out || wide.size() + 1 > *out_size) {
      *out_size = static_cast<DWORD>(wide.size() + 1);
      return E_POINTER;
    }
    win::CopyToBuffer(wide, out, *out_size);
    *out_size = static_cast<DWORD>(wide.size() + 1);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
}
