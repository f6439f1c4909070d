// What the reading subcommands of pdftool share: the password as Windows-1252 bytes, the
// source path, opening the document and the library's failure line.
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
// Opens the document file IN with the password's bytes (none when empty), the page count
// only when `count_only`: its page count, error code and message (520 bytes) go to the
// outputs, the first page's size to `width` and `height` when they are given. Null when the
// document does not open.
pdf::TPDFDoc* OpenDocumentFile(const std::string& in,
                               const std::string& password,
                               bool count_only,
                               int* pages,
                               unsigned* err,
                               char* msg,
                               float* width = nullptr,
                               float* height = nullptr);
// Prints "pdftool: SUBJECT: WHAT: MESSAGE (error N)" (without "SUBJECT: " when it is empty)
// and answers 1. SUBJECT names the input, and the page when one failed.
int LibraryFailure(const std::string& subject,
                   const char* what,
                   long long code,
                   const char* message);
// Opens IN (a pipe read once first) with its password, loads page PAGE and runs `body` on it; a
// library exception in `body` is reported as WHAT's failure. The page and document are closed again
// whatever happens. Answers `body`'s result, or 1 after a failure.
int WithLoadedPage(const std::string& in,
                   int page,
                   const std::string& password,
                   const char* what,
                   const std::function<int(pdf::TPDFDoc*, pdf::TPage*)>& body);

}  // namespace pdftool
