#include "pdf/render/BindRenderServices.h"

#include "pdf/render/content/ContentInterpreter.h"
#include "pdf/render/fonts/FontListBuilders.h"
#include "pdf/render/jbig2/Jbig2Decoder.h"
#include "pdf/render/pscalc/PSCalc.h"

namespace pdf {

void BindRenderServices() {
  BindJbig2Decoder();
  BindPSCalc();
  BindFontBuilders();
  BindContentInterpreter();
}

}  // namespace pdf
