// Whether a process the converter started has ended, for the office tests that end helpers and
// their children.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

namespace office {

// True once process `pid` is gone or a zombie (ended, not yet reaped by its parent), asking
// every 10 ms for up to `limit`.
inline bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  constexpr std::chrono::milliseconds kPause(10);
  for (std::chrono::milliseconds waited(0); waited < limit; waited += kPause) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty() || text.find(") Z") != std::string::npos)
      return true;
    // Poll pause; `limit` is the bound.
    usleep(static_cast<useconds_t>(std::chrono::microseconds(kPause).count()));
  }
  return false;
}

}  // namespace office
