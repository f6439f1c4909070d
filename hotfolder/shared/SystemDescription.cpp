#include "hotfolder/shared/SystemDescription.h"

#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/win/CodePage.h"

namespace sg {

namespace {

// The files are small: more than this is not an os-release.
constexpr std::streamsize kMaxOsReleaseBytes = std::streamsize{64} * 1024;

// An os-release value without its shell quoting: "..." or '...', with \" \\ \$ \` escapes inside
// double quotes.
std::string Unquote(const std::string& value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
      value.back() != value.front())
    return value;
  std::string inner = value.substr(1, value.size() - 2);
  if (value.front() == '\'')
    return inner;
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size())
      ++i;
    out += inner[i];
  }
  return out;
}

std::map<std::string, std::string> OsReleaseFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos)
      continue;
    fields[line.substr(0, eq)] = Unquote(line.substr(eq + 1));
  }
  return fields;
}

std::string ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(kMaxOsReleaseBytes), '\0');
  in.read(text.data(), kMaxOsReleaseBytes);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

String DescribeSystem(const std::string& sysname,
                      const std::string& release,
                      const std::string& version,
                      const std::string& machine,
                      const std::string& os_release) {
  const std::map<std::string, std::string> fields = OsReleaseFields(os_release);
  auto field = [&](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  std::string distribution = field("PRETTY_NAME");
  if (distribution.empty()) {
    distribution = field("NAME");
    if (!distribution.empty() && !field("VERSION").empty())
      distribution += " " + field("VERSION");
  }
  if (distribution.empty())
    distribution = "unknown distribution";
  return win::Utf8ToUtf16(sysname + " " + release + " (" + version + ", " + machine + "), " +
                          distribution);
}

String SystemDescription() {
  utsname names{};
  if (uname(&names) != 0)
    return u"unknown system";
  std::string os_release = ReadSmallFile("/etc/os-release");
  if (os_release.empty())
    os_release = ReadSmallFile("/usr/lib/os-release");
  return DescribeSystem(names.sysname, names.release, names.version, names.machine, os_release);
}

}  // namespace sg
