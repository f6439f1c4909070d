// The spooler daemon. --ready-fd N: writes "ready" to descriptor N once it listens.
// --detach: lets go of the standard streams it was started with (a starter waiting for their
// end, such as tslspool's caller, then returns at once). SIGTERM, the supervisor's stop
// control, ends it as a shutdown call does.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/rpc/Rpc.h"
#include "platform/spooler/StandardStreams.h"
#include "platform/spooler/daemon/Daemon.h"
#include "platform/win/ProgramArgs.h"
#include "platform/win/Status.h"

namespace {

int g_stop_pipe[2] = {-1, -1};

void OnTerm(int) {
  const char byte = 1;
  (void)!write(g_stop_pipe[1], &byte, 1);
}

// The handler only wakes this thread, which stops the server outside signal context.
void WatchStop() {
  if (pipe2(g_stop_pipe, O_CLOEXEC) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  std::thread([] {
    char byte;
    while (read(g_stop_pipe[0], &byte, 1) < 0) {
    }
    // A stop that comes before the server listens is repeated until it takes.
    while (RpcMgmtStopServerListening(nullptr) == RPC_S_NOT_LISTENING)
      usleep(50000);
    spooler::StopDaemon();
  }).detach();
}

constexpr char kUsage[] =
    "usage: spoolsv [--ready-fd N] [--detach]\n"
    "The spooler daemon of the machine root (TSL_ROOT). It is started by tslspool start or by\n"
    "the service supervisor; tslspool stop ends it.\n"
    "  --ready-fd N  write \"ready\" to descriptor N once it listens\n"
    "  --detach      let go of the standard streams it was started with\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  // Arguments are checked before anything is opened: --help and a wrong argument serve nothing.
  const int done = win::CheckArguments("spoolsv", kUsage, argc, argv, [argc](char** args, int& i) {
    if (std::strcmp(args[i], "--ready-fd") == 0 && i + 1 < argc) {
      ++i;
      return true;
    }
    return std::strcmp(args[i], "--detach") == 0;
  });
  if (done != win::kArgumentsGoOn)
    return done;
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
      ready_fd = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--detach") == 0) {
      if (!spooler::DetachStandardStreams())
        return 2;
    }
  }
  WatchStop();
  return spooler::RunDaemon(ready_fd);
}
