#include "setup/ProductFiles.h"

#include <string_view>
#include <utility>

#include "driver/shared/FileNames.h"
#include "platform/win/CodePage.h"

namespace setup {

std::vector<std::string> ProductFileList() {
  // A listed file that the installation source lacks stops the installation. The engine's
  // type library sits beside the engine, where the driver's install event registers the
  // automation server from; the shipped profiles and the default profile sit there too, where
  // the engine's per-user set-up takes them from.
  // The libraries come last: they are what the files before them load.
  std::vector<std::string> files = {kDriverFile,
                                    win::Utf16ToUtf8(kEngineProgram),
                                    "tslcore.tlb",
                                    win::Utf16ToUtf8(kMacroScriptFileName),
                                    win::Utf16ToUtf8(kDesktopHostProgram),
                                    kLocaleFile,
                                    win::Utf16ToUtf8(kProfilesArchive),
                                    win::Utf16ToUtf8(kDefaultProfileFile)};
  for (std::string& library : LibraryFileList())
    files.push_back(std::move(library));
  return files;
}

std::vector<std::string> LibraryFileList() {
  // The build names them (TSL_INSTALLED_LIBRARIES, separated by blanks), as it also puts them
  // into the installation source.
  std::vector<std::string> names;
  std::string_view rest = TSL_INSTALLED_LIBRARIES;
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    if (blank != 0)
      names.emplace_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return names;
}

std::vector<std::string> SupportFileList() {
  return {"tslsetup.so"};
}

std::vector<std::string> ObsoleteFileList() {
  return {"tslui.so",   "tslres.so", "tslbase.so",  "tslutil.so", "tslzip.so", "tslxml.so",
          "tslmail.so", "tslaux",    "tslaux32.so", "tslaux32",   "tslbmp.so", "tslgif.so",
          "tsljpeg.so", "tslpcx.so", "tsltiff.so",  "tslpng.so"};
}

}  // namespace setup
