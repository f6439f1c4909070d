// The log the dummy port monitor and driver keep of every call, for the spooler tests to read.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dummy {

// Appends `line` to the file $TSL_DUMMY_LOG names; nothing when it is unset. The file is opened
// for each line, so that every line is in it once the call that logged it returns.
inline void Log(const std::string& line) {
  const char* path = std::getenv("TSL_DUMMY_LOG");
  if (!path)
    return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace dummy
