// tsldlg: renders a dialog template file (DLGTEMPLATE or DLGTEMPLATEEX bytes) into a PNG, prints
// what the template holds, or opens a printer's settings sheet: on the display for the person in
// front of it, or driven by a script of the scripted user.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/shared/Records.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/DialogTemplate.h"
#include "platform/user/Presenter.h"
#include "platform/user/ScriptFile.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/PrinterDefault.h"

namespace {

// Templates are small; anything larger is not one.
constexpr size_t kMaxTemplateSize = 1 << 20;

const char kUsage[] =
    "usage: tsldlg render <template file> <png file>\n"
    "       tsldlg info <template file>\n"
    "       tsldlg settings PRINTER [--script F [--snapshots DIR]] [--restricted] [--default]\n"
    "                       [--out DEVMODE]\n"
    "       tsldlg properties PRINTER [--script F [--snapshots DIR]]\n"
    "\n"
    "render      creates the dialog (hidden, nothing answers it) and writes its picture\n"
    "info        lists the dialog's style, size, font and controls\n"
    "settings    opens the printer's preferences sheet on the machine root of TSL_ROOT and runs\n"
    "            the script in it, or without a script shows it on the X display (DISPLAY) and\n"
    "            waits for the user; OK stores the result as the user's device mode, --default\n"
    "            also as the printer's default, --out writes it to a file for devmode dump;\n"
    "            exits 0 only when the script ran to its end and the sheet closed with OK\n"
    "properties  opens the printer-properties sheet and runs the script in it (or shows it)\n";

// The sheets wait this long for the scripted windows to appear.
constexpr DWORD kScriptTimeoutMs = 10000;

// Gives ASCII text for the terminal, with one '?' for each UTF-16 unit outside it. A character
// stored as a surrogate pair therefore becomes two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text)
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Reports its own failures, so the caller only has to return. A file of exactly 1048576 bytes is
// still accepted.
bool ReadTemplate(const char* path, std::vector<BYTE>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    cli::FailSystem(path, win::Win32FromErrno(errno));
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (bytes->size() > kMaxTemplateSize) {
    cli::FailText(path, "too large for a dialog template");
    return false;
  }
  return true;
}

// Returning true for WM_INITDIALOG lets the dialog manager set the default focus. Zero for
// everything else leaves each message to the default dialog handling.
INT_PTR QuietProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG;
}

// An empty string means that the option was not given.
struct SheetOptions {
  std::string printer;
  std::string script;
  std::string snapshots;
  std::string out;
  bool restricted = false;
  bool make_default = false;
};

// Reads the words after the printer name; `settings` admits the options that only that command
// has. With it false, --out, --restricted and --default are refused like unknown words.
bool ParseSheetOptions(int argc, char** argv, bool settings, SheetOptions* options) {
  if (argc < 3)
    return false;
  options->printer = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches no branch and ends in the final else,
    // so "--script" alone is a usage error.
    const bool has_value = i + 1 < argc;
    if (arg == "--script" && has_value)
      options->script = argv[++i];
    else if (arg == "--snapshots" && has_value)
      options->snapshots = argv[++i];
    else if (settings && arg == "--out" && has_value)
      options->out = argv[++i];
    else if (settings && arg == "--restricted")
      options->restricted = true;
    else if (settings && arg == "--default")
      options->make_default = true;
    else
      return false;
  }
  return !options->script.empty() || options->snapshots.empty();  // snapshots need a script
}

// Loads the script; false (reported) when it cannot be read. Without a script the sheet is the
// user's, on the display: without one it could only be cancelled.
bool LoadScript(const SheetOptions& options) {
  // Either a script or a display is required. With a script the display is not asked for at all.
  if (options.script.empty()) {
    if (user::ScreenPresenter())
      return true;
    cli::FailText("tsldlg", "no display to show the sheet on (" + user::ScreenPresenterFailure() +
                                ") and no --script");
    return false;
  }
  std::string error;
  if (!user::LoadScriptFile(options.script, options.snapshots, &error)) {
    cli::FailText(options.script, error);
    return false;
  }
  return true;
}

// Reports steps that failed and windows that never appeared; true when the script ran whole.
bool ScriptRanWhole() {
  // Collects two kinds of trouble: a script that did not finish within the timeout, and single
  // steps that failed. Both are printed, so one run shows every reported failure.
  std::string error;
  bool ok = user::ScriptDone(kScriptTimeoutMs, &error);
  if (!ok)
    cli::FailText("script", error);
  for (const std::string& failure : user::ScriptFileFailures()) {
    cli::FailText("script", failure);
    ok = false;
  }
  return ok;
}

