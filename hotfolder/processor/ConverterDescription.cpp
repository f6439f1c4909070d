/*
 * Finds out which converter stands behind a program path and describes it for the log. Paths are
 * resolved through links first; the product name and version are then picked out of the
 * installation's configuration by plain text search, without an XML parser. A configuration that
 * cannot be read leaves both empty, and the description falls back to the path.
 */
#include "hotfolder/processor/ConverterDescription.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

namespace fs = std::filesystem;

// The configuration file is a few megabytes; more than this is not one.
constexpr uintmax_t kMaxConfigurationBytes = 32 << 20;

// An empty result stands for any failure, a missing file included, since canonical needs an
// existing path.
std::string RealPath(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// The text of the property `name` in a configuration file's text: the first of its
// occurrences that holds a short <value>.
std::string PropertyValue(const std::string& text, const std::string& name) {
  const std::string key = "oor:name=\"" + name + "\"";
  for (size_t prop = text.find(key); prop != std::string::npos; prop = text.find(key, prop + 1)) {
    const size_t end_prop = text.find("</prop>", prop);
    const size_t open = text.find("<value>", prop);
    // A property without a value element of its own would otherwise pick up the value of the next
    // one, so a tag beyond this property's end does not count.
    if (open == std::string::npos || end_prop == std::string::npos || open > end_prop)
      continue;
    const size_t start = open + 7;
    const size_t close = text.find("</value>", start);
    if (close != std::string::npos && close < end_prop && close - start <= 64)
      return text.substr(start, close - start);
  }
  return std::string();
}

}  // namespace

bool IsOfficeStandIn(const String& program) {
  const std::string real = RealPath(win::NativePath(std::u16string_view(program)));
  return !real.empty() && fs::path(real).filename() == "tsloffice";
}

String DescribeConverter(const std::string& program) {
  const std::string real = program.empty() ? std::string() : RealPath(program);
  if (real.empty())
    return u"no document converter (soffice) found";
  // Two levels up from the program: /opt/office/program/soffice leads to
  // /opt/office/share/registry/main.xcd.
  const fs::path configuration =
      fs::path(real).parent_path().parent_path() / "share" / "registry" / "main.xcd";
  std::error_code ec;
  const uintmax_t size = fs::file_size(configuration, ec);
  std::string text;
  if (!ec && size <= kMaxConfigurationBytes) {
    std::ifstream in(configuration, std::ios::binary);
    text.resize(static_cast<size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    // Cuts off the zero bytes that a short read would leave at the end.
    text.resize(static_cast<size_t>(in.gcount()));
  }
  const std::string product = PropertyValue(text, "ooName");
  const std::string version = PropertyValue(text, "ooSetupVersionAboutBox");
  if (product.empty() || version.empty())
    return win::Utf8ToUtf16(real);
  return win::Utf8ToUtf16(product + " " + version + " (" + real + ")");
}

}  // namespace sg
