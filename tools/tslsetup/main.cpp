// tslsetup: plays the outside setup program. It loads the installation library tslsetup.so
// through the module loader and calls its exports by name, printing each result and every
// message box the library showed (title and text) on standard error.
//
//   tslsetup [--root DIR] install [--source DIR] [--port P] [--monitor NAME] [--monitor-file F]
//   tslsetup [--root DIR] remove
//   tslsetup [--root DIR] status
//   tslsetup [--root DIR] stop
//   tslsetup [--root DIR] call EXPORT [ARG...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel/Module.h"
#include "platform/registry/Registry.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/tslsetup/Stop.h"

namespace fs = std::filesystem;

namespace {

// Handed to cli::Start in main. The commands here must match the dispatch in main, the options
// must match those parsed by Install, and the key names must match those known to RootKey.
const char kUsage[] =
    "usage: tslsetup [--root DIR] install [--source DIR] [--port P] [--monitor NAME]\n"
    "                                     [--monitor-file FILE]\n"
    "       tslsetup [--root DIR] remove | status | stop\n"
    "       tslsetup [--root DIR] call EXPORT [ARG...]\n"
    "\n"
    "install removes an earlier installation, stages the product files, installs the port\n"
    "monitor and the driver, adds the printer \"Tessaline\" and makes it the default; it stops\n"
    "at the first step that fails. remove takes all of it out again and then stops the root\n"
    "as stop does; the users' own settings stay. status answers the library's questions.\n"
    "stop ends what runs for the root: its services and spooler, the engines of its sessions\n"
    "and their helpers, and waits until they are gone. call runs one export (root keys HKLM,\n"
    "HKCU, HKCR, HKU; buffers are printed). --source defaults to the build's setup-source\n"
    "folder.\n";

// Serves as the product name for tslRemoveOldVersion, the printer name for tslSetAsDefaultPrinter
// and the driver name in the status queries. The usage text spells the name out separately, so a
// change here must be repeated there.
constexpr char kProduct[] = "Tessaline";

// Set once by main before it dispatches any command but stop; Export relies on it, so nothing may
// look up an export earlier.
HMODULE g_library = nullptr;
// How many entries of the message box log have been printed so far; it is also the index of the
// first entry still to print.
size_t g_boxes_shown = 0;

// Gives null when the library lacks the name. The result carries no signature: the caller casts it
// to one, and a cast that does not match the export is undefined behaviour that the compiler
// cannot catch.
void* Export(const char* name) {
  FARPROC proc = GetProcAddress(g_library, name);
  return reinterpret_cast<void*>(proc);
}

// Prints the message boxes shown since the last call.
void PrintMessageBoxes() {
  // The log holds earlier boxes too, so printing starts at the stored count: with 2 printed before
  // and 5 in the log, entries 2, 3 and 4 are printed and the count becomes 5.
  const auto log = user::MessageBoxLog();
  for (size_t i = g_boxes_shown; i < log.size(); ++i)
    std::fprintf(stderr, "message box \"%s\": %s\n", win::Utf16ToUtf8(log[i].title).c_str(),
                 win::Utf16ToUtf8(log[i].text).c_str());
  g_boxes_shown = log.size();
}

// Prints the boxes first, so that they stand above the result line of the call that raised them.
// It hands ok back unchanged, which lets Install and Remove chain calls with &&.
bool Report(const char* name, bool ok) {
  PrintMessageBoxes();
  std::fprintf(stderr, "%s: %s\n", name, ok ? "ok" : "failed");
  return ok;
}

using Fn0 = uint8_t (*)();
using Fn1 = uint8_t (*)(const char*);
using Fn2 = uint8_t (*)(const char*, const char*);
using Fn3 = uint8_t (*)(const char*, const char*, const char*);

// A missing export counts as a failed call: the && keeps a null pointer from being called. Any
// nonzero byte from the export means success. Call1 and Call3 work the same way.
bool Call0(const char* name) {
  auto fn = reinterpret_cast<Fn0>(Export(name));
  return Report(name, fn && fn());
}
bool Call1(const char* name, const std::string& a) {
  auto fn = reinterpret_cast<Fn1>(Export(name));
  return Report(name, fn && fn(a.c_str()));
}
bool Call3(const char* name, const std::string& a, const std::string& b, const std::string& c) {
  auto fn = reinterpret_cast<Fn3>(Export(name));
  return Report(name, fn && fn(a.c_str(), b.c_str(), c.c_str()));
}

// The folder of the running program; main loads tslsetup.so from it, and Install derives the
// default source from its parent.
std::string ProgramFolder() {
  return fs::path(win::ModulePath(nullptr)).parent_path().string();
}

// Reads all options before the first export runs, so a bad option ends in a usage error with
// nothing changed. For a program in /b/bin the default source is /b/setup-source.
int Install(const std::vector<std::string>& args) {
  std::string source = (fs::path(ProgramFolder()).parent_path() / "setup-source").string();
  std::string port = "TSL", monitor = "TSL Port Monitor", monitor_file = "tslport.so";
  // Options come in pairs of name and value. For "--port P --monitor" the third argument sits at
  // index 2 with no index 3, so it is reported as missing its value. An option given twice keeps
  // its last value.
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size())
      return cli::Usage("missing value for " + args[i]);
    const std::string& v = args[i + 1];
    if (args[i] == "--source")
      source = v;
    else if (args[i] == "--port")
      port = v;
    else if (args[i] == "--monitor")
      monitor = v;
    else if (args[i] == "--monitor-file")
      monitor_file = v;
    else
      return cli::Usage("unknown option " + args[i]);
  }
  // The && chain runs the steps in this order and skips the rest after a failure; nothing here
  // undoes the steps already done. The argument order differs between exports: tslRemoveOldVersion
  // takes the monitor name before its file, tslInstallPortMonitor takes the file before the name.
  const bool ok = Call3("tslRemoveOldVersion", kProduct, monitor, monitor_file) &&
                  Call1("tslInstallFiles", source) &&
                  Call3("tslInstallPortMonitor", source, monitor_file, monitor) &&
                  Call1("tslInstallPrintDriver", monitor) && Call1("tslAddPrintToSystem", port) &&
                  Call1("tslSetAsDefaultPrinter", kProduct);
  return ok ? 0 : 1;
}

