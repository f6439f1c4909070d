// The print host (image name "SPLWOW64.EXE"): runs printer drivers' interface halves for this
// user's applications that play 32-bit programs, and leaves once it has been idle for a while.
// --idle-ms N: how long (default 20 s).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/spooler/PrintHost.h"

int main(int argc, char** argv) {
  uint32_t idle_ms = 20000;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc)
      idle_ms = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
  // It outlives the application that started it: it must not hold that one's streams open.
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0)
    return 2;
  for (int fd = 0; fd <= 2; ++fd)
    dup2(null, fd);
  close(null);
  // The calls it serves run here; they must not be sent on to a host again.
  unsetenv("TSL_PRINT_HOST");
  return spooler::RunPrintHost(idle_ms);
}
