// Programs started in a process group of their own that die with their parent, so that a
// caller can end exactly what it started (the whole group) and a killed caller leaves none of
// them behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace win {

// Starts argv[0] (a path) with the arguments under a leader process that relays its exit (code
// or signal) and, when the caller dies, kills the whole group, the program's own children
// included; the leader's pid (the group's id), or -1 with errno.
pid_t StartInOwnGroup(const std::vector<std::string>& argv);
// Whether the leader has ended (reaped); its exit code, -1 when a signal ended it or it was
// reaped elsewhere.
bool GroupLeaderEnded(pid_t leader, int* exit_code);
// Kills the whole group and reaps its leader.
void EndGroup(pid_t leader);

}  // namespace win
