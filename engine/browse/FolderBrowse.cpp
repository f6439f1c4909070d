#include "engine/browse/FolderBrowse.h"

#include "driver/shared/browse/FolderBrowse.h"
#include "driver/shared/rpc/BrowseRpc.h"
#include "engine/remote/Peer.h"

namespace engine {

namespace {

using tslrpc::FolderIconLocation;
using tslrpc::FolderItem;
using tslrpc::FolderItemId;

long ServeEnumItems(const FolderItemId* folder,
                    const std::u16string* filter,
                    std::vector<FolderItem>* items) {
  return CallerIsEngineUser() ? browse::FolderEnumItems(folder, filter, items) : 0;
}
long ServeGetIcon(const FolderItemId* item,
                  const FolderIconLocation& location,
                  std::vector<uint8_t>* png) {
  return CallerIsEngineUser() ? browse::FolderGetIcon(item, location, png) : 0;
}
long ServeGetPath(const FolderItemId& item, int32_t length, std::u16string* path) {
  return CallerIsEngineUser() ? browse::FolderGetPath(item, length, path) : 0;
}
long ServeCreateNew(const FolderItemId& parent, FolderItem* item) {
  return CallerIsEngineUser() ? browse::FolderCreateNew(parent, item) : 0;
}
long ServeRenameItem(const FolderItemId& item, const std::u16string& new_name) {
  return CallerIsEngineUser() ? browse::FolderRenameItem(item, new_name) : 0;
}

const tslrpc::BrowseHandlers kHandlers = {ServeEnumItems, ServeGetIcon, ServeGetPath,
                                          ServeCreateNew, ServeRenameItem};

}  // namespace

void InstallFolderBrowse() {
  tslrpc::SetBrowseHandlers(&kHandlers);
}

}  // namespace engine
