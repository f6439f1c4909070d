// sgconsole: the Sluicegate control panel. A second start brings the running panel's window
// forward and ends.
//
// Exit codes: 0 normal end (also when another panel was brought forward), 160 the general
// settings cannot be read.

#include "hotfolder/console/MainForm.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/win/ProgramArgs.h"

namespace {

constexpr char kUsage[] =
    "usage: sgconsole\n"
    "The hot-folder control panel: its rules, their input and output folders and settings, and\n"
    "the processor's state. A second start brings the running panel forward. It takes no\n"
    "arguments.\n"
    "Exit codes: 0 done, 2 wrong arguments, 160 the general settings cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const int done = win::CheckNoArguments("sgconsole", kUsage, argc, argv);
      done != win::kArgumentsGoOn)
    return done;
  if (sg::ActivateWindowByTitle(sg::kConsoleTitle))
    return 0;
  vcl::Application().Initialize(sg::kConsoleTitle);
  int code = 0;
  {
    sg::TSluicegate_fmMain form(nullptr, sg::DefaultHooks());
    if (form.FormCreate()) {
      vcl::Application().Run(&form);
    } else {
      code = 160;
    }
  }
  vcl::Application().Destroy();
  return code;
}
