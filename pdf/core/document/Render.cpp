// Drawing the current page of a read document through its interpreter.
#include <cstdint>

#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/content/WorkBudget.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

uint32_t TPDFDoc::RenderPage(int32_t page,
                             HDC__* dc,
                             void** bits,
                             int* bits_size,
                             int size[2],
                             glib::ImageDataExchange* target,
                             float x_resolution,
                             float y_resolution) {
  x_resolution_ = x_resolution;
  y_resolution_ = y_resolution;
  if (page < 1 || page > page_count_)
    RaisePDFErrorNum(33, page);
  TPage* current = LoadedPage(current_page_ + 1);
  if (current == nullptr)
    RaisePDFErrorNum(33, page);
  if (dc == nullptr)
    RaisePDFError(39, "Page::Display");
  if (interpreter_ == nullptr)
    RaisePDFError(41, "TPDFDoc::RenderPage");
  try {
    try {
      interpreter_->ResetOutputDev();
      interpreter_->ResetGraphicsState();
      interpreter_->StartPage(PageWorkBudget());
      current->Display(interpreter_, dc, bits, bits_size, size, target);
      return interpreter_->page_errors() == 0 ? kRenderOk : kRenderPageErrors;
    } catch (const TException& e) {
      if (e.code() == kPdfErrWorkBudget)
        return kRenderOverBudget;
      return e.code() == 128 ? kRenderNoMemory : kRenderError;
    }
  } catch (...) {
    return kRenderError;
  }
}

}  // namespace pdf
