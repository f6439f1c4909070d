// The destination of an extraction, reached only through folder descriptors: every folder
// below the base is opened without following symbolic links, files are written under a
// temporary name and renamed into place, so nothing the archive names can be written through
// a link or land outside the base.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Zlib {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

class TargetFolder {
 public:
  // Opens the base folder (native path), creating it and its parents when missing. The base
  // itself is the caller's choice and may be reached through links.
  bool Open(const std::string& base);

  // Opens (and with `create`, makes, 0700) the folder of the components below the base,
  // refusing any component that is a symbolic link or no folder. Invalid fd on failure.
  UniqueFd OpenFolder(const std::vector<std::string>& components, bool create) const;

  // A new, empty, owner-only temporary file in the folder; its name goes to `name`.
  static UniqueFd CreateTemporary(int folder, std::string* name);

  // Renames the temporary file over `name` (a link of that name is replaced, never followed).
  static bool Replace(int folder, const std::string& temporary, const std::string& name);
  static void Remove(int folder, const std::string& name);

 private:
  UniqueFd base_;
};

}  // namespace Zlib
