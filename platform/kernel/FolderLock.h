// An advisory lock a process holds on an open folder for as long as it lives: the kernel drops
// it when the descriptor closes, however the process ends, so a folder whose lock can be taken
// belongs to nobody alive.
#pragma once

namespace win {

// Takes the exclusive lock on `fd` without waiting; false (errno set) when another open
// description holds it.
bool TryLockFolder(int fd);

}  // namespace win
