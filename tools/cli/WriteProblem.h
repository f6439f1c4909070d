// Why an output file could not be written, in the system's words, found after a write failed:
// a saver that only says "write error" leaves the user without the cause.
#pragma once

#include <string>

namespace cli {

// "the folder F cannot be written: <system text>" or "the file cannot be written: <system
// text>" when this account may not write there, "the disk is full" when its file system has no
// room left; empty when nothing of these stands in the way.
std::string WriteProblem(const std::string& path);

}  // namespace cli
