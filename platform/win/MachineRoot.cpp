// Locating and creating the machine root.
#include "platform/win/MachineRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win/Status.h"

namespace win {
namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home)
    return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return "/tmp";
}

// Creates every missing folder of `path` with mode 0700. Folders that exist keep their mode,
// except the last one, which must be private.
bool MakePrivateFolders(const std::string& path) {
  // The folder usually exists already: one stat instead of a mkdir for every part of the path.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return true;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/')
      continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return win::FailWithErrno(errno);
  }
  if (stat(path.c_str(), &st) != 0)
    return win::FailWithErrno(errno);
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  return true;
}

}  // namespace

std::string MachineRoot() {
  std::string root;
  if (const char* env = std::getenv("TSL_ROOT"); env && *env) {
    root = env;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    root = std::string(xdg) + "/tessaline";
  } else {
    root = HomeFolder() + "/.local/share/tessaline";
  }
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (!MakePrivateFolders(root))
    return {};
  return root;
}

std::string MachinePath(const std::string& relative) {
  std::string root = MachineRoot();
  if (root.empty())
    return {};
  std::string path = root + "/" + relative;
  size_t slash = path.rfind('/');
  if (slash > root.size() && !MakePrivateFolders(path.substr(0, slash)))
    return {};
  return path;
}

}  // namespace win
