#include "platform/shell/NoFollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <vector>

namespace win {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0)
    close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".")
      parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// Opens one component below `at`. Folders on the way are opened as paths only (searching
// them needs no read right); the last one for reading unless it is only searched.
int OpenComponent(int at, const std::string& name, bool last, FolderUse use) {
  const int access = last && use == FolderUse::kRead ? O_RDONLY : O_PATH;
  const int flags = access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(at, name.c_str(), flags);
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
    // O_NOFOLLOW with O_DIRECTORY reports a link as "no folder": tell the two apart. A folder
    // there now was a link a moment ago, swapped back since.
    const int saved = errno;
    struct stat st {};
    const bool swapped = fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode));
    errno = swapped ? ELOOP : saved;
  }
  return fd;
}

thread_local RefusedLink refused_link;

// The most links one walk follows, as the kernel's own bound.
constexpr int kMostLinks = 40;

// Whether a link may be followed: its owner is root or this process's account, so no other
// account can have pointed it anywhere (the kernel's rule for links in shared folders).
bool TrustedLinkOwner(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

UniqueFd Walk(const std::string& path, bool make, mode_t mode, FolderUse use) {
  refused_link = RefusedLink();
  if (path.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  // The components still to open, the next one last; a trusted link puts its target's in
  // front of the rest. `walked` names the folder held, for the message about a refused link.
  std::vector<std::string> rest = Components(path);
  // The start is only searched unless it is the end itself, to be read.
  const int start = rest.empty() && use == FolderUse::kRead ? O_RDONLY : O_PATH;
  UniqueFd at(open(path[0] == '/' ? "/" : ".", start | O_DIRECTORY | O_CLOEXEC));
  if (!at.Valid())
    return at;
  std::reverse(rest.begin(), rest.end());
  std::string walked = path[0] == '/' ? "" : ".";
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.back();
    rest.pop_back();
    const bool last = rest.empty();
    int fd = OpenComponent(at.Get(), part, last, use);
    if (fd < 0 && errno == ENOENT && make) {
      if (mkdirat(at.Get(), part.c_str(), mode) != 0 && errno != EEXIST)
        return UniqueFd();
      fd = OpenComponent(at.Get(), part, last, use);
    }
    if (fd < 0 && errno == ELOOP) {
      struct stat st {};
      char target[PATH_MAX];
      const ssize_t length =
          fstatat(at.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
              ? readlinkat(at.Get(), part.c_str(), target, sizeof target)
              : -1;
      if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        errno = ELOOP;
        return UniqueFd();
      }
      if (!TrustedLinkOwner(st.st_uid) || ++links > kMostLinks) {
        refused_link = {walked, st.st_uid};
        refused_link.path += '/';
        refused_link.path += part;
        errno = ELOOP;
        return UniqueFd();
      }
      // The link's target is walked by the same rules: from the root, or from the folder
      // that holds the link.
      const std::string to(target, static_cast<size_t>(length));
      std::vector<std::string> more = Components(to);
      rest.insert(rest.end(), more.rbegin(), more.rend());
      if (to[0] == '/') {
        at = UniqueFd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        walked.clear();
        if (!at.Valid())
          return at;
      }
      if (rest.empty()) {
        // A link to the root itself, or to the folder that holds it: that folder is the end.
        const int access = use == FolderUse::kRead ? O_RDONLY : O_PATH;
        fd = openat(at.Get(), ".", access | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
          return UniqueFd();
        at = UniqueFd(fd);
      }
      continue;
    }
    if (fd < 0)
      return UniqueFd();
    at = UniqueFd(fd);
    walked += "/" + part;
  }
  return at;
}

}  // namespace

RefusedLink LastRefusedLink() {
  return refused_link;
}

UniqueFd OpenFolderNoFollow(const std::string& path, FolderUse use) {
  return Walk(path, false, 0, use);
}

UniqueFd MakeFolderNoFollow(const std::string& path, mode_t mode) {
  return Walk(path, true, mode, FolderUse::kRead);
}

UniqueFd OpenParentNoFollow(const std::string& path, std::string* name, FolderUse use) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name->empty() || *name == "." || *name == "..") {
    errno = EINVAL;
    return UniqueFd();
  }
  if (slash == std::string::npos)
    return OpenFolderNoFollow(".", use);
  return OpenFolderNoFollow(slash == 0 ? "/" : path.substr(0, slash), use);
}

UniqueFd CreateUnnamedFileNoFollow(const std::string& path) {
  UniqueFd folder = OpenFolderNoFollow(path, FolderUse::kSearch);
  if (!folder.Valid())
    return folder;
  UniqueFd file(openat(folder.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.Valid() || (errno != EOPNOTSUPP && errno != EISDIR))
    return file;
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".tsl-" + std::to_string(getpid()) + "-" + std::to_string(++serial) +
                             "-" + std::to_string(clock()) + ".tmp";
    file = UniqueFd(openat(folder.Get(), name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Valid()) {
      unlinkat(folder.Get(), name.c_str(), 0);
      return file;
    }
    if (errno != EEXIST)
      break;
  }
  return file;
}

bool StatNoFollow(const std::string& path, struct stat* st) {
  std::string name;
  UniqueFd folder = OpenParentNoFollow(path, &name);
  return folder.Valid() && fstatat(folder.Get(), name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

bool CopyRange(int in, int out, off_t from, off_t to, std::vector<char>* buffer) {
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<off_t>(to - from, buffer->size()));
    ssize_t n = pread(in, buffer->data(), want, from);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;  // shorter than it was: the caller sees the length reached
    for (ssize_t done = 0; done < n;) {
      ssize_t w = pwrite(out, buffer->data() + done, static_cast<size_t>(n - done), from + done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0) {
        if (w == 0)
          errno = ENOSPC;
        return false;
      }
      done += w;
    }
    from += n;
  }
  return true;
}

}  // namespace

bool CopyFileData(int in, int out, off_t* copied) {
  *copied = 0;
  struct stat st {};
  if (fstat(in, &st) != 0)
    return false;
  const off_t size = st.st_size;
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  while (at < size) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO)
      break;  // only a hole is left
    if (data < 0) {
      if (errno != EINVAL)
        return false;
      data = at;  // no holes reported here: everything is data
    }
    off_t hole = data >= size ? size : lseek(in, data, SEEK_HOLE);
    if (hole < 0)
      hole = size;
    hole = std::min(hole, size);
    if (!CopyRange(in, out, data, hole, &buffer))
      return false;
    at = hole;
  }
  if (ftruncate(out, size) != 0)
    return false;
  *copied = size;
  return true;
}

}  // namespace win
