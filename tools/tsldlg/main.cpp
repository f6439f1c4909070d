// tsldlg: renders a dialog template file (DLGTEMPLATE or DLGTEMPLATEEX bytes) into a PNG, or
// prints what the template holds.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/user/CommCtrl.h"
#include "platform/user/DialogTemplate.h"
#include "platform/user/Testing.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"

namespace {

// Templates are small; anything larger is not one.
constexpr size_t kMaxTemplateSize = 1 << 20;

const char kUsage[] =
    "usage: tsldlg render <template file> <png file>\n"
    "       tsldlg info <template file>\n"
    "\n"
    "render  creates the dialog (hidden, nothing answers it) and writes its picture\n"
    "info    lists the dialog's style, size, font and controls\n";

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text)
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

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

INT_PTR QuietProc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tsldlg", kUsage, &argc, argv); done >= 0)
    return done;
  if (argc < 3)
    return cli::Usage();
  std::string command = argv[1];
  if (command != "render" && command != "info")
    return cli::Usage("unknown command " + command);
  if ((command == "render" && argc != 4) || (command == "info" && argc != 3))
    return cli::Usage();
  std::vector<BYTE> bytes;
  if (!ReadTemplate(argv[2], &bytes))
    return 1;
  user::DialogTemplateInfo info;
  std::string error;
  if (!user::ParseDialogTemplate(bytes.data(), bytes.size(), &info, &error)) {
    return cli::FailText(argv[2], error);
  }
  if (command == "info") {
    std::printf("%s \"%s\" style 0x%08X exstyle 0x%08X size %dx%d font \"%s\" %u\n",
                info.extended ? "DLGTEMPLATEEX" : "DLGTEMPLATE", Narrow(info.title).c_str(),
                info.style, info.ex_style, info.cx, info.cy, Narrow(info.font).c_str(),
                info.point_size);
    for (const user::DialogItem& item : info.items) {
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
  bool ok = user::SnapshotWindow(dialog, argv[3]);
  DestroyWindow(dialog);
  if (!ok) {
    return cli::FailText(argv[3], "the picture could not be written");
  }
  return 0;
}
