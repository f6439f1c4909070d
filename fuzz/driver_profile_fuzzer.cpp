// Reads arbitrary bytes as a settings profile file and writes the result again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/shared/DriverProfile.h"
#include "fuzz/scratch_folder.h"
#include "platform/win/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The profile reader adds paper forms to the registry: keep them in a machine root of our own.
  const std::string& folder = tsl::fuzz::UseScratchFolderAsRoot();
  const std::string path = tsl::fuzz::WriteScratchFile("in.xml", data, size);
  DriverProfile profile;
  DevModeHolder defaults(nullptr, 0, 0);
  profile.FromDevModeHolder(defaults);
  std::u16string wide = win::Utf8ToUtf16(path);
  if (profile.LoadXml(wide.c_str())) {
    std::u16string out = win::Utf8ToUtf16(folder + "/out.xml");
    DriverProfile again = profile;
    if (profile.SaveXml(out.c_str()) && !again.LoadXml(out.c_str()))
      __builtin_trap();
  }
  return 0;
}
