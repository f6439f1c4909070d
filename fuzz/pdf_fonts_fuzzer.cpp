// A hostile document's fonts: its first pages loaded with the font list's builders bound, so
// every font dictionary is read, registered or mapped, and each font's LOGFONT made.
#include <cstddef>
#include <cstdint>

#include "fuzz/pdf_loaded_pages.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/render/BindRenderServices.h"
#include "pdf/render/fonts/Font.h"
#include "pdf/render/fonts/FontMapper.h"
#include "pdf/render/fonts/Type3Font.h"
#include "platform/gdi/Gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdf::BindRenderServices();
  tsl::fuzz::VisitLoadedPages(data, size, 4, [](pdf::TPDFDoc* doc, int page) {
    pdf::TPage* loaded = doc->LoadedPage(page);
    const pdf::TFontList* fonts = loaded != nullptr && loaded->resources() != nullptr
                                      ? loaded->resources()->fonts()
                                      : nullptr;
    for (uint32_t i = 0; fonts != nullptr && i < fonts->count(); ++i) {
      auto* font = static_cast<pdf::TFont*>(fonts->at(i)->font);
      if (font == nullptr)
        continue;
      LOGFONTA lf;
      if (font->mapped_font != nullptr)
        font->mapped_font->FillLogFont(-200, 0, &lf, font->GetFlags());
      else
        font->FillLogFont(-200, &lf);
      if (auto* t3 = dynamic_cast<pdf::TFont_Type3*>(font))
        (void)t3->FindCharProc(font->encoding.GetNameOrNull(0));
    }
  });
  return 0;
}
