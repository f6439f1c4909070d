// One decoder class per Compression value (TIFF 6.0 and its registered extensions).
#include "imaging/tiff/decode/DecoderFactory.h"

#include <new>

#include "imaging/tiff/decode/UNCCodec.h"

namespace glib::Libtiff {
namespace {

template <typename T>
BaseDecoder* Make(DecoderOwner& owner) {
  return new (std::nothrow) T(owner);
}

}  // namespace

ERetcode NewDecoder(uint32_t compression,
                    DecoderOwner& owner,
                    std::unique_ptr<BaseDecoder>* decoder) {
  BaseDecoder* made = nullptr;
  switch (compression) {
    case 1:
      made = Make<UNCCodec>(owner);
      break;
    default:
      // Includes the camera codecs 32867, 34713 and 65000, which are not built here.
      if (gen::basic_string<char>* text = owner.error_text()) {
        gen::Format(*text, "Unsupported compression type #%d", static_cast<int>(compression));
      }
      return kUNSF;
  }
  if (made == nullptr) {
    return kOMEM;
  }
  decoder->reset(made);
  return kRCOK;
}

}  // namespace glib::Libtiff
