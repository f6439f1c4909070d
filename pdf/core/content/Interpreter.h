// The seam to the content interpreter, which the rendering library supplies: a read
// document makes its interpreter through the registered factory; without one, pages load and
// their content reads, but nothing can be drawn (41).
#pragma once

#include <cstdint>
#include <string>

#include "pdf/core/content/WorkBudget.h"
#include "pdf/core/geometry/Rect.h"

struct HDC__;
namespace glib {
class ImageDataExchange;
}

namespace pdf {

class TException;
class TPDFDoc;
struct TInstruction;
struct SOperator;

class TInterpreter {
 public:
  virtual ~TInterpreter() = default;
  // Binds the output device to a device context for one page (both boxes turned by the
  // rotation) and creates the page bitmap; 128 when it cannot.
  virtual void SetOutDev(HDC__* dc,
                         const SPDFRect& media_box,
                         const SPDFRect& crop_box,
                         int32_t rotate,
                         void** bits,
                         int* bits_size,
                         int size[2],
                         glib::ImageDataExchange* target) = 0;
  virtual void ResetOutputDev() = 0;
  virtual void ResetGraphicsState() = 0;
  // Runs the entry's handler with the instruction's operands.
  virtual void CallHandler(const SOperator* entry, TInstruction* instruction) = 0;
  // Releases the interpreter's lists before the document goes.
  virtual void FreeLists() = 0;
  // The current graphics state's rendering intent: 1 perceptual, 2 relative colorimetric,
  // 3 saturation, 4 absolute colorimetric.
  virtual int32_t RenderingIntent() const = 0;

  // One page's drawing: StartPage clears the error and damage counts and the work done.
  void StartPage(uint64_t budget);
  // An error that skipped one operator (or one unreadable instruction) of the page, a form or
  // a glyph procedure; the drawing goes on with the next. `where` names what was skipped (e.g.
  // "operator 'Do'") and leads the message.
  void NotePageError(const TException& error, const std::string& where);
  // The same for an operator that refuses without raising (code and context as
  // RaisePDFError takes them): a page of a million refused operators makes one message, not a
  // million exceptions.
  void NoteOperatorRefused(int code, const char* context, const std::string& where);
  uint32_t page_errors() const { return page_errors_; }
  // The first error's message.
  const std::string& first_page_error() const { return first_page_error_; }
  // Something of the page drawn from damaged data, as far as they go (`what` says what they
  // lack); `where` names it (e.g. "image 'Im1'") and leads the message.
  void NotePageDamage(const std::string& where, const char* what);
  uint32_t page_damage() const { return page_damage_; }
  // The first damage's message.
  const std::string& first_page_damage() const { return first_page_damage_; }
  // One step of work (an operator run, a form entered, a glyph procedure run); past the
  // budget it raises kPdfErrWorkBudget, which ends the page.
  void CountWork(uint64_t steps = 1) {
    work_done_ += steps;
    CheckBudget(WorkCharge::kSteps, steps);
  }
  // Painting that covers `pixels` device pixels (within the page and the clip), charged before
  // the paint: one step per kPixelsPerStep.
  void CountPainting(uint64_t pixels) {
    pixels_painted_ += pixels;
    CheckBudget(WorkCharge::kPainting, pixels);
  }
  // A path painted: kPathPaintWork steps, then its pixels as CountPainting charges them.
  void CountPathPainting(uint64_t pixels) {
    work_done_ += kPathPaintWork;
    CountPainting(pixels);
  }
  // A stroke of `dashes` dashes, each a piece of stroke of its own: one step each.
  void CountDashes(uint64_t dashes) {
    work_done_ += dashes;
    CheckBudget(WorkCharge::kDashes, dashes);
  }
  uint64_t work_done() const { return work_done_ + pixels_painted_ / kPixelsPerStep; }
  uint64_t pixels_painted() const { return pixels_painted_; }

 private:
  void CheckBudget(WorkCharge kind, uint64_t last) const {
    if (work_done() > work_budget_)
      RaiseWorkBudget(work_budget_, work_done_, pixels_painted_, kind, last);
  }

  uint32_t page_errors_ = 0;
  std::string first_page_error_;
  uint32_t page_damage_ = 0;
  std::string first_page_damage_;
  uint64_t work_done_ = 0;
  uint64_t pixels_painted_ = 0;
  uint64_t work_budget_ = UINT64_MAX;
};

// Errors that end the page instead of skipping an operator: no memory, no budget left.
bool EndsThePage(const TException& error);

using InterpreterFactory = TInterpreter* (*)(TPDFDoc* document);
// Process-wide; null unregisters.
void RegisterInterpreterFactory(InterpreterFactory factory);
// The document's interpreter, or null when no factory is registered.
TInterpreter* CreateInterpreter(TPDFDoc* document);

}  // namespace pdf
