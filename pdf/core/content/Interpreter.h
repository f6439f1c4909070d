// The seam to the content interpreter, which the rendering library supplies: a read
// document makes its interpreter through the registered factory; without one, pages load and
// their content reads, but nothing can be drawn (41).
#pragma once

#include <cstdint>

#include "pdf/core/geometry/Rect.h"

struct HDC__;
namespace glib {
class ImageDataExchange;
}

namespace pdf {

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
};

using InterpreterFactory = TInterpreter* (*)(TPDFDoc* document);
// Process-wide; null unregisters.
void RegisterInterpreterFactory(InterpreterFactory factory);
// The document's interpreter, or null when no factory is registered.
TInterpreter* CreateInterpreter(TPDFDoc* document);

}  // namespace pdf
