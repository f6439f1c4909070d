#include "pdf/render/BindRenderServices.h"

#include "pdf/render/content/ContentInterpreter.h"
#include "pdf/render/jbig2/Jbig2Decoder.h"

namespace pdf {

void BindRenderServices() {
  BindJbig2Decoder();
  BindContentInterpreter();
}

}  // namespace pdf
