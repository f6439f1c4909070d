// Endpoint names, socket folders and the computers of the simulated network.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/rpc/Internal.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/WideText.h"

namespace rpc::internal {
namespace {

// Socket paths must fit sockaddr_un; endpoint names of the system are at most 52 characters.
constexpr size_t kMaxEndpointName = 80;

// Computer names of the simulated network: letters, digits, '-' and '_', at most 15.
bool IsValidComputerName(std::u16string_view name) {
  if (name.empty() || name.size() > 15)
    return false;
  for (char16_t c : name) {
    bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
              c == u'-' || c == u'_';
    if (!ok)
      return false;
  }
  return true;
}

bool EnsureFolder(const std::string& path, mode_t mode, bool create) {
  if (create && mkdir(path.c_str(), mode) == 0) {
    chmod(path.c_str(), mode);  // mkdir applies the umask
    return true;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return false;
  if ((st.st_mode & 07777) != mode && st.st_uid == geteuid() && create)
    chmod(path.c_str(), mode);
  return true;
}

// A sockaddr_un for `path`, or for a short alias of it through an open folder descriptor.
bool MakeAddress(const std::string& path, sockaddr_un* addr, int* dir_fd) {
  *dir_fd = -1;
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string target = path;
  if (path.size() >= sizeof(addr->sun_path)) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
      return false;
    *dir_fd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dir_fd < 0)
      return false;
    target = "/proc/self/fd/" + std::to_string(*dir_fd) + path.substr(slash);
    if (target.size() >= sizeof(addr->sun_path)) {
      close(*dir_fd);
      *dir_fd = -1;
      return false;
    }
  }
  std::memcpy(addr->sun_path, target.c_str(), target.size() + 1);
  return true;
}

}  // namespace

DWORD ParseProtseq(std::u16string_view name, Protseq* out) {
  if (win::EqualsIgnoreCase(name, u"ncalrpc")) {
    *out = Protseq::kLrpc;
    return RPC_S_OK;
  }
  if (win::EqualsIgnoreCase(name, u"ncacn_np")) {
    *out = Protseq::kNp;
    return RPC_S_OK;
  }
  return RPC_S_PROTSEQ_NOT_SUPPORTED;
}

DWORD EndpointFileName(Protseq protseq, std::u16string_view endpoint, std::string* file) {
  if (protseq == Protseq::kNp) {
    constexpr std::u16string_view kPipe = u"\\pipe\\";
    if (endpoint.size() <= kPipe.size() ||
        !win::EqualsIgnoreCase(endpoint.substr(0, kPipe.size()), kPipe))
      return RPC_S_INVALID_ENDPOINT_FORMAT;
    endpoint.remove_prefix(kPipe.size());
  }
  if (endpoint.empty() || endpoint.size() > kMaxEndpointName || endpoint == u"." ||
      endpoint == u"..")
    return RPC_S_INVALID_ENDPOINT_FORMAT;
  for (char16_t c : endpoint) {
    if (c < 0x20 || c == u'/' || c == u'\\')
      return RPC_S_INVALID_ENDPOINT_FORMAT;
  }
  *file = win::Utf16ToUtf8(endpoint);
  return RPC_S_OK;
}

DWORD RunFolder(const std::string& root, Protseq protseq, bool create, std::string* folder) {
  if (root.empty())
    return RPC_S_CANT_CREATE_ENDPOINT;
  std::string run = root + "/run";
  std::string rpc = run + "/rpc";
  std::string leaf = rpc + (protseq == Protseq::kLrpc ? "/lrpc" : "/np");
  if (!EnsureFolder(run, 0755, create) || !EnsureFolder(rpc, 0755, create) ||
      !EnsureFolder(leaf, 01777, create))
    return create ? RPC_S_CANT_CREATE_ENDPOINT : RPC_S_SERVER_UNAVAILABLE;
  *folder = leaf;
  return RPC_S_OK;
}

std::u16string ComputerNameOfRoot(const std::string& root) {
  return win::Utf8ToUtf16(win::ComputerNameOfRoot(root));
}

DWORD ResolveComputer(Protseq protseq,
                      std::u16string_view address,
                      const std::string& local_root,
                      std::string* root) {
  while (!address.empty() && address.front() == u'\\')
    address.remove_prefix(1);
  if (address.empty() || win::EqualsIgnoreCase(address, ComputerNameOfRoot(local_root))) {
    *root = local_root;
    return RPC_S_OK;
  }
  if (protseq == Protseq::kLrpc)
    return RPC_S_INVALID_NET_ADDR;  // ncalrpc never leaves its own root
  if (!IsValidComputerName(address))
    return RPC_S_SERVER_UNAVAILABLE;
  const char* network = std::getenv("TSL_NETWORK");
  if (!network || !*network)
    return RPC_S_SERVER_UNAVAILABLE;
  DIR* dir = opendir(network);
  if (!dir)
    return RPC_S_SERVER_UNAVAILABLE;
  std::string found;
  while (dirent* entry = readdir(dir)) {
    if (win::EqualsIgnoreCase(win::Utf8ToUtf16(entry->d_name), address)) {
      found = std::string(network) + "/" + entry->d_name;
      break;
    }
  }
  closedir(dir);
  if (found.empty())
    return RPC_S_SERVER_UNAVAILABLE;
  char resolved[PATH_MAX];
  if (!realpath(found.c_str(), resolved))
    return RPC_S_SERVER_UNAVAILABLE;
  *root = resolved;
  return RPC_S_OK;
}

