// The service supervisor of the machine root. --ready-fd N: writes "ready" to descriptor N
// once it serves.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/scm/Services.h"

namespace {

constexpr char kUsage[] =
    "usage: services [--ready-fd N]\n"
    "The service supervisor of the machine root (TSL_ROOT): runs the services declared in its\n"
    "registry. The service control calls start it; tslsetup stop ends it.\n"
    "  --ready-fd N  write \"ready\" to descriptor N once it serves\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
      ready_fd = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "services: unknown argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return scm::RunSupervisor(ready_fd);
}
