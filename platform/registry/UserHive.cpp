#include "platform/registry/UserHive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/registry/RegistryKeys.h"
#include "platform/rpc/Marshal.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/win/Status.h"

namespace win::reg {
namespace {

constexpr GUID kInterfaceId = {0x3e7b54a1,
                               0x9c02,
                               0x4f6d,
                               {0xb1, 0x8e, 0x5a, 0x27, 0xc4, 0x90, 0x0d, 0x63}};
constexpr uint32_t kMakeCallersHive = 0;

// Gives an existing file of the users folder to `uid` when root owns it; a missing one is
// fine (SQLite makes the journal files when it needs them).
LONG HandOver(const std::string& path, uid_t uid, gid_t gid) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? ERROR_SUCCESS : static_cast<LONG>(Win32FromErrno(errno));
  struct stat st;
  LONG status = ERROR_SUCCESS;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    status = ERROR_ACCESS_DENIED;
  else if (st.st_uid == 0 && (fchmod(fd, 0600) != 0 || fchown(fd, uid, gid) != 0))
    status = static_cast<LONG>(Win32FromErrno(errno));
  close(fd);
  return status;
}

DWORD MakeCallersHive(rpc::Reader& in, rpc::Writer& out) {
  if (in.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  // Only the account itself, on this computer, gets its hive made.
  out.U32(!caller || caller->remote ? ERROR_ACCESS_DENIED
                                    : static_cast<DWORD>(MakeUserHive(caller->uid)));
  return RPC_S_OK;
}

constexpr rpc::Routine kRoutines[] = {MakeCallersHive};
const RPC_SERVER_INTERFACE kServer = {kInterfaceId, 1, 0, kRoutines, 1, nullptr};
const RPC_CLIENT_INTERFACE kClient = {kInterfaceId, 1, 0, nullptr, 0};

}  // namespace

const RPC_SERVER_INTERFACE& UserHiveInterface() {
  return kServer;
}

LONG MakeUserHive(uid_t uid) {
  if (geteuid() != 0 && uid != geteuid())
    return ERROR_ACCESS_DENIED;
  LONG status = ERROR_SUCCESS;
  std::shared_ptr<Hive> hive = impl::OpenUserHive(uid, &status);
  if (!hive && status != ERROR_ACCESS_DENIED)
    return status;
  if (geteuid() != 0 || uid == 0)
    return hive ? ERROR_SUCCESS : status;
  // A hive that root made before (it may own one) becomes the account's, with its journal
  // files, which the account could not make beside it.
  const std::string path = impl::UserHivePath(uid);
  const gid_t gid = IdentityForUid(uid).gid;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (LONG s = HandOver(path + suffix, uid, gid); s != ERROR_SUCCESS)
      return s;
  }
  if (!hive)
    hive = impl::OpenUserHive(uid, &status);
  return hive ? ERROR_SUCCESS : status;
}

namespace impl {

LONG AskForUserHive() {
  // A failure is asked about again after a while (the supervisor may start meanwhile), not on
  // every key that is opened.
  static std::mutex lock;
  static LONG answer = ERROR_FILE_NOT_FOUND;
  static std::optional<std::chrono::steady_clock::time_point> asked;
  std::lock_guard<std::mutex> guard(lock);
  const auto now = std::chrono::steady_clock::now();
  if (asked && (answer == ERROR_SUCCESS || now - *asked < std::chrono::seconds(5)))
    return answer;
  asked = now;
  std::u16string protseq = u"ncalrpc", endpoint = kUserHiveEndpoint;
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), nullptr, endpoint.data(), nullptr, &text) ==
      RPC_S_OK) {
    RpcBindingFromStringBindingW(text, &binding);
    RpcStringFreeW(&text);
  }
  answer = ERROR_FILE_NOT_FOUND;  // nobody to make it: as if it could not be made
  if (binding) {
    rpc::Writer w;
    rpc::Reply reply;
    if (rpc::Call(binding, &kClient, kMakeCallersHive, w, &reply) == RPC_S_OK) {
      rpc::Reader r = reply.MakeReader();
      uint32_t status = 0;
      if (r.U32(&status) && r.Finish() == RPC_S_OK)
        answer = static_cast<LONG>(status);
    }
    RpcBindingFree(&binding);
  }
  return answer;
}

}  // namespace impl
}  // namespace win::reg
