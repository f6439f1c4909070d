#include "tools/cli/WriteProblem.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

std::string WriteProblem(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  // The rights of the account the program runs as, as the failed open met them.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return errno == ENOENT ? "the folder " + folder + " does not exist"
                           : "the folder " + folder + " cannot be written: " + std::strerror(errno);
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    return std::string("the file cannot be written: ") + std::strerror(errno);
  struct statvfs room {};
  if (statvfs(folder.c_str(), &room) == 0 && room.f_bavail == 0)
    return std::string("the disk is full: ") + std::strerror(ENOSPC);
  return {};
}

}  // namespace cli
