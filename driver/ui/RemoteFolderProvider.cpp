// The folder provider of a printer on a print server: every operation is a FolderBrowse call to
// the engine that serves the user there. What comes back is checked by the stubs (sizes and
// counts) and by the nodes (ids, names, icons).
#include <string>

#include "driver/EngineLink.h"
#include "driver/shared/rpc/EngineRpc.h"
#include "driver/ui/FolderBrowser.h"
#include "platform/security/Security.h"
#include "platform/win/Status.h"

namespace ui {

namespace {

// The session id that asks the port monitor for the caller's own session.
constexpr DWORD kAnySession = 0xFFFFFFFF;

// Binds to the engine endpoint of the caller on `server`; null when there is none.
RPC_BINDING_HANDLE BindServerEngine(const char16_t* server) {
  MonitorConnection* monitor = MonitorConnection::Create(server);
  if (!monitor)
    return nullptr;
  char16_t endpoint[64] = {};
  const long located = monitor->LocateEngine(nullptr, kAnySession, endpoint);
  monitor->Release();
  if (!located || !endpoint[0])
    return nullptr;
  std::u16string protseq = u"ncacn_np";
  std::u16string address = server;
  std::u16string pipe = std::u16string(u"\\pipe\\") + endpoint;
  RPC_WSTR text = nullptr;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), address.data(), pipe.data(), nullptr,
                               &text) != RPC_S_OK)
    return nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  const RPC_STATUS status = RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  return status == RPC_S_OK ? binding : nullptr;
}

}  // namespace

RemoteFolderProvider::RemoteFolderProvider(const char16_t* server, const char16_t* filter)
    : FolderProvider(filter) {
  // The calls go out with the process's own identity, whatever the thread impersonates.
  impersonating_ = ImpersonateSelf(SecurityImpersonation) != FALSE;
  binding_ = server ? BindServerEngine(server) : nullptr;
  if (binding_) {
    RpcMgmtIsServerListening(binding_);  // asked as the engine expects; the answer is not used
    long result = 0;
    engine_used_ = tslrpc::EngineAddRef(binding_, &result) == RPC_S_OK && result > 0;
  }
}

RemoteFolderProvider::RemoteFolderProvider(RPC_BINDING_HANDLE binding, const char16_t* filter)
    : FolderProvider(filter), binding_(binding) {}

RemoteFolderProvider::~RemoteFolderProvider() {
  if (binding_) {
    long result = 0;
    if (engine_used_)
      tslrpc::EngineRelease(binding_, &result);
    RpcBindingFree(&binding_);
  }
  if (impersonating_)
    RevertToSelf();
}

// A call that did not arrive sets the thread's last error to its status and fails. (Callers
// take the status before the result: the call writes the result.)
bool RemoteFolderProvider::Done(DWORD status, long result) {
  if (status != RPC_S_OK) {
    SetLastError(status);
    return false;
  }
  return result != 0;
}

bool RemoteFolderProvider::EnumItems(const FolderItemId* parent, std::vector<FolderItem>* items) {
  items->clear();
  if (!binding_)
    return Done(RPC_S_INVALID_BINDING, 0);
  long result = 0;
  const std::u16string* wanted = filter();
  const DWORD status =
      tslrpc::FolderEnumItems(binding_, parent, wanted ? wanted->c_str() : nullptr, items, &result);
  const bool ok = Done(status, result);
  if (!ok)
    items->clear();
  return ok;
}

bool RemoteFolderProvider::GetIconPng(const FolderItemId& item,
                                      const FolderIconLocation& location,
                                      std::vector<uint8_t>* png) {
  png->clear();
  if (!binding_)
    return Done(RPC_S_INVALID_BINDING, 0);
  long result = 0;
  const DWORD status = tslrpc::FolderGetIcon(binding_, &item, location, png, &result);
  return Done(status, result);
}

bool RemoteFolderProvider::GetItemPath(const FolderItemId& item, char16_t* buffer, int32_t length) {
  if (!binding_)
    return Done(RPC_S_INVALID_BINDING, 0);
  if (length < 0 || (length > 0 && !buffer))
    return false;
  long result = 0;
  const DWORD status = tslrpc::FolderGetPath(binding_, item, buffer, length, &result);
  return Done(status, result);
}

bool RemoteFolderProvider::CreateFolder(const FolderItemId& parent, FolderItem* item) {
  *item = {};
  if (!binding_)
    return Done(RPC_S_INVALID_BINDING, 0);
  long result = 0;
  const DWORD status = tslrpc::FolderCreateNew(binding_, parent, item, &result);
  return Done(status, result);
}

bool RemoteFolderProvider::RenameItem(const FolderItemId& item, const std::u16string& name) {
  if (!binding_)
    return Done(RPC_S_INVALID_BINDING, 0);
  FolderItemId id = item;
  long result = 0;
  const DWORD status = tslrpc::FolderRenameItem(binding_, &id, name.c_str(), &result);
  return Done(status, result);
}

}  // namespace ui
