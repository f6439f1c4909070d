// Endpoints of an account's own: a folder under the endpoint's name, made by or for its owner,
// that holds the socket. The shared run folders are sticky and world-writable, so any account
// could take a predictable endpoint name there before its server starts; nobody but the owner
// can put a name into the owner's folder, and once it stands nobody else can remove it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/rpc/Internal.h"
#include "platform/rpc/ServerState.h"
#include "platform/security/Security.h"
#include "platform/win/MachineRoot.h"

namespace rpc {
namespace {

// Only the owner writes in its endpoint folder; the accounts its server admits may pass.
constexpr mode_t kOwnedFolderMode = 0711;
constexpr char kOwnedSocket[] = "/endpoint";

thread_local std::string t_refusal;

// Whether this process may take back a name another account put in `folder`'s parent: root,
// or the owner of that run folder (the machine root's service account), as for service names.
bool MayClaimNameIn(const std::string& path) {
  if (geteuid() == 0)
    return true;
  struct stat folder;
  const size_t slash = path.rfind('/');
  return slash != std::string::npos && lstat(path.substr(0, slash).c_str(), &folder) == 0 &&
         folder.st_uid == geteuid();
}

}  // namespace

namespace internal {

std::string SocketPathFor(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return path + kOwnedSocket;
  return path;
}

std::string OwnedSocketPath(const std::string& folder) {
  return folder + kOwnedSocket;
}

bool MakeOwnedEndpointFolder(const std::string& path, uid_t owner, std::string* why) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (mkdir(path.c_str(), kOwnedFolderMode) == 0) {
      // mkdir applies the umask; a folder made for another account is handed over.
      if (chmod(path.c_str(), kOwnedFolderMode) != 0 ||
          (owner != geteuid() && chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0)) {
        *why = path + ": " + std::strerror(errno);
        rmdir(path.c_str());
        return false;
      }
      return true;
    }
    if (errno != EEXIST) {
      *why = path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      continue;  // removed meanwhile
    if (st.st_uid == owner && S_ISDIR(st.st_mode)) {
      if ((st.st_mode & (S_IWGRP | S_IWOTH)) &&
          (owner != geteuid() || chmod(path.c_str(), kOwnedFolderMode) != 0)) {
        *why = path + ": others may write to it";
        return false;
      }
      return true;
    }
    // The owner's stale socket of the shared layout gives way; a live one stays.
    if (st.st_uid == owner && owner == geteuid()) {
      if (ClearEndpointName(path, st))
        continue;
      *why = path + ": another server of this account serves it";
      return false;
    }
    // Another account's entry: taken back where this process may, else named with its holder.
    if (MayClaimNameIn(path) && win::SetAsideForeignEntry(path))
      continue;
    *why = win::HeldByAccountText(path, st.st_uid);
    return false;
  }
  *why = path + ": taken again while it was being made";
  return false;
}

void NoteEndpointRefusal(const std::string& why) {
  t_refusal = why;
}

}  // namespace internal

bool PrepareOwnedEndpoint(const std::u16string& endpoint, uid_t owner, std::string* why) {
  const std::string root = win::MachineRoot();
  for (internal::Protseq kind : {internal::Protseq::kLrpc, internal::Protseq::kNp}) {
    std::string file, folder;
    const std::u16string name = kind == internal::Protseq::kNp ? u"\\pipe\\" + endpoint : endpoint;
    if (internal::EndpointFileName(kind, name, &file) != RPC_S_OK ||
        internal::RunFolder(root, kind, true, &folder) != RPC_S_OK) {
      *why = "the endpoint " + std::string(file.empty() ? "name" : file) + " cannot be made";
      return false;
    }
    folder += '/';
    folder += file;
    if (!internal::MakeOwnedEndpointFolder(folder, owner, why))
      return false;
  }
  return true;
}

std::string LastEndpointRefusal() {
  return t_refusal;
}

}  // namespace rpc
