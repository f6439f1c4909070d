/*
 * Keeps one program's name, usage text, quiet flag and path replacements in file-wide variables
 * that the parsing functions fill and the message functions read. Start has to run first: until
 * then messages carry the default name and the usage text is empty. Arguments then takes what
 * Start left in argv. The Fail functions turn a code into text and hand it to Message, which swaps
 * in the shown path and writes one line to standard error; they return kFailed so that a caller
 * can return their result directly.
 */
#include "tools/cli/Cli.h"

#include <cstdlib>
#include <cstring>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/WriteProblem.h"

namespace cli {

namespace {

const char* g_name = "tessaline";
const char* g_usage = "";
bool g_quiet = false;
// Stand-in paths and the names messages show in their place.
std::vector<std::pair<std::string, std::string>> g_shown;

}  // namespace

int Start(const char* name, const char* usage, int* argc, char** argv) {
  g_name = name;
  g_usage = usage;
  // Kept arguments are moved down in place: `tool --quiet a -- --help` becomes `tool a -- --help`,
  // and the count drops from 5 to 4. The "--" itself stays for the program to handle.
  int kept = 1;
  bool options = true;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
    } else if (options && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) {
      PrintUsage(stdout);
      return kDone;
    } else if (options && std::strcmp(arg, "--version") == 0) {
      std::printf("%s (Tessaline) %s\n", g_name, TSL_VERSION);
      return kDone;
    } else if (options && std::strcmp(arg, "--quiet") == 0) {
      g_quiet = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  // kept is at most the original count, so this stays inside argv, whose slot past the last
  // argument is already a null pointer.
  argv[kept] = nullptr;
  return -1;
}

const char* Name() {
  return g_name;
}

bool Quiet() {
  return g_quiet;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only the first argument is tested, and "--root" without a folder after it stays an ordinary
  // argument.
  if (args.size() >= 2 && args[0] == "--root") {
    setenv("TSL_ROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  return args;
}

void PrintUsage(std::FILE* out) {
  std::fputs(g_usage, out);
  std::fprintf(
      out,
      "\n"
      "Options of every program: --help (this text), --version, --quiet (no progress lines).\n"
      "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n");
}

int Usage(const std::string& problem) {
  if (!problem.empty())
    std::fprintf(stderr, "%s: %s\n", g_name, problem.c_str());
  PrintUsage(stderr);
  return kUsage;
}

void Message(const std::string& what, const std::string& text, const std::string& code) {
  std::string line = std::string(g_name) + ": ";
  if (!what.empty())
    line += Shown(what) + ": ";
  line += text;
  if (!code.empty())
    line += " (" + code + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string Shown(const std::string& what) {
  // The first registered prefix that matches wins; the rest of the text, such as a suffix after
  // the path, is kept.
  for (const auto& [path, shown] : g_shown) {
    if (what.compare(0, path.size(), path) == 0)
      return shown + what.substr(path.size());
  }
  return what;
}

void ShowPathAs(const std::string& path, const std::string& shown) {
  g_shown.emplace_back(path, shown);
}

void Hint(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", g_name, text.c_str());
}

std::string CodeLetters(glib::ERetcode code) {
  // The letters are packed highest byte first: 0x57455252 gives "WERR".
  const auto v = static_cast<uint32_t>(code.value());
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string CodeText(glib::ERetcode code) {
  return win::Utf16ToUtf8(glib::GetRetcodeText(code));
}

std::string SystemText(DWORD error) {
  std::string text = win::StatusText(error);
  // A loop, because a text may end in several stops and spaces, which would look wrong before the
  // code in brackets.
  while (!text.empty() && (text.back() == '.' || text.back() == ' '))
    text.pop_back();
  return text;
}

const char* ReadFormats() {
  return "BMP, GIF, JPEG, TIFF, PNG, PCX, DCX, TGA and camera-raw files";
}

const char* WriteFormats() {
  return "BMP, GIF, JPEG, TIFF, PNG, PCX, DCX, TGA and PDF, chosen by the file's extension";
}

int Fail(const std::string& what, glib::ERetcode code, std::string_view detail) {
  // WriteProblem is asked only for kWERR, where `what` must be the output's real path; Message
  // replaces it with the shown name later.
  std::string text = CodeText(code);
  // A write that failed names its output: why the system refused it says more than the
  // saver's words.
  const std::string refused = code == glib::kWERR ? WriteProblem(what) : std::string();
  if (!refused.empty())
    text += ": " + refused;
  // The library's own words about this file, when they say more than the code's text.
  else if (!detail.empty() && detail != text)
    text += ": " + std::string(detail);
  Message(what, text, CodeLetters(code));
  if (code == glib::kNSUP)
    Hint(std::string("images are read from ") + ReadFormats());
  return kFailed;
}

int FailSystem(const std::string& what, DWORD error) {
  // Codes up to 65535 print in decimal, as 1722, and larger ones as eight hex digits, as
  // 0x80070005.
  const std::string code = error <= 0xFFFF ? std::to_string(error) : [error] {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", error);
    return std::string(hex);
  }();
  Message(what, SystemText(error), code);
  SystemHint(error);
  return kFailed;
}

void SystemHint(DWORD error) {
  if (error == RPC_S_SERVER_UNAVAILABLE)
    Hint("the print spooler is not running: start it with `tslspool start`");
  else if (error == ERROR_INVALID_PRINTER_NAME)
    Hint(
        "no such printer: `tslspool printers` lists them; the README's \"Using Tessaline\" "
        "shows how to install \"Tessaline\"");
}

int FailText(const std::string& what, const std::string& text) {
  Message(what, text);
  return kFailed;
}

}  // namespace cli
