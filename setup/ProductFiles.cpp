#include "setup/ProductFiles.h"

#include "driver/shared/FileNames.h"
#include "platform/win/CodePage.h"

namespace setup {

std::vector<std::string> ProductFileList() {
  // A listed file that the installation source lacks stops the installation. The engine's
  // type library sits beside the engine, where the driver's install event registers the
  // automation server from; the shipped profiles and the default profile sit there too, where
  // the engine's per-user set-up takes them from.
  return {kDriverFile,
          win::Utf16ToUtf8(kEngineProgram),
          "tslcore.tlb",
          win::Utf16ToUtf8(kMacroScriptFileName),
          win::Utf16ToUtf8(kDesktopHostProgram),
          kLocaleFile,
          win::Utf16ToUtf8(kProfilesArchive),
          win::Utf16ToUtf8(kDefaultProfileFile)};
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