// Runs the sheet in a fixed order: load the script, ask for the buffer size, read the current
// settings, show the sheet, then store the result. The script has to be in place first because the
// call that shows the sheet returns only when it closes.
int Settings(const SheetOptions& options) {
  if (!LoadScript(options))
    return 1;
  std::u16string name = win::Utf8ToUtf16(options.printer);
  const std::string what = "printer \"" + options.printer + "\"";
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr))
    return cli::FailSystem(what, GetLastError());
  // Mode 0 shows nothing and returns the bytes needed for the device mode, including the driver's
  // private part. That is why byte vectors are used below instead of a plain DEVMODEW.
  LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
  // The cast keeps the comparison signed. Against an unsigned sizeof, a failure result of -1 would
  // turn into a huge number and pass.
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) {
    ClosePrinter(printer);
    return cli::FailText(what, "its driver gives no device mode");
  }
  std::vector<uint8_t> in(static_cast<size_t>(size)), out(static_cast<size_t>(size));
  auto* dm_in = reinterpret_cast<DEVMODEW*>(in.data());
  auto* dm_out = reinterpret_cast<DEVMODEW*>(out.data());
  if (DocumentPropertiesW(nullptr, printer, name.data(), dm_in, nullptr, DM_OUT_BUFFER) < 0) {
    // Saved first because ClosePrinter may overwrite the last error. Properties keeps the same
    // order.
    const DWORD error = GetLastError();
    ClosePrinter(printer);
    return cli::FailSystem(what + ": reading the settings", error);
  }
  // Bit 0x80 opens the restricted sheet (no output location, paper fixed).
  constexpr DWORD kRestricted = 0x80;
  // DM_IN_PROMPT shows the sheet, DM_IN_BUFFER starts it from dm_in, DM_OUT_BUFFER returns the
  // choice in dm_out, and DM_UPDATE stores it as the user's setting.
  const DWORD mode = DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER | DM_UPDATE |
                     (options.restricted ? kRestricted : 0);
  const LONG result = DocumentPropertiesW(nullptr, printer, name.data(), dm_out, dm_in, mode);
  ClosePrinter(printer);
  // Asked before the result is judged, so the script's failures are printed even when the sheet
  // was cancelled. Often they explain why.
  const bool whole = ScriptRanWhole();
  if (result != IDOK)
    return cli::FailText(
        what, result == IDCANCEL ? "the sheet was cancelled" : "the sheet could not be shown");
  // OK was pressed but the script did not run whole. DM_UPDATE has already applied to the user's
  // settings by now; only the printer default and the output file are skipped.
  if (!whole)
    return 1;
  if (options.make_default) {
    // SetPrinterDefault gives kDone on success; any other value is passed on as the exit code.
    if (const int failed = cli::SetPrinterDefault(name, dm_out, what); failed != cli::kDone)
      return failed;
  }
  if (!options.out.empty()) {
    std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
    // A device mode is its public part plus the driver's: dmSize 220 with dmDriverExtra 1000
    // writes 1220 bytes. The buffer size is the upper bound, so sizes claimed by the record cannot
    // make the write read past the end.
    const size_t length =
        std::min<size_t>(out.size(), size_t{dm_out->dmSize} + dm_out->dmDriverExtra);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(length));
    if (!file)
      return cli::FailSystem(options.out, win::Win32FromErrno(errno));
  }
  return 0;
}

// Works like Settings, but the sheet edits the printer itself, so no device mode goes in or comes
// out.
int Properties(const SheetOptions& options) {
  if (!LoadScript(options))
    return 1;
  std::u16string name = win::Utf8ToUtf16(options.printer);
  const std::string what = "printer \"" + options.printer + "\"";
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr))
    return cli::FailSystem(what, GetLastError());
  const BOOL shown = PrinterProperties(nullptr, printer);
  const DWORD error = GetLastError();
  ClosePrinter(printer);
  const bool whole = ScriptRanWhole();
  // A sheet that could not be shown is reported with its own error. Otherwise the script alone
  // decides between 0 and 1.
  if (!shown)
    return cli::FailSystem(what + ": the sheet could not be shown", error);
  return whole ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tsldlg", kUsage, &argc, argv); done >= 0)
    return done;
  if (argc < 3)
    return cli::Usage();
  std::string command = argv[1];
  // The sheet commands parse their own options and return here; what follows handles template
  // files only.
  if (command == "settings" || command == "properties") {
    SheetOptions options;
    if (!ParseSheetOptions(argc, argv, command == "settings", &options))
      return cli::Usage();
    return command == "settings" ? Settings(options) : Properties(options);
  }
  if (command != "render" && command != "info")
    return cli::Usage("unknown command " + command);
  // The counts are exact, so extra words are refused. From here on argv[2] is the template and,
  // for render, argv[3] is the picture.
  if ((command == "render" && argc != 4) || (command == "info" && argc != 3))
    return cli::Usage();
  std::vector<BYTE> bytes;
  if (!ReadTemplate(argv[2], &bytes))
    return 1;
  user::DialogTemplateInfo info;
  std::string error;
  // Both commands parse first. For info the result is what gets printed; for render it is the
  // check that the bytes form a template before the window code reads them without knowing their
  // length.
  if (!user::ParseDialogTemplate(bytes.data(), bytes.size(), &info, &error)) {
    return cli::FailText(argv[2], error);
  }
  if (command == "info") {
    std::printf("%s \"%s\" style 0x%08X exstyle 0x%08X size %dx%d font \"%s\" %u\n",
                info.extended ? "DLGTEMPLATEEX" : "DLGTEMPLATE", Narrow(info.title).c_str(),
                info.style, info.ex_style, info.cx, info.cy, Narrow(info.font).c_str(),
                info.point_size);
    for (const user::DialogItem& item : info.items) {
      // A control's class is either a predefined number or a name: 0x0080 stands for Button, for
      // example. The number is turned into its name so that both kinds print alike.
      std::u16string cls = item.class_name.is_id ? user::PredefinedClassName(item.class_name.id)
                                                 : item.class_name.name;
      std::printf("  %5u %-18s (%d,%d %dx%d) style 0x%08X \"%s\"\n", item.id, Narrow(cls).c_str(),
                  item.x, item.y, item.cx, item.cy, item.style, Narrow(item.title.name).c_str());
    }
    return 0;
  }
  // The copy keeps the template aligned as a DLGTEMPLATE for the Indirect call; the size is
  // known, and the parser above already checked every length against it.
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                           nullptr, QuietProc, 0);
  if (!dialog) {
    return cli::FailText(argv[2], "the dialog could not be created");
  }
  // The result is kept until the window has been destroyed, so a picture that could not be written
  // does not leave the dialog behind.
  bool ok = user::SnapshotWindow(dialog, argv[3]);
  DestroyWindow(dialog);
  if (!ok) {
    return cli::FailText(argv[3], "the picture could not be written");
  }
  return 0;
}
