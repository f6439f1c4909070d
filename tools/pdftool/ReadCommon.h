// What the reading subcommands of pdftool share: the password as Windows-1252 bytes, the
// source path and the library's failure line.
#pragma once

#include <string>

namespace pdftool {

// UTF-8 text as Windows-1252 bytes; characters outside the code page become "?".
std::string Cp1252(const std::string& utf8);
// The path as the NUL-terminated UTF-16 name the library takes.
std::u16string WidePath(const std::string& utf8);
// Prints "pdftool: WHAT: error N: MESSAGE" and answers 1.
int LibraryFailure(const char* what, long long code, const char* message);

}  // namespace pdftool
