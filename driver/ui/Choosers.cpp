#include "driver/ui/Choosers.h"

#include <atomic>

#include "driver/shared/StringTable.h"
#include "driver/ui/FolderTreeDialog.h"
#include "driver/ui/MacroMenu.h"
#include "platform/kernel/Thread.h"
#include "platform/security/Security.h"
#include "platform/shell/Path.h"
#include "platform/user/CommDlg.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace ui {

namespace {

std::atomic<ServerChooser> g_server_chooser{nullptr};

// Reverts the thread to the process's identity for its lifetime and puts the thread's own
// token back afterwards.
class ProcessIdentityScope {
 public:
  ProcessIdentityScope() {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token_))
      RevertToSelf();
    else
      token_ = nullptr;
  }
  ~ProcessIdentityScope() {
    if (token_) {
      SetThreadToken(nullptr, token_);
      CloseHandle(token_);
    }
  }
  ProcessIdentityScope(const ProcessIdentityScope&) = delete;
  ProcessIdentityScope& operator=(const ProcessIdentityScope&) = delete;

 private:
  HANDLE token_ = nullptr;
};

int SelectStartFolder(HWND window, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED && data)
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
  return 0;
}

bool BrowseForFolder(const char16_t* title, char16_t* path) {
  BROWSEINFOW info{};
  info.lpszTitle = title;
  info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
  info.lpfn = SelectStartFolder;
  info.lParam = reinterpret_cast<LPARAM>(path);
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list)
    return false;
  char16_t chosen[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(list, chosen) != FALSE;
  ILFree(list);
  if (ok)
    win::CopyToBuffer(chosen, path, MAX_PATH);
  return ok;
}

bool ChooseFile(HWND owner, const char16_t* filter, const char16_t* extension, char16_t* path) {
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = extension;
  ofn.Flags =
      OFN_LONGNAMES | OFN_EXPLORER | OFN_NOTESTFILECREATE | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&ofn))
    return true;
  // A stored path the dialog cannot start from: start from nothing, once.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME)
    return false;
  path[0] = 0;
  return GetOpenFileNameW(&ofn) != FALSE;
}

int ServerChoose(HWND owner, const ChooserTarget& target, const char16_t* filter, char16_t* path) {
  ServerChooser chooser = g_server_chooser.load();
  return (chooser ? chooser : RunFolderTreeDialog)(owner, target, filter, path);
}

}  // namespace

void SetServerChooser(ServerChooser chooser) {
  g_server_chooser.store(chooser);
}

ChooserTarget ChooserTargetOf(const char16_t* printer_name, std::u16string* server_part) {
  ChooserTarget target;
  server_part->clear();
  if (!printer_name || !printer_name[0])
    return target;
  const std::u16string_view name(printer_name);
  const size_t last = name.rfind(u'\\');
  if (last == std::u16string_view::npos || last == 0) {
    target.printer = printer_name;
    return target;
  }
  *server_part = name.substr(0, last);
  target.server = server_part->c_str();
  target.printer = printer_name + last + 1;
  return target;
}

int PickFolder(HWND owner, const ChooserTarget& target, const char16_t* title, char16_t* path) {
  ProcessIdentityScope identity;
  if (target.server)
    return ServerChoose(owner, target, nullptr, path);
  return BrowseForFolder(title, path) ? 1 : 0;
}

int PickFile(HWND owner,
             const ChooserTarget& target,
             const char16_t* filter,
             const char16_t* default_extension,
             char16_t* path) {
  ProcessIdentityScope identity;
  if (target.server)
    return ServerChoose(owner, target, filter, path);
  return ChooseFile(owner, filter, default_extension, path) ? 1 : 0;
}

bool ChooseFolderOrMacro(HWND owner,
                         HWND button,
                         const char16_t* printer_name,
                         MacroExpander* expander,
                         const MacroMenuEntry* table,
                         char16_t* folder) {
  HMENU root = CreatePopupMenu();
  if (!root)
    return false;
  const char16_t* browse = GetString(121);
  AppendMenuW(root, MF_STRING, 1, browse ? browse : u"Browse...");
  MacroMenu menu;
  menu.Build(expander, table, root, 2);
  RECT rect{};
  GetWindowRect(button, &rect);
  const UINT id = static_cast<UINT>(
      TrackPopupMenuEx(root, TPM_RETURNCMD, rect.right, rect.bottom, button, nullptr));
  bool chosen = false;
  if (id == 1) {
    std::u16string server;
    const ChooserTarget target = ChooserTargetOf(printer_name, &server);
    char16_t path[MAX_PATH] = {};
    win::CopyToBuffer(std::u16string_view(folder), path, MAX_PATH);
    const char16_t* title = GetString(122);
    if (PickFolder(owner, target, title ? title : u"", path)) {
      win::CopyToBuffer(std::u16string_view(path), folder, MAX_PATH);
      chosen = true;
    }
  } else if (const MacroMenuEntry* row = menu.FindEntry(id)) {
    if (row->macro) {
      win::CopyToBuffer(std::u16string_view(row->macro), folder, MAX_PATH);
      chosen = true;
    }
  }
  menu.Destroy();
  DestroyMenu(root);
  return chosen;
}

}  // namespace ui
