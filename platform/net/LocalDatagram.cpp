#include "platform/net/LocalDatagram.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/security/Security.h"

namespace net {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether a socket still receives at `path`: a datagram socket can connect to it.
bool SocketServed(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address))
    return false;
  const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0)
    return true;  // cannot tell: keep it
  const bool served = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                      (errno != ECONNREFUSED && errno != ENOENT);
  close(probe);
  return served;
}

std::string Reason(const std::string& folder, const char* what) {
  return folder + ": " + what;
}

// The folder's own status (links are not followed); false with the reason when it is not a
// folder.
bool StatFolder(const std::string& folder, struct stat* st, std::string* error) {
  if (lstat(folder.c_str(), st) != 0) {
    *error = Reason(folder, std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st->st_mode)) {
    *error = Reason(folder, "not a folder");
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Whether root finds at `path` an entry that another account put there (a folder, a link, a
// file, owned by neither root nor `owner`): the place is root's to claim.
bool SquattedForRoot(const std::string& path, uid_t owner) {
  struct stat st;
  return geteuid() == 0 && lstat(path.c_str(), &st) == 0 && st.st_uid != 0 && st.st_uid != owner;
}

// Sets another account's entry at `path` aside; false with the reason.
bool SetAside(const std::string& path, std::string* error) {
  if (win::SetAsideForeignEntry(path))
    return true;
  *error = Reason(
      path, (std::string("another account's entry cannot be set aside: ") + std::strerror(errno))
                .c_str());
  return false;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& folder, uid_t owner, std::string* error) {
  // Another account may have made the folder first in the shared folder above: root sets it
  // aside and makes its own, or the link would stay down for good.
  if (SquattedForRoot(folder, owner) && !SetAside(folder, error))
    return false;
  if (mkdir(folder.c_str(), 0700) == 0) {
    // A folder made for another account (root making it for the service's) is handed over.
    if (owner != geteuid() && chown(folder.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
      *error = Reason(folder, std::strerror(errno));
      rmdir(folder.c_str());
      return false;
    }
  } else if (errno != EEXIST) {
    *error = Reason(folder, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (!StatFolder(folder, &st, error))
    return false;
  if (st.st_uid != owner) {
    *error = win::HeldByAccountText(folder, st.st_uid);
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *error = Reason(folder, "others may write to it");
    return false;
  }
  return true;
}

bool EnsureSharedFolder(const std::string& folder, std::string* error) {
  // An account that made the shared folder before root ran owns it, and may remove what root
  // makes in it: root sets it aside and makes its own. Until root runs, it serves that account.
  if (SquattedForRoot(folder, 0) && !SetAside(folder, error))
    return false;
  if (mkdir(folder.c_str(), 01777) == 0)
    chmod(folder.c_str(), 01777);  // mkdir applies the umask
  else if (errno != EEXIST) {
    *error = Reason(folder, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (!StatFolder(folder, &st, error))
    return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *error = win::HeldByAccountText(folder, st.st_uid);
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    *error = Reason(folder, "others may remove entries in it");
    return false;
  }
  return true;
}

LocalDatagramSocket::~LocalDatagramSocket() {
  Close();
}

bool LocalDatagramSocket::Bind(const std::string& path) {
  Close();
  sockaddr_un address;
  if (!MakeAddress(path, &address))
    return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      errno = EEXIST;
      return false;
    }
    if (SocketServed(path)) {
      errno = EADDRINUSE;
      return false;
    }
    unlink(path.c_str());  // a socket file left by a program that has gone
  }
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return false;
  const int on = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      lstat(path.c_str(), &st) != 0) {
    const int saved = errno;
    close(fd_);
    fd_ = -1;
    errno = saved;
    return false;
  }
  path_ = path;
  inode_ = st.st_ino;
  return true;
}

bool LocalDatagramSocket::SendTo(const std::string& path, const std::string& bytes) {
  sockaddr_un address;
  if (fd_ < 0 || !MakeAddress(path, &address))
    return false;
  const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&address), sizeof address);
  return n == static_cast<ssize_t>(bytes.size());
}

bool LocalDatagramSocket::Listen(Receiver receiver) {
  if (fd_ < 0 || listener_.joinable())
    return false;
  if (pipe2(wake_, O_CLOEXEC) != 0)
    return false;
  receiver_ = std::move(receiver);
  stopping_ = false;
  listener_ = std::thread([this] { ListenLoop(); });
  return true;
}

void LocalDatagramSocket::ListenLoop() {
  std::vector<char> buffer(65536);
  while (!stopping_) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    sockaddr_un from{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
      continue;
    LocalSource source;
    bool named = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        source.uid = credentials.uid;
        source.pid = credentials.pid;
        named = true;
      }
    }
    if (!named)
      continue;
    const size_t offset = offsetof(sockaddr_un, sun_path);
    if (message.msg_namelen > offset && from.sun_path[0] != '\0')
      source.path.assign(from.sun_path, strnlen(from.sun_path, message.msg_namelen - offset));
    receiver_(std::string(buffer.data(), static_cast<size_t>(n)), source);
  }
}

void LocalDatagramSocket::Close() {
  if (listener_.joinable()) {
    stopping_ = true;
    char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    listener_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
  if (fd_ >= 0) {
    close(fd_);
    // Only our own socket file is removed, not one another program has bound since.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_)
      unlink(path_.c_str());
  }
  fd_ = -1;
  path_.clear();
  inode_ = 0;
}

}  // namespace net
