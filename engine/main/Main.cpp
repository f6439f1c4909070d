// tslcore: the engine process. One instance per user and logon session, started by the driver
// or the port monitor with its two instance names, at logon with "-PM", or by automation.
#include <string>
#include <vector>

#include "engine/raster/WatermarkMarker.h"
#include "engine/server/ServeInstance.h"
#include "imaging/formats/ImageFunctions.h"
#include "pdf/render/BindRenderServices.h"
#include "platform/win/CodePage.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> items;
  for (int i = 1; i < argc; ++i)
    items.push_back(win::Utf8ToUtf16(argv[i]));
  glib::BindImageFormats();
  pdf::BindRenderServices();
  engine::InstallPageWatermark();
  return engine::wWinMain(items);
}
