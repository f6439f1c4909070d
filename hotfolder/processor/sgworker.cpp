// sgworker: the Sluicegate processor. In window mode it runs on the user's desktop; with
// --service it runs the same form unshown as the service "sgservice", whose stop control
// (SIGTERM) ends it like the Exit button.
//
//   sgworker [--service]
//
// Exit codes: 0 normal end (also when another window-mode processor of this user and session
// was brought forward),
// 32 the service runs (window mode only), 160 the general settings cannot be read.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/ProcessorLinks.h"
#include "hotfolder/processor/backends/OfficeServices.h"
#include "hotfolder/processor/forms/ProcMainForm.h"
#include "hotfolder/processor/forms/Splash.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/win/CodePage.h"

namespace {

constexpr char kUsage[] =
    "usage: sgworker [--service]\n"
    "The hot-folder processor. Without options it runs in a window on the user's desktop; with\n"
    "--service it runs unshown, as the service \"sgservice\" starts it (tslsvc start sgservice).\n"
    "Exit codes: 0 done, 2 wrong arguments, 32 the service runs (window mode only), 160 the\n"
    "general settings cannot be read.\n";

std::atomic<bool> g_stop{false};

void OnStop(int) {
  g_stop = true;
}

}  // namespace

int main(int argc, char** argv) {
  bool service = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--service") == 0) {
      service = true;
    } else {
      std::fprintf(stderr, "sgworker: unknown argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  // The engines this processor starts make every output readable by its owner alone from its
  // first byte (the engine's TSL_OWNER_ONLY_OUTPUTS); the processor then gives each output its
  // input's owner and mode, so that no output is ever open to more accounts than its input.
  // Set before any thread starts, so that every engine started later inherits it.
  setenv("TSL_OWNER_ONLY_OUTPUTS", "1", 1);
  // And they record which file each job made (beside the journal), so that an output goes to
  // its own input's owner, never to the owner of an input whose name it happens to share.
  setenv(sg::TOutputRecord::kVariable,
         sg::TOutputRecord::BesideJournal(sg::TDocJournal::DefaultFile()).c_str(), 1);
  // The stop signals are caught before the window can be found: a stop that comes while the
  // processor starts ends it cleanly instead of killing it half-started.
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (!service && sg::ActivateWindowByTitle(sg::kProcessorTitle))
    return 0;
  // A window-mode processor that is not to run stops before it starts anything: starting
  // would put back the user's settings the service swapped, prune the service's output record
  // and, on the way out, end the account's engines, the service's among them.
  if (!service && sg::IsServiceRunning()) {
    std::fputs("sgworker: \"Sluicegate Service\" is running!\n\rApplication to be terminated.\n",
               stderr);
    return sg::TSG_ProcMainForm::kExitServiceRunning;
  }
  // The application window, by whose title a second start in window mode finds this one, and
  // the splash while the processor starts.
  std::unique_ptr<sg::Tform_Splash> splash;
  if (!service) {
    vcl::Application().Initialize(sg::kProcessorTitle);
    splash = std::make_unique<sg::Tform_Splash>(nullptr);
    splash->ShowForm();
  }

  sg::InstallOfficeServices();
  sg::TProcessor processor(sg::MakeProcessorLinks());
  std::unique_ptr<sg::TSG_ProcMainForm> form;
  // False while the form does not exist.
  processor.StartProcessor([&] { return form ? form->IsTerminating() : g_stop.load(); });

  sg::TSG_ProcMainForm::Options options;
  options.service_mode = service;
  options.udp_base = sg::StatusUdpBase();
  options.show_message = [](const sg::String& text) {
    std::fprintf(stderr, "sgworker: %s\n", win::Utf16ToUtf8(text).c_str());
  };
  form = std::make_unique<sg::TSG_ProcMainForm>(processor, options);
  int code = form->FormCreate();
  splash.reset();
  if (code != sg::TSG_ProcMainForm::kExitOk) {
    form.reset();
    processor.StopProcessor();
    vcl::Application().Destroy();
    return code;
  }
  // The stop control reaches the form from the signal flag.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      if (g_stop) {
        form->Terminate();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  code = form->Run();
  done = true;
  watcher.join();
  processor.StopProcessor();
  form.reset();
  vcl::Application().Destroy();
  return code;
}
