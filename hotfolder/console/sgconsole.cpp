// sgconsole: the Sluicegate control panel. A second start brings the running panel's window
// forward and ends.
//
// Exit codes: 0 normal end (also when another panel was brought forward), 160 the general
// settings cannot be read.
#include <cstdio>

#include "hotfolder/console/MainForm.h"
#include "hotfolder/shared/CommonProcs.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: sgconsole\n");
    return 2;
  }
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
