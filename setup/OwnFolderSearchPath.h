// Installed programs and libraries load their companions from their own folder only. A file
// built in a build tree names the tree's library folder after "$ORIGIN" in its search path;
// an installed copy that kept it would load from the build (which other accounts may not
// read, and which a rebuild changes) whenever a companion is missing beside it.
#pragma once

#include <string>

namespace setup {

// Cuts the run-time search path (RUNPATH or RPATH) of the ELF file open for reading and
// writing on `fd` down to its first entry, which must be "$ORIGIN". Files that are not ELF,
// and ELF files without a search path, are left as they are. False with the reason when the
// file is malformed, of another class than this system's, or searches elsewhere first.
bool ConfineSearchPathToOwnFolder(int fd, std::string* error);

}  // namespace setup
