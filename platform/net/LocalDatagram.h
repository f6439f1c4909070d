// A datagram socket in the file system (AF_UNIX) whose listener learns from the kernel who
// sent each datagram: a local link that no account can forge, and that only the accounts the
// socket's folder lets in can reach.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace net {

struct LocalSource {
  std::string path;  // the sender's bound socket; empty when it did not bind one
  uid_t uid = static_cast<uid_t>(-1);
  pid_t pid = 0;
};

// Makes `folder` a folder only `owner` may write: created with mode 0700 when missing (its
// parent must exist); an existing one must be a folder, not a link, owned by `owner`, and
// writable by nobody else. Root first renames aside an entry there that another account (not
// `owner`) made. False with the reason otherwise.
bool EnsurePrivateFolder(const std::string& folder, uid_t owner, std::string* error);

// Makes `folder` a folder where every account may make its own entries and none may remove
// another's (mode 01777, like /tmp): created when missing; an existing one must be a folder,
// not a link, owned by root or this account, and sticky if others may write to it. Root first
// renames aside one that another account made.
bool EnsureSharedFolder(const std::string& folder, std::string* error);

class LocalDatagramSocket {
 public:
  using Receiver = std::function<void(const std::string& bytes, const LocalSource& source)>;

  LocalDatagramSocket() = default;
  LocalDatagramSocket(const LocalDatagramSocket&) = delete;
  LocalDatagramSocket& operator=(const LocalDatagramSocket&) = delete;
  ~LocalDatagramSocket();

  // Binds to `path`, replacing a socket file that nobody serves any more. False with errno
  // kept: EADDRINUSE when a live socket holds the path, EEXIST when something else is there.
  bool Bind(const std::string& path);
  const std::string& Path() const { return path_; }
  bool SendTo(const std::string& path, const std::string& bytes);
  // Starts the listener thread; datagrams up to 64 KiB, each with its sender's credentials.
  // Datagrams whose sender the kernel does not name are dropped.
  bool Listen(Receiver receiver);
  // Stops the listener, closes the socket and removes its file.
  void Close();

 private:
  void ListenLoop();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  ino_t inode_ = 0;
  Receiver receiver_;
  std::thread listener_;
  std::atomic<bool> stopping_{false};
};

}  // namespace net
