// Drawing the current page of a read document through its interpreter.
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/content/WorkBudget.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// The bytes a page's drawing takes in the file: its content streams and the forms its
// resources name (a figure placed as a form carries the page's drawing). A form named by many
// pages or resources counts at each; the budget it justifies is bounded all the same.
uint64_t StoredDrawingBytes(const TPage& page) {
  uint64_t bytes = page.stored_length();
  if (const TPageResources* resources = page.resources())
    for (uint32_t i = 0; i < resources->form_count(); ++i)
      bytes += resources->form(i)->stored_length();
  return bytes;
}

}  // namespace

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
  render_message_.clear();
  try {
    try {
      interpreter_->ResetOutputDev();
      interpreter_->ResetGraphicsState();
      interpreter_->StartPage(PageWorkBudgetFor(StoredDrawingBytes(*current)));
      current->Display(interpreter_, dc, bits, bits_size, size, target);
      const uint32_t errors = interpreter_->page_errors();
      const uint32_t damage = interpreter_->page_damage();
      if (errors == 0 && damage == 0 && !last_update_cut_ && read_damage_.empty())
        return kRenderOk;
      render_message_ = errors != 0 ? interpreter_->first_page_error() : std::string();
      if (damage != 0)
        render_message_ += (errors != 0 ? "; " : "") + interpreter_->first_page_damage();
      if (last_update_cut_)
        render_message_ += std::string(render_message_.empty() ? "" : "; ") +
                           "the file's last update is damaged (cut short before its "
                           "startxref): the page is drawn from the revision before it";
      if (!read_damage_.empty())
        render_message_ += (render_message_.empty() ? "" : "; ") + read_damage_;
      return kRenderPageErrors;
    } catch (const TException& e) {
      render_message_ = e.GetMessage();
      if (e.code() == kPdfErrWorkBudget)
        return kRenderOverBudget;
      return e.code() == 128 ? kRenderNoMemory : kRenderError;
    }
  } catch (const std::bad_alloc&) {
    render_message_ = "out of memory";
    return kRenderError;
  } catch (const std::exception& e) {
    render_message_ = e.what();
    return kRenderError;
  } catch (...) {
    render_message_ = "an unknown failure";
    return kRenderError;
  }
}

}  // namespace pdf
