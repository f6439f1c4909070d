// The five folder-browse operations: list shell folders, give item icons as PNG, file-system
// paths and a writability test, create new folders and rename items, in the file system of the
// calling process's user. The engine serves them to the settings pages of its printers' users
// (after its peer check), and the settings pages call them in-process for a local printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/shared/rpc/BrowseRpc.h"

namespace browse {

// Each returns non-zero for success and 0 for failure, as the interface's procedures do.
// Item ids are absolute (from the desktop); bytes that do not parse are refused.
long FolderEnumItems(const tslrpc::FolderItemId* folder,
                     const std::u16string* filter,
                     std::vector<tslrpc::FolderItem>* items);
long FolderGetIcon(const tslrpc::FolderItemId* item,
                   const tslrpc::FolderIconLocation& location,
                   std::vector<uint8_t>* png);
// `path` null (length 0): the writability test.
long FolderGetPath(const tslrpc::FolderItemId& item, int32_t length, std::u16string* path);
long FolderCreateNew(const tslrpc::FolderItemId& parent, tslrpc::FolderItem* item);
long FolderRenameItem(const tslrpc::FolderItemId& item, const std::u16string& new_name);

// Whether a file's extension begins with one of the colon-separated extensions of `filter`
// (ignoring case; at most the first 64). An empty filter matches everything.
bool MatchExtensionFilter(std::u16string_view filter, std::u16string_view path);
// A name a rename may give: not empty, ".", or "..", and without "/", "\" or NUL.
bool IsValidNewName(std::u16string_view name);

}  // namespace browse
