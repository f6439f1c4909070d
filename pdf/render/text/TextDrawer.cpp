#include "pdf/render/text/TextDrawer.h"

#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/content/OutputDev.h"

namespace pdf {

TTextDrawer::TTextDrawer(TOutputDev* device) : device_(device) {}

TTextDrawer::~TTextDrawer() = default;

void TTextDrawer::Init() {}

void TTextDrawer::SelectFont(TPageResources* resources,
                             const char* name,
                             size_t length,
                             float size) {
  const SFontEntry* entry = resources != nullptr ? resources->FindFont(name, length) : nullptr;
  if (entry == nullptr)
    RaisePDFError(31, "TInterpreter::Tf");
  device_->state()->text.font_size = size;
}

void TTextDrawer::ShowText(const uint8_t*, size_t, bool, float extent[2]) {
  if (device_->dc() == nullptr)
    RaisePDFError(39, "TOutputDev::ShowText");
  extent[0] = extent[1] = 0;
}

}  // namespace pdf
