// tslcore: the engine process. One instance per user and logon session, started by the driver
// or the port monitor with its two instance names, at logon with "-PM", or by automation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/naming/OutputName.h"
#include "engine/naming/OutputRecord.h"
#include "engine/raster/WatermarkMarker.h"
#include "engine/server/ServeInstance.h"
#include "imaging/formats/ImageFunctions.h"
#include "pdf/render/BindRenderServices.h"
#include "platform/outputs/OutputRecord.h"
#include "platform/win/CodePage.h"

namespace {

constexpr char kUsage[] =
    "usage: tslcore [READY-EVENT ENDPOINT] [-PM] [-RegServer|-UnregServer|-RegServerPerUser|\n"
    "               -UnregServerPerUser]\n"
    "The engine process, one per user and logon session. The printer driver and the port\n"
    "monitor start it with the instance names they wait on; -PM starts the listener of a\n"
    "logon; the registration switches enter or remove its automation classes and leave.\n"
    "tslsetup stop ends the engines of a root.\n"
    "Exit codes: 0 done, 1 failed, 2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
  // The engine's own arguments never start with "--": such an argument is answered here,
  // before anything is started.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strncmp(argv[i], "--", 2) == 0) {
      std::fprintf(stderr, "tslcore: unknown argument: %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  std::vector<std::u16string> items;
  for (int i = 1; i < argc; ++i)
    items.push_back(win::Utf8ToUtf16(argv[i]));
  // Read once, before any job: an engine started for the hot-folder processor makes every
  // output readable by its owner alone, and the processor gives it its input's mode.
  const char* owner_only = std::getenv(engine::kOwnerOnlyOutputsVariable);
  engine::KeepOutputsOwnerOnly(owner_only != nullptr && std::strcmp(owner_only, "1") == 0);
  // And it records which files each job made, so that the processor gives each its owner.
  const char* record = std::getenv(outputs::kRecordVariable);
  engine::KeepOutputRecord(record != nullptr ? record : "");
  glib::BindImageFormats();
  pdf::BindRenderServices();
  engine::InstallPageWatermark();
  return engine::wWinMain(items);
}
