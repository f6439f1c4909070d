// The service supervisor of the machine root. --ready-fd N: writes "ready" to descriptor N
// once it serves.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "platform/scm/Services.h"

int main(int argc, char** argv) {
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc)
      ready_fd = std::atoi(argv[++i]);
  signal(SIGPIPE, SIG_IGN);
  return scm::RunSupervisor(ready_fd);
}
