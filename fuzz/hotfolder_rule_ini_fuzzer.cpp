// Reads arbitrary bytes as an exported rule and writes it out again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_folder.h"
#include "hotfolder/shared/Settings.h"
#include "platform/win/CodePage.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    // Saving a rule syncs the file once per value, as the product must; in memory the syncs
    // cost nothing and the target runs at the speed of its parsing and writing.
    tsl::fuzz::PreferMemoryScratchFolder();
    return tsl::fuzz::UseScratchFolderAsRoot();
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Folder();  // sets the folder up before the input is written into it
  const std::string path = tsl::fuzz::WriteScratchFile("in.ini", data, size);
  sg::TLocalSettings rule;
  rule.LoadFromIniFile(win::Utf8ToUtf16(path));
  if (rule.RuleName.size() > 64 || rule.InputFolder.size() > 260 || !rule.FirstStart)
    std::abort();
  std::string out = Folder() + "/out.ini";
  std::remove(out.c_str());
  try {
    rule.SaveToIniFile(win::Utf8ToUtf16(out));
  } catch (const vcl::Exception&) {
    // A value with a line break is refused by the profile writer; that is the expected answer.
  }
  return 0;
}
