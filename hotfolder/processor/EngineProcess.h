// The engine process that COM started for this processor: a local server is started as a child
// of the process that asked for it, so the engines among this process's children are the ones
// started for it. An engine that was already running, started for someone else, is no child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sg {

// The program registered as the engine's local server ("TSL.APIWrapper"); empty when none is.
std::string EngineProgram();
// This process's children that run `program`.
std::vector<pid_t> ChildrenRunning(const std::string& program);
// Asks each of `pids` to end and waits until it is gone, at most `bound_ms` before it is killed.
// Returns how many had to be killed. (An ended child is reaped when this process ends.)
int EndChildren(const std::vector<pid_t>& pids, int bound_ms);

}  // namespace sg
