#include "platform/kernel/FolderLock.h"

#include <sys/file.h>

namespace win {

bool TryLockFolder(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace win
