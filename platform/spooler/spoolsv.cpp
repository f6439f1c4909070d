// The spooler daemon. --ready-fd N: writes "ready" to descriptor N once it listens.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/spooler/Daemon.h"

int main(int argc, char** argv) {
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc)
      ready_fd = std::atoi(argv[++i]);
  }
  return spooler::RunDaemon(ready_fd);
}
