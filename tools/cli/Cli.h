// The command-line face every program shares: the standard options (--help, --version,
// --quiet), the usage text with its exit codes, and failure messages in one form,
// "<program>: <what>: <message text> (<code>)", followed where the cause is known by one line
// on what to do.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/base/Retcode.h"
#include "platform/win/Types.h"

namespace cli {

// Exit codes of every program.
inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Sets the program's name (the first word of its messages) and usage text (the synopsis lines,
// starting with "usage: "), then answers the standard options before the first "--": --help
// prints the usage on standard output, --version the version, both return kDone; --quiet is
// taken out of the arguments and turns progress off. Returns -1 when the program goes on.
int Start(const char* name, const char* usage, int* argc, char** argv);

const char* Name();
bool Quiet();

// The arguments after the program name. A leading "--root <folder>" is taken out and names the
// machine root (TSL_ROOT) for the rest of the run.
std::vector<std::string> Arguments(int argc, char** argv);

// Prints the usage (and the exit codes) to `out`.
void PrintUsage(std::FILE* out);
// Wrong arguments: "<program>: <problem>" when there is one, then the usage, on standard
// error. Returns kUsage.
int Usage(const std::string& problem = {});

// Messages whose <what> begins with `path` name `shown` in its place: a file read through a
// stand-in (a temporary copy of a pipe) keeps the name the user gave.
void ShowPathAs(const std::string& path, const std::string& shown);
// `what` as messages show it: a stand-in's path replaced by the name the user gave.
std::string Shown(const std::string& what);

// "<program>: <what>: <text> (<code>)"; without what or code their parts are left out.
void Message(const std::string& what, const std::string& text, const std::string& code = {});
// "<program>: <text>", a line on what to do.
void Hint(const std::string& text);

// An imaging result: its message text, the library's detail text when it has one, and the four
// letters; for a write error of the file `what`, why the system refused it in place of the
// detail when that is known. Returns kFailed.
int Fail(const std::string& what, glib::ERetcode code, std::string_view detail = {});
// A system error code with its system text, and the hint for the causes known. Returns kFailed.
int FailSystem(const std::string& what, DWORD error);
// The line on what to do after a system error, for the causes known (none for the others).
void SystemHint(DWORD error);
// A failure that has no code. Returns kFailed.
int FailText(const std::string& what, const std::string& text);

// The four letters of an imaging result.
std::string CodeLetters(glib::ERetcode code);
// The message text of an imaging result.
std::string CodeText(glib::ERetcode code);
// The system text of an error code, without its closing full stop.
std::string SystemText(DWORD error);

// The image formats read and written, for the line after an unsupported format.
const char* ReadFormats();
const char* WriteFormats();

}  // namespace cli
