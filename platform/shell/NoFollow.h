// Paths walked without following a symbolic link in any component, for a service that works
// as root over folders that other accounts can write to. A name in such a tree can be swapped
// for a link at any moment: each folder is opened from the descriptor of the one above it, and
// what is done inside happens relative to the held descriptor, never by name again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace win {

// A descriptor closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// What the folder at the end of a walk is opened for: for reading its names, or only as a
// place to work in by name (create, link, rename, remove, look), which needs no read right:
// a folder the account may only write and search (mode -wx) can be held so.
enum class FolderUse { kRead, kSearch };

// Opens the folder `path` (absolute, or relative to the working folder) for reading, close on
// exec. A symbolic link on the way is followed only when root or this process's account owns
// it: nobody else can have pointed it anywhere (as /var/run -> /run). Invalid with errno set:
// ELOOP when a component is a link owned by another account (LastRefusedLink names it) or
// too many links were followed, ENOTDIR when one is no folder, ENOENT when one is missing.
UniqueFd OpenFolderNoFollow(const std::string& path, FolderUse use = FolderUse::kRead);

// The link that the last walk of this thread refused to follow, and its owner; an empty path
// when it refused none.
struct RefusedLink {
  std::string path;
  uid_t owner = 0;
};
RefusedLink LastRefusedLink();

// As OpenFolderNoFollow, making each missing component with `mode` in the folder held above
// it; a component made meanwhile by someone else is taken as it is.
UniqueFd MakeFolderNoFollow(const std::string& path, mode_t mode);

// Opens the folder that holds the last component of `path` and gives that component's name
// in `name`. EINVAL when the path ends in "/", ".", "..", or is empty.
UniqueFd OpenParentNoFollow(const std::string& path,
                            std::string* name,
                            FolderUse use = FolderUse::kRead);

// Creates a file without a name (read and write, owner only) in the folder `path`, walked as
// OpenFolderNoFollow walks it: there is no name at which another account could plant a link,
// and the file vanishes with its last descriptor, a crash included. Where the file system
// makes no unnamed files, a fresh name is created exclusively, without following a link, and
// removed at once. Invalid with errno set.
UniqueFd CreateUnnamedFileNoFollow(const std::string& path);

// lstat() whose folders are walked without following links. False with errno set.
bool StatNoFollow(const std::string& path, struct stat* st);

// Copies the regular file `in` onto the empty file `out` at the same offsets. Holes stay
// holes: only the data extents are read and written, and the length is set at the end, so a
// sparse file costs no more blocks than it uses. `copied` gets the length copied. False with
// errno set.
bool CopyFileData(int in, int out, off_t* copied);

}  // namespace win
