// What the reading subcommands of pdftool share: the password as Windows-1252 bytes, the
// source path and the library's failure line.
#pragma once

#include <functional>
#include <string>

namespace pdf {
class TPDFDoc;
class TPage;
}  // namespace pdf

namespace pdftool {

// UTF-8 text as Windows-1252 bytes; characters outside the code page become "?".
std::string Cp1252(const std::string& utf8);
// The path as the NUL-terminated UTF-16 name the library takes.
std::u16string WidePath(const std::string& utf8);
// Prints "pdftool: WHAT: error N: MESSAGE" and answers 1.
int LibraryFailure(const char* what, long long code, const char* message);
// Opens IN with its password, loads page PAGE and runs `body` on it; a library exception in
// `body` is reported as WHAT's failure. The page and document are closed again whatever
// happens. Answers `body`'s result, or 1 after a failure.
int WithLoadedPage(const std::string& in,
                   int page,
                   const std::string& password,
                   const char* what,
                   const std::function<int(pdf::TPDFDoc*, pdf::TPage*)>& body);

}  // namespace pdftool
