// Loads arbitrary bytes as the stored e-mail record ("EMsgSet") of the product key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_folder.h"
#include "hotfolder/shared/Msg2Send.h"
#include "hotfolder/shared/Settings.h"
#include "platform/vcl/Registry.h"

namespace {

bool Prepare() {
  static const bool ready = [] {
    tsl::fuzz::UseScratchFolderAsRoot();
    // One save makes the key file, so that loads also unscramble.
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    if (!reg.OpenKey(sg::kProductKey, true))
      return false;
    reg.CloseKey();
    sg::TMsg2Send seed;
    seed.SetPassword("seed");
    return seed.SaveToRegistryKey(reg, sg::kProductKey);
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Prepare() || size > 4096)
    return 0;
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  if (!reg.OpenKey(sg::kProductKey, false))
    return 0;
  reg.WriteBinaryData(u"EMsgSet", data, static_cast<int>(size));
  reg.CloseKey();
  sg::TMsg2Send mail;
  if (!mail.LoadFromRegistryKey(reg, sg::kProductKey))
    std::abort();
  if (mail.GetPassword().size() > sg::kMaxPasswordBytes)
    std::abort();
  if (size < sizeof(sg::EMsgSetRecord) && size > 0 && mail.GetPort() != 25)
    std::abort();
  return 0;
}
