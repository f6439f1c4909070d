#include "driver/shared/dialog/WindowBinding.h"

#include <atomic>

#include "driver/shared/Runtime.h"
#include "platform/kernel/Resource.h"

namespace Prn {

namespace {
std::atomic<HINSTANCE> g_module{nullptr};
}

HINSTANCE ResourceModule() {
  HINSTANCE module = g_module.load();
  return module ? module : GetHostFacts().module;
}

void SetResourceModule(HINSTANCE module) {
  g_module.store(module);
}

int UserWindowWalker::GetDlgCtrlID(HWND window) {
  return ::GetDlgCtrlID(window);
}

std::u16string UserWindowWalker::GetWindowText(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0)
    return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

void UserWindowWalker::SetWindowText(HWND window, const char16_t* text) {
  SetWindowTextW(window, text);
}

std::u16string UserWindowWalker::GetClassName(HWND window) {
  char16_t name[256] = {};
  int length = GetClassNameW(window, name, 256);
  return std::u16string(name, length > 0 ? static_cast<size_t>(length) : 0);
}

DWORD UserWindowWalker::GetExStyle(HWND window) {
  return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
}

void UserWindowWalker::SetExStyle(HWND window, DWORD style) {
  SetWindowLongPtrW(window, GWL_EXSTYLE, static_cast<LONG_PTR>(style));
}

std::vector<HWND> UserWindowWalker::Children(HWND window) {
  std::vector<HWND> out;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    out.push_back(child);
  return out;
}

bool ModuleDialogTemplates::LoadDialogTemplate(int id, std::vector<uint8_t>* bytes) {
  HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_DIALOG);
  HGLOBAL loaded = resource ? LoadResource(module_, resource) : nullptr;
  auto* data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!data)
    return false;
  bytes->assign(data, data + SizeofResource(module_, resource));
  return true;
}

void TranslateDialog(HWND window, WORD template_id) {
  if (!window)
    return;
  UserWindowWalker walker;
  ModuleDialogTemplates templates(ResourceModule());
  Localizer::Instance().TranslateWindow(&walker, window, template_id, &templates);
}

}  // namespace Prn