namespace {

// Connects sock to addr, retrying on signals. On failure the socket is closed and -1 returned
// with connect's errno.
int ConnectOrClose(int sock, const sockaddr_un& addr) {
  int rc;
  do {
    rc = connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0)
    return sock;
  int saved = errno;
  close(sock);
  errno = saved;
  return -1;
}

// A short name for `folder` when the names in it are too long for a socket address: a
// link in the sticky /tmp, "/tmp/.tsl-np-<uid>-<hash of the folder>", owned by this user and
// pointing at the folder. bind() follows it, so the socket file is made in the folder itself
// and the server, resolving the link, finds the same root. A link that someone else made, or
// that points elsewhere, is not used. Empty when none can be had.
std::string ShortFolderAlias(const std::string& folder) {
  struct stat tmp;
  if (lstat("/tmp", &tmp) != 0 || !S_ISDIR(tmp.st_mode) || (tmp.st_mode & S_ISVTX) == 0)
    return {};
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : folder)
    hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/.tsl-np-%u-%016llx", static_cast<unsigned>(geteuid()),
                static_cast<unsigned long long>(hash));
  if (symlink(folder.c_str(), name) != 0 && errno != EEXIST)
    return {};
  struct stat link;
  if (lstat(name, &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != geteuid())
    return {};
  char target[PATH_MAX];
  const ssize_t n = readlink(name, target, sizeof target);
  if (n < 0 || static_cast<size_t>(n) != folder.size() ||
      folder.compare(0, folder.size(), target, n) != 0)
    return {};
  return name;
}

// Binds sock to a fresh random name in folder; the name, or empty when it could not be bound.
// Only a name that fits the address itself counts: one reached through /proc/self/fd would
// mean nothing to the server. A folder too deep for that is reached through its short alias.
std::string BindRandomName(int sock, const std::string& folder) {
  uint8_t random[12];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    return {};
  static const char kHex[] = "0123456789abcdef";
  std::string file = "/.client-";
  for (uint8_t b : random) {
    file += kHex[b >> 4];
    file += kHex[b & 15];
  }
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  std::string name = folder + file;
  if (name.size() >= sizeof(own.sun_path)) {
    const std::string alias = ShortFolderAlias(folder);
    if (alias.empty())
      return {};
    name = alias + file;
    if (name.size() >= sizeof(own.sun_path))
      return {};
  }
  std::memcpy(own.sun_path, name.c_str(), name.size() + 1);
  if (bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0)
    return {};
  return name;
}

}  // namespace

int ConnectPath(const std::string& path) {
  sockaddr_un addr;
  int dir_fd;
  if (!MakeAddress(path, &addr, &dir_fd))
    return -1;
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock >= 0)
    sock = ConnectOrClose(sock, addr);
  if (dir_fd >= 0)
    close(dir_fd);
  return sock;
}

int ConnectPathFromRoot(const std::string& path,
                        const std::string& local_root,
                        std::string* bound) {
  bound->clear();
  sockaddr_un addr;
  int dir_fd;
  if (!MakeAddress(path, &addr, &dir_fd))
    return -1;
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string folder;
  if (sock >= 0 && RunFolder(local_root, Protseq::kNp, true, &folder) == RPC_S_OK)
    *bound = BindRandomName(sock, folder);
  if (sock >= 0) {
    sock = ConnectOrClose(sock, addr);
    if (sock < 0 && !bound->empty()) {
      int saved = errno;
      unlink(bound->c_str());
      bound->clear();
      errno = saved;
    }
  }
  if (dir_fd >= 0)
    close(dir_fd);
  return sock;
}

std::u16string ComputerOfPeer(const std::string& peer, uid_t uid) {
  if (peer.empty() || peer[0] != '/')
    return {};
  struct stat st;
  if (lstat(peer.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid)
    return {};
  char resolved[PATH_MAX];
  if (!realpath(peer.substr(0, peer.rfind('/')).c_str(), resolved))
    return {};
  constexpr std::string_view kRunFolder = "/run/rpc/np";
  std::string_view folder = resolved;
  if (folder.size() <= kRunFolder.size() || !folder.ends_with(kRunFolder))
    return {};
  return ComputerNameOfRoot(std::string(folder.substr(0, folder.size() - kRunFolder.size())));
}

void RemovePeerName(const std::string& peer, uid_t uid) {
  const size_t slash = peer.rfind('/');
  if (peer.empty() || peer[0] != '/' || slash == std::string::npos ||
      peer.compare(slash + 1, 8, ".client-") != 0)
    return;
  struct stat st;
  if (lstat(peer.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != uid)
    return;
  unlink(peer.c_str());
}

int BindPath(int sock, const std::string& path) {
  sockaddr_un addr;
  int dir_fd;
  if (!MakeAddress(path, &addr, &dir_fd))
    return -1;
  int rc = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int saved = errno;
  if (dir_fd >= 0)
    close(dir_fd);
  errno = saved;
  return rc;
}

}  // namespace rpc::internal

namespace rpc {

std::u16string LocalComputerName() {
  return internal::ComputerNameOfRoot(win::MachineRoot());
}

}  // namespace rpc
