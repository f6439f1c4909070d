// One decoder class per Compression value (TIFF 6.0 and its registered extensions).
#include "imaging/tiff/decode/DecoderFactory.h"

#include <new>

#include "imaging/tiff/decode/FAXCodec.h"
#include "imaging/tiff/decode/FlateCodec.h"
#include "imaging/tiff/decode/JBIGCodec.h"
#include "imaging/tiff/decode/JPEGCodec.h"
#include "imaging/tiff/decode/KodakCCDCodec.h"
#include "imaging/tiff/decode/LOGxCodec.h"
#include "imaging/tiff/decode/LZWCodec.h"
#include "imaging/tiff/decode/Next2BitCodec.h"
#include "imaging/tiff/decode/NikonCCDCodec.h"
#include "imaging/tiff/decode/RADCCodec.h"
#include "imaging/tiff/decode/RLECodec.h"
#include "imaging/tiff/decode/ThunderScanCodec.h"
#include "imaging/tiff/decode/UNCCodec.h"

namespace glib::Libtiff {
namespace {

// The nothrow form turns a failed allocation into null, which NewDecoder reports as kOMEM instead
// of letting an exception escape.
template <typename T>
BaseDecoder* Make(DecoderOwner& owner) {
  return new (std::nothrow) T(owner);
}

}  // namespace

// On success the caller's pointer takes ownership and any decoder it held is destroyed; on failure
// it is left as it was. The decoder keeps a reference to the owner, so the owner must outlive it.
ERetcode NewDecoder(uint32_t compression,
                    DecoderOwner& owner,
                    std::unique_ptr<BaseDecoder>* decoder) {
  BaseDecoder* made = nullptr;
  switch (compression) {
    case 1:
      made = Make<UNCCodec>(owner);
      break;
    // FAXCodec::Setup switches on the same four values to choose its coding options and answers
    // kIERR for others, so a value added here needs a case there as well.
    case 2:
    case 3:
    case 4:
    case 32771:
      made = Make<FAXCodec>(owner);
      break;
    case 5:
      made = Make<LZWCodec>(owner);
      break;
    case 6:
    case 7:
      made = Make<JPEGCodec>(owner);
      break;
    // Both numbers stand for the same zlib-coded data.
    case 8:
    case 32946:
      made = Make<FlateCodec>(owner);
      break;
    case 9:
    case 10:
    case 34661:
      made = Make<JBIGCodec>(owner);
      break;
    case 32766:
      made = Make<Next2BitCodec>(owner);
      break;
    case 32773:
      made = Make<RLECodec>(owner);
      break;
    case 32809:
      made = Make<ThunderScanCodec>(owner);
      break;
    case 34676:
    case 34677:
      made = Make<LOGxCodec>(owner);
      break;
    // The camera codecs.
    case 32867:
      made = Make<RADCCodec>(owner);
      break;
    case 34713:
      made = Make<NikonCCDCodec>(owner);
      break;
    case 65000:
      made = Make<KodakCCDCodec>(owner);
      break;
    default:
      // The text is null when the caller wants no messages; the return code is the same either
      // way.
      if (gen::basic_string<char>* text = owner.error_text()) {
        gen::Format(*text, "Unsupported compression type #%d", static_cast<int>(compression));
      }
      return kUNSF;
  }
  // Unknown values have returned by now, so null can only mean that the allocation failed.
  if (made == nullptr) {
    return kOMEM;
  }
  decoder->reset(made);
  return kRCOK;
}

}  // namespace glib::Libtiff
