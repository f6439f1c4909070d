// The spooler daemon. --ready-fd N: writes "ready" to descriptor N once it listens.
// --detach: lets go of the standard streams it was started with (a starter waiting for their
// end, such as tslspool's caller, then returns at once).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/spooler/Daemon.h"

int main(int argc, char** argv) {
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
      ready_fd = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--detach") == 0) {
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null < 0)
        return 2;
      for (int fd = 0; fd <= 2; ++fd)
        dup2(null, fd);
      close(null);
    }
  }
  return spooler::RunDaemon(ready_fd);
}
