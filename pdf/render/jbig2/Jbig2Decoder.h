// Registers the JBIG2 decoder with the PDF library's JBIG2Decode filter.
#pragma once

namespace pdf {

void BindJbig2Decoder();

}  // namespace pdf
