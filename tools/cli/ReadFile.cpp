#include "tools/cli/ReadFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cli {

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<size_t>(st.st_size);
  }
  // One extra byte so that a regular file's end is seen by a read returning 0, not by a
  // second grow; a file that grew meanwhile is still read whole.
  out->resize(expected + 1);
  size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == out->size()) {
      out->resize(out->size() < 65536 ? 65536 : out->size() * 2);
    }
    const ssize_t n = ::read(fd, out->data() + used, out->size() - used);
    if (n > 0) {
      used += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  out->resize(ok ? used : 0);
  return ok;
}

FileBytes::~FileBytes() {
  if (map_ != nullptr) {
    ::munmap(map_, map_size_);
  }
}

bool FileBytes::Open(const std::string& path) {
  if (map_ != nullptr) {
    ::munmap(map_, map_size_);
    map_ = nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    bytes_.clear();
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                       MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map != MAP_FAILED) {
      ::close(fd);
      map_ = map;
      map_size_ = static_cast<size_t>(st.st_size);
      bytes_.clear();
      return true;
    }
  }
  ::close(fd);
  return ReadFile(path, &bytes_);
}

}  // namespace cli
