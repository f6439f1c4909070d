// Whether an output name reaches the input's file, checked before the output is opened: a
// writer that truncates or appends to its own input destroys what it has not read yet.
#pragma once

#include <string>

namespace cli {

// True when both names reach one existing file (the same device and inode: the same name, a
// hard link or a symbolic link to it).
bool SameFile(const std::string& a, const std::string& b);

// Refuses `out` when it is the file `in`: prints "<program>: <out>: is the input file <in>"
// with a hint and returns true; false (nothing printed) for a distinct or new output.
bool RefuseOutputOverInput(const std::string& in, const std::string& out);

}  // namespace cli
