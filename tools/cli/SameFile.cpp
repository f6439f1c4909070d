#include "tools/cli/SameFile.h"

#include <sys/stat.h>

#include "tools/cli/Cli.h"

namespace cli {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool RefuseOutputOverInput(const std::string& in, const std::string& out) {
  if (!SameFile(in, out))
    return false;
  FailText(out, "is the input file " + in + "; writing it would destroy the input");
  Hint("write the output under another name");
  return true;
}

}  // namespace cli
