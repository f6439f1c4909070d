// The arithmetic decoding state of one segment: the MQ decoder and its context sets.
#pragma once

#include <vector>

#include "pdf/render/jbig2/JBIG2ArithDecoder.h"

namespace pdf {

struct SJbig2ArithState {
  JBIG2ArithDecoder dec;
  JBIG2IntDecoder iadh, iadw, iaex, iaai, iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
  JBIG2IdDecoder iaid;
  std::vector<SJbig2Context> gb;  // generic contexts
  std::vector<SJbig2Context> gr;  // refinement contexts
};

}  // namespace pdf
