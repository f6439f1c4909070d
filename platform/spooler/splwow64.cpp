// The print host (image name "SPLWOW64.EXE"): runs printer drivers' interface halves for this
// user's applications that play 32-bit programs, and leaves once it has been idle for a while.
// --idle-ms N: how long (default 20 s).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/spooler/PrintHost.h"
#include "platform/spooler/StandardStreams.h"
#include "platform/win/ProgramArgs.h"

namespace {

constexpr char kUsage[] =
    "usage: splwow64 [--idle-ms N]\n"
    "The print host: runs printer drivers' interface halves for this user's applications that\n"
    "play 32-bit programs. The print calls start it; it leaves once it has been idle.\n"
    "  --idle-ms N  how long it stays idle before it leaves (default 20000)\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  uint32_t idle_ms = 20000;
  const int done = win::CheckArguments("splwow64", kUsage, argc, argv, [&](char** args, int& i) {
    if (std::strcmp(args[i], "--idle-ms") != 0 || i + 1 >= argc)
      return false;
    idle_ms = static_cast<uint32_t>(std::strtoul(args[++i], nullptr, 10));
    return true;
  });
  if (done != win::kArgumentsGoOn)
    return done;
  // It outlives the application that started it: it must not hold that one's streams open.
  if (!spooler::DetachStandardStreams())
    return 2;
  // The calls it serves run here; they must not be sent on to a host again.
  unsetenv("TSL_PRINT_HOST");
  return spooler::RunPrintHost(idle_ms);
}
