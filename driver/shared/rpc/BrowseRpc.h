// Stubs of the engine's FolderBrowse interface, through which the settings pages browse the
// file system of the computer whose engine converts the printer's jobs: the client calls and
// the server routines, which hand each decoded call to the handlers the engine sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rpc/Rpc.h"

namespace tslrpc {

// FolderBrowse shares its interface id with the port monitor's EngineLocator; the two are
// served on different endpoints.
inline constexpr uint32_t kFolderEnumItems = 0;
inline constexpr uint32_t kFolderGetIcon = 1;
inline constexpr uint32_t kFolderGetPath = 2;
inline constexpr uint32_t kFolderCreateNew = 3;
inline constexpr uint32_t kFolderRenameItem = 4;

// Item-id lists larger than this are refused on both ends: no path needs more.
inline constexpr uint32_t kMaxFolderItemIdBytes = 32768;
// The longest path buffer FolderGetPath serves, in characters.
inline constexpr int32_t kMaxFolderPathChars = 32768;
// An icon's PNG is a few hundred bytes; the bound keeps a reply small.
inline constexpr uint32_t kMaxFolderIconBytes = 1 << 20;
// The longest list one FolderEnumItems reply carries.
inline constexpr uint32_t kMaxFolderItems = 65536;

// An item-id list's bytes; empty for the desktop.
using FolderItemId = std::vector<uint8_t>;

struct FolderIconLocation {
  std::u16string file;  // empty when the item has none
  int32_t index = 0;
  int32_t not_a_file = 0;
};

inline constexpr int32_t kFolderItemExpandable = 1;
inline constexpr int32_t kFolderItemMatchedFile = 2;

struct FolderItem {
  FolderItemId id;
  std::u16string display_name;
  FolderIconLocation icon;
  int32_t flags = 0;
};

// ---- client ----
// Each returns the call's status and stores the procedure's result in *result.

// `folder` null asks for the desktop alone; `filter` may be null.
DWORD FolderEnumItems(RPC_BINDING_HANDLE binding,
                      const FolderItemId* folder,
                      const char16_t* filter,
                      std::vector<FolderItem>* items,
                      long* result);
DWORD FolderGetIcon(RPC_BINDING_HANDLE binding,
                    const FolderItemId* item,
                    const FolderIconLocation& location,
                    std::vector<uint8_t>* png,
                    long* result);
// `length` 0 asks only whether the folder is writable; otherwise `path` gets at most
// `length` characters with the terminator.
DWORD FolderGetPath(RPC_BINDING_HANDLE binding,
                    const FolderItemId& item,
                    char16_t* path,
                    int32_t length,
                    long* result);
DWORD FolderCreateNew(RPC_BINDING_HANDLE binding,
                      const FolderItemId& parent,
                      FolderItem* item,
                      long* result);
DWORD FolderRenameItem(RPC_BINDING_HANDLE binding,
                       FolderItemId* item,
                       const char16_t* new_name,
                       long* result);

// ---- server ----

// The routines check sizes and counts before the handlers run; a handler still gets the
// item-id bytes unparsed. `folder`/`item` null means the pointer was absent.
struct BrowseHandlers {
  long (*enum_items)(const FolderItemId* folder,
                     const std::u16string* filter,
                     std::vector<FolderItem>* items);
  long (*get_icon)(const FolderItemId* item,
                   const FolderIconLocation& location,
                   std::vector<uint8_t>* png);
  // `path` is null for the writability test.
  long (*get_path)(const FolderItemId& item, int32_t length, std::u16string* path);
  long (*create_new)(const FolderItemId& parent, FolderItem* item);
  long (*rename_item)(const FolderItemId& item, const std::u16string& new_name);
};
// Not owned; null makes every call fail.
void SetBrowseHandlers(const BrowseHandlers* handlers);

extern const RPC_SERVER_INTERFACE kFolderBrowseServer;

}  // namespace tslrpc
