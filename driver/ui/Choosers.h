// Choosing a folder or a file for a settings page: on this computer through the system's
// dialogs, for a printer on a print server through the server's folder tree. Both run with the
// process's identity, never with one the calling thread impersonates.
#pragma once

#include <string>

#include "platform/user/User.h"

namespace ui {

class MacroExpander;
struct MacroMenuEntry;

// The print server of a printer ("\\srv" of "\\srv\prn"; null for a local printer) and the
// printer's name part behind it.
struct ChooserTarget {
  const char16_t* server = nullptr;
  const char16_t* printer = nullptr;
};

// Splits a printer name at its last backslash when it names a print server (a backslash after
// its first character). The target points into `server_part` and `name`.
ChooserTarget ChooserTargetOf(const char16_t* printer_name, std::u16string* server_part);

// Non-zero when a folder was chosen into `path` (260 characters).
int PickFolder(HWND owner, const ChooserTarget& target, const char16_t* title, char16_t* path);
// Shows under `button` a menu of "Browse..." and the folder macros of `table` (with previews
// from `expander`). "Browse..." picks a folder for `printer_name` (null: this computer) starting
// at `folder`; a macro row takes its macro text. True when `folder` (260 characters) changed.
bool ChooseFolderOrMacro(HWND owner,
                         HWND button,
                         const char16_t* printer_name,
                         MacroExpander* expander,
                         const MacroMenuEntry* table,
                         char16_t* folder);
// Non-zero when a file was chosen into `path` (260 characters). `filter` is a ":"-separated
// extension list for a server, a common-dialog filter otherwise.
int PickFile(HWND owner,
             const ChooserTarget& target,
             const char16_t* filter,
             const char16_t* default_extension,
             char16_t* path);

// What runs a server's chooser in place of the folder tree dialog (RunFolderTreeDialog); null
// puts the dialog back. For tests.
using ServerChooser = int (*)(HWND owner,
                              const ChooserTarget& target,
                              const char16_t* filter,
                              char16_t* path);
void SetServerChooser(ServerChooser chooser);

}  // namespace ui
