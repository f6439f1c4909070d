/*
 * Opens /dev/null before touching descriptors 0 to 2, so a failed open leaves them unchanged.
 */
#include "platform/spooler/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

namespace spooler {

bool DetachStandardStreams() {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0)
    return false;
  for (int fd = 0; fd <= 2; ++fd)
    dup2(null, fd);
  close(null);
  return true;
}

}  // namespace spooler
