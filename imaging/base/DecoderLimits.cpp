#include "imaging/base/DecoderLimits.h"

#include "imaging/base/system/NumberSetting.h"

namespace glib {
namespace {

// Megabytes as bytes; 0 for anything that is not a positive number that fits.
uint64_t MegabytesToBytes(uint64_t mb) {
  return mb != 0 && mb <= (UINT64_MAX >> 20) ? mb << 20 : 0;
}

}  // namespace

uint64_t DefaultDecoderByteLimit() {
  if (const uint64_t bytes = MegabytesToBytes(NumberFromEnvironment("TSL_DECODER_LIMIT_MB"));
      bytes != 0)
    return bytes;
  if (const uint64_t bytes = MegabytesToBytes(ProductMachineDword(u"DecoderLimitMB")); bytes != 0)
    return bytes;
  return kDefaultDecoderByteLimit;
}

}  // namespace glib
