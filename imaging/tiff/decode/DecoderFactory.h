// The choice of a strip decoder by the TIFF Compression value.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/tiff/decode/BaseDecoder.h"

namespace glib::Libtiff {

// Makes the decoder of `compression` for the owner's current image. "UNSF" with the message
// "Unsupported compression type #%d" for a Compression without a decoder; "OMEM" when the
// object cannot be had.
ERetcode NewDecoder(uint32_t compression,
                    DecoderOwner& owner,
                    std::unique_ptr<BaseDecoder>* decoder);

}  // namespace glib::Libtiff
