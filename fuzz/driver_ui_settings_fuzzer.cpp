// Arbitrary private device-mode bytes or settings-profile XML go through the settings model's
// Load; then every page of the settings dialog is shown and updated and the preview painted,
// headless.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/Resources.h"
#include "driver/ui/SettingsDialog.h"
#include "fuzz/scratch_folder.h"
#include "platform/user/CommCtrl.h"
#include "platform/win/CodePage.h"

namespace {

// Profiles may add paper forms to the registry: keep them in a machine root of our own.
const std::string& Folder() {
  static const std::string folder = [] {
    const std::string& path = tsl::fuzz::UseScratchFolderAsRoot();
    auto module = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7E570000));
    ui::RegisterSettingsResources(module);
    Prn::SetResourceModule(module);
    return path;
  }();
  return folder;
}

void PaintTree(HWND window) {
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    PaintTree(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Folder();
  DevModeHolder holder(nullptr, 0, 0);
  ui::SettingsModel model(nullptr);
  const bool as_profile = size > 0 && (data[0] & 1);
  if (!as_profile) {
    // The bytes are the private part, as an application's device mode may carry them.
    if (PrivateDevMode* part = holder.private_part()) {
      const size_t skip = 8;  // tag and version stay, or the holder drops the part
      const size_t n = std::min(size, sizeof(PrivateDevMode) - skip);
      std::memcpy(reinterpret_cast<uint8_t*>(part) + skip, data, n);
      holder.Invalidate();
    }
  }
  ui::SettingsRequest request{&holder, u"Tessaline", size > 1 && (data[1] & 1)};
  if (!model.Load(request))
    return 0;
  if (as_profile)
    model.profile.LoadXmlBytes(data + 1, size - 1);

  ui::SettingsDialog dialog(&model);
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof(page);
  page.lParam = reinterpret_cast<LPARAM>(&dialog);
  HWND window =
      CreateDialogParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(ui::kSettingsTemplate), nullptr,
                         dialog.GetDialogProc(), reinterpret_cast<LPARAM>(&page));
  if (!window)
    return 0;
  for (int i = 0; i < ui::kPageCount; ++i) {
    model.SetActivePage(static_cast<uint8_t>(i));
    if (ui::SettingsPage* shown = dialog.page(i)) {
      shown->Invalidate();
      shown->Update();
    }
    PaintTree(window);
  }
  dialog.ExchangeAll(1);
  model.Notify(ui::kChangeReload);
  PaintTree(window);
  DestroyWindow(window);
  return 0;
}
