// Writing a list's dump to a file. Internal to pdf/core.
#pragma once

namespace pdf {

// Writes the whole text; false when the descriptor refuses it.
bool WriteText(int fd, const char* text);
// Opens a dump file, appended to or replaced; -1 for no name or on failure.
int OpenDump(const char* file_name, int append);

}  // namespace pdf
