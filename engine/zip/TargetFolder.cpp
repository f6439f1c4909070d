/*
 * Walks down from one open base descriptor a component at a time, so each step is resolved against
 * a folder already held open. Callers open the base, then a folder below it, create a temporary
 * file there, and rename or remove it through the same folder descriptor. UniqueFd owns the
 * descriptors and closes them on every return path.
 */
#include "engine/zip/TargetFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Zlib {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    // Release empties the source, so only one of the two objects closes the descriptor.
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool TargetFolder::Open(const std::string& base) {
  std::error_code error;
  std::filesystem::create_directories(base, error);
  base_ = UniqueFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return base_.valid();
}

UniqueFd TargetFolder::OpenFolder(const std::vector<std::string>& components, bool create) const {
  UniqueFd folder(::fcntl(base_.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& component : components) {
    if (!folder.valid()) {
      break;
    }
    // EEXIST is accepted because the openat below decides whether what is there is a real folder.
    if (create && ::mkdirat(folder.get(), component.c_str(), 0700) != 0 && errno != EEXIST) {
      return UniqueFd();
    }
    // The openat runs before the assignment closes the parent it starts from.
    folder = UniqueFd(
        ::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

UniqueFd TargetFolder::CreateTemporary(int folder, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = ".tslzip-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd =
        ::openat(folder, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return UniqueFd(fd);
    }
    // Only a name collision is worth another number.
    if (errno != EEXIST) {
      break;
    }
  }
  return UniqueFd();
}

bool TargetFolder::Replace(int folder, const std::string& temporary, const std::string& name) {
  return ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
}

void TargetFolder::Remove(int folder, const std::string& name) {
  ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace Zlib