// A failed removal step returns 1 before StopRoot, so the root's processes are left running in
// that case.
int Remove() {
  const bool ok = Call3("tslRemoveOldVersion", kProduct, "TSL Port Monitor", "tslport.so") &&
                  Call0("tslRemoveTSLFiles") && Call0("tslClearCustomPrinterData");
  if (!ok)
    return 1;
  // What install started ends with the product: the spooler, the supervisor and the engines.
  const int stopped = StopRoot();
  // Must follow StopRoot, because a spooler makes these folders again when it starts. It runs even
  // when stopping failed, and the exit code stays that of StopRoot.
  RemoveEmptyDriverFolders();
  return stopped;
}

// Asks the library for its printer binaries folder: Status passes 1 for x64 and 0 for x86. The
// answer is empty when the export is missing.
std::string Folder(uint32_t platform) {
  auto fn =
      reinterpret_cast<uint32_t (*)(char*, uint32_t, uint32_t)>(Export("tslGetPrnBinariesDir"));
  if (!fn)
    return {};
  char buffer[4096];
  fn(buffer, platform, sizeof(buffer));
  return buffer;
}

int Status() {
  // The flag none picks the export form without arguments, and arg is then ignored. Answers go to
  // standard output, message boxes to standard error. A "no" is an answer and not a failure, so
  // Status returns 0 either way.
  auto yes_no = [](const char* what, const char* name, const std::string& arg, bool none) {
    bool ok;
    if (none)
      ok = reinterpret_cast<Fn0>(Export(name))();
    else
      ok = reinterpret_cast<Fn1>(Export(name))(arg.c_str());
    PrintMessageBoxes();
    std::printf("%s: %s\n", what, ok ? "yes" : "no");
  };
  yes_no("monitor", "tslIsMonitorInstalled", "TSL Port Monitor", false);
  yes_no("driver", "tslFindDriver", kProduct, false);
  yes_no("printer", "tslFindPrinterByDriverName", kProduct, false);
  yes_no("installed files", "tslFindInstalledFiles", {}, true);
  std::printf("x64 folder: %s\n", Folder(1).c_str());
  std::printf("x86 folder: %s\n", Folder(0).c_str());
  return 0;
}

