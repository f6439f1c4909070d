// tsloffice: the Office applications' stand-in program. "/p FILE" converts the document and
// prints it to the default printer, waiting until the print program has ended.
//
//   tsloffice /p FILE
#include <unistd.h>

#include <string>

#include "hotfolder/processor/backends/OfficeServices.h"
#include "platform/office/Office.h"
#include "platform/win/CodePage.h"
#include "tools/cli/Cli.h"

namespace {

const char kUsage[] =
    "usage: tsloffice /p FILE\n"
    "\n"
    "Converts FILE to PDF and prints it to the default printer.\n";

constexpr int kConvertMs = 120 * 1000;

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tsloffice", kUsage, &argc, argv); done >= 0)
    return done;
  if (argc != 3 || std::string(argv[1]) != "/p")
    return cli::Usage();
  sg::InstallOfficeServices();
  office::TOfficeApplication app;
  std::u16string error;
  if (!app.Open(win::Utf8ToUtf16(argv[2]), kConvertMs, nullptr, &error) || !app.PrintOut(&error))
    return cli::FailText("print", win::Utf16ToUtf8(error));
  while (app.BackgroundPrintingStatus() == 1)
    usleep(100 * 1000);
  if (app.PrintExitCode() != 0) {
    return cli::FailText(
        "print", "the PDF print program ended with code " + std::to_string(app.PrintExitCode()));
  }
  return cli::kDone;
}
