// The service supervisor of the machine root. --ready-fd N: writes "ready" to descriptor N
// once it serves.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/scm/Services.h"
#include "platform/win/ProgramArgs.h"

namespace {

// Reads the command line of the supervisor process and hands over to scm::RunSupervisor, whose
// return value becomes the exit code.
constexpr char kUsage[] =
    "usage: services [--ready-fd N]\n"
    "The service supervisor of the machine root (TSL_ROOT): runs the services declared in its\n"
    "registry. The service control calls start it; tslsetup stop ends it.\n"
    "  --ready-fd N  write \"ready\" to descriptor N once it serves\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  int ready_fd = -1;
  const int done = win::CheckArguments("services", kUsage, argc, argv, [&](char** args, int& i) {
    if (std::strcmp(args[i], "--ready-fd") != 0 || i + 1 >= argc)
      return false;
    // The increment consumes the value along with the option: for "--ready-fd 7", i ends on "7".
    ready_fd = std::atoi(args[++i]);
    return true;
  });
  if (done != win::kArgumentsGoOn)
    return done;
  // A write to a pipe whose reader has gone then fails with EPIPE instead of killing the
  // supervisor.
  signal(SIGPIPE, SIG_IGN);
  return scm::RunSupervisor(ready_fd);
}