// Names are matched exactly, in upper case; any other name gives a null key, which CallExport
// passes on to the export as it is.
HKEY RootKey(const std::string& name) {
  if (name == "HKLM")
    return HKEY_LOCAL_MACHINE;
  if (name == "HKCU")
    return HKEY_CURRENT_USER;
  if (name == "HKCR")
    return HKEY_CLASSES_ROOT;
  if (name == "HKU")
    return HKEY_USERS;
  return nullptr;
}

// One export by name: its arguments are read by the export's own form.
int CallExport(const std::string& name, const std::vector<std::string>& a) {
  // Checked once here, so every branch below can call fn without testing it again.
  void* fn = Export(name.c_str());
  if (!fn)
    return cli::FailText(name, "no such export in tslsetup.so");
  // A missing argument reads as an empty string, so too few arguments are not an error. The
  // pointers refer to strings in a, which outlives the call.
  auto s = [&](size_t i) { return i < a.size() ? a[i].c_str() : ""; };
  // Base 0 takes the notation from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. Text that
  // is no number, or a missing argument, gives 0.
  auto n = [&](size_t i) {
    return i < a.size() ? static_cast<int32_t>(std::strtol(a[i].c_str(), nullptr, 0)) : 0;
  };
  auto h = [&](size_t i) {
    return reinterpret_cast<HWND>(
        static_cast<uintptr_t>(i < a.size() ? std::strtoull(a[i].c_str(), nullptr, 0) : 0));
  };
  // The exports that take only strings and return a byte, with their argument counts. The count
  // selects the function type for the call, so a wrong number here calls the export through the
  // wrong signature. Exports of any other form have their own branches below.
  const std::map<std::string, size_t> strings = {{"tslInstallFiles", 1},
                                                 {"tslIsMonitorInstalled", 1},
                                                 {"tslInstallPrintDriver", 1},
                                                 {"tslAddPrintToSystem", 1},
                                                 {"tslSetAsDefaultPrinter", 1},
                                                 {"tslFindPrinterByDriverName", 1},
                                                 {"tslFindDriver", 1},
                                                 {"tslRemovePrinter", 1},
                                                 {"tslClearINI", 1},
                                                 {"tslRemovePortMonitor", 2},
                                                 {"tslCopyFile", 3},
                                                 {"tslInstallPortMonitor", 3},
                                                 {"tslRemoveOldVersion", 3},
                                                 {"tslAddToRunOnce", 3},
                                                 {"tslWriteStrToINI", 4},
                                                 {"tslRemoveTSLFiles", 0},
                                                 {"tslFindInstalledFiles", 0},
                                                 {"tslClearCustomPrinterData", 0},
                                                 {"tslRebootPC", 0}};
  long long result = 0;
  std::string text;
  if (auto it = strings.find(name); it != strings.end()) {
    switch (it->second) {
      case 0:
        result = reinterpret_cast<Fn0>(fn)();
        break;
      case 1:
        result = reinterpret_cast<Fn1>(fn)(s(0));
        break;
      case 2:
        result = reinterpret_cast<Fn2>(fn)(s(0), s(1));
        break;
      case 3:
        result = reinterpret_cast<Fn3>(fn)(s(0), s(1), s(2));
        break;
      // Reached only for a count of 4, which tslWriteStrToINI alone has.
      default:
        result = reinterpret_cast<uint8_t (*)(const char*, const char*, const char*, const char*)>(
            fn)(s(0), s(1), s(2), s(3));
    }
  } else if (name == "tslGetPrnBinariesDir" || name == "tslGetOldCOMServerFilePath" ||
             name == "tslReadStrFromINI") {
    // Zero-filled, so an export that writes nothing leaves text empty and the final print omits
    // the quoted part.
    char buffer[4096] = {};
    if (name == "tslGetPrnBinariesDir")
      result = reinterpret_cast<uint32_t (*)(char*, uint32_t, uint32_t)>(fn)(
          buffer, static_cast<uint32_t>(n(0)), sizeof(buffer));
    else if (name == "tslGetOldCOMServerFilePath")
      result = reinterpret_cast<uint32_t (*)(char*, uint32_t)>(fn)(buffer, sizeof(buffer));
    else
      result =
          reinterpret_cast<uint32_t (*)(const char*, const char*, const char*, char*, uint32_t)>(
              fn)(s(0), s(1), s(2), buffer, sizeof(buffer));
    text = buffer;
  } else if (name == "tslRemoveRegKey") {
    // The flag is narrowed to one byte, so 256 would arrive as 0.
    result = reinterpret_cast<uint8_t (*)(HKEY, const char*, const char*, uint8_t)>(fn)(
        RootKey(s(0)), s(1), s(2), static_cast<uint8_t>(n(3)));
  } else if (name == "tslRemoveRegValue") {
    result = reinterpret_cast<uint8_t (*)(HKEY, const char*, const char*)>(fn)(RootKey(s(0)), s(1),
                                                                               s(2));
  } else if (name == "tslQueryDWordRegValue") {
    int32_t value = 0;
    result = reinterpret_cast<uint8_t (*)(HKEY, const char*, const char*, int32_t*)>(fn)(
        RootKey(s(0)), s(1), s(2), &value);
    // Always set, even when the query fails: if the export then leaves value alone, the line ends
    // in "0", and only the result before it tells this from a stored zero.
    text = std::to_string(value);
  } else if (name == "tslFixFramedynDllIssue") {
    result = reinterpret_cast<int32_t (*)(int32_t)>(fn)(n(0));
  } else if (name == "tslWriteIntToINI") {
    result = reinterpret_cast<uint8_t (*)(const char*, const char*, const char*, int32_t)>(fn)(
        s(0), s(1), s(2), n(3));
  } else if (name == "tslReadIntFromINI") {
    result =
        reinterpret_cast<int32_t (*)(const char*, const char*, const char*)>(fn)(s(0), s(1), s(2));
  } else if (name == "tslGetWindowHandle") {
    // The handle is printed as a plain decimal number, which h can read back as an argument of the
    // other window exports.
    result = static_cast<long long>(reinterpret_cast<uintptr_t>(
        reinterpret_cast<HWND (*)(HWND, const char*, const char*)>(fn)(h(0), s(1), s(2))));
  } else if (name == "tslGetWindowWidth" || name == "tslGetWindowHeight") {
    result = reinterpret_cast<int32_t (*)(HWND)>(fn)(h(0));
  } else if (name == "tslGetWindowTop") {
    result = reinterpret_cast<int32_t (*)(HWND, HWND)>(fn)(h(0), h(1));
  } else {
    // The library has the export but no form is known for it here; a new export needs an entry in
    // the map or a branch of its own.
    return cli::FailText(name, "not an export of tslsetup.so");
  }
  PrintMessageBoxes();
  std::printf("%s = %lld", name.c_str(), result);
  if (!text.empty())
    std::printf(" \"%s\"", text.c_str());
  std::printf("\n");
  // The exit code reports that the call was made, not that it succeeded; the export's own result
  // is only printed.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A value of zero or more is an exit code and ends the program; a negative one means carry on.
  if (const int done = cli::Start("tslsetup", kUsage, &argc, argv); done >= 0)
    return done;
  std::vector<std::string> args = cli::Arguments(argc, argv);
  if (args.empty())
    return cli::Usage();
  // Handled before the library is loaded, so stop works even when tslsetup.so is missing or cannot
  // be loaded.
  if (args[0] == "stop")
    return args.size() == 1 ? StopRoot() : cli::Usage("stop takes no arguments");
  const std::u16string library = win::Utf8ToUtf16(ProgramFolder() + "/tslsetup.so");
  g_library = LoadLibraryW(library.c_str());
  if (!g_library)
    return cli::FailSystem("loading tslsetup.so", GetLastError());
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "install")
    return Install(args);
  // Extra arguments to remove or status, like call without an export name, match no branch and end
  // in the usage error below. Install checks its own arguments.
  if (command == "remove" && args.empty())
    return Remove();
  if (command == "status" && args.empty())
    return Status();
  if (command == "call" && !args.empty()) {
    const std::string name = args[0];
    args.erase(args.begin());
    return CallExport(name, args);
  }
  return cli::Usage("unknown command or wrong number of arguments: " + command);
}
