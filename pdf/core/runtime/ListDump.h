// Writing a list's dump to a file, and its lines. Internal to pdf/core.
#pragma once

namespace pdf {

// Writes the whole text; false when the descriptor refuses it.
bool WriteText(int fd, const char* text);
// Opens a dump file, appended to or replaced; -1 for no name or on failure.
int OpenDump(const char* file_name, int append);
// One line of a dump, printed into `buffer` (of `length` bytes) by a list's formatter: answers
// the length of the text the buffer holds (cut to length - 1 bytes), 0 with no buffer.
[[gnu::format(printf, 3, 4)]] int FormatDumpLine(char* buffer, int length, const char* format, ...);

}  // namespace pdf
