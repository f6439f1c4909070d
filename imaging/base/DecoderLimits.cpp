#include "imaging/base/DecoderLimits.h"

#include <cerrno>
#include <cstdlib>

#include "platform/registry/Registry.h"

namespace glib {
namespace {

// Megabytes as bytes; 0 for anything that is not a positive number that fits.
uint64_t MegabytesToBytes(uint64_t mb) {
  return mb != 0 && mb <= (UINT64_MAX >> 20) ? mb << 20 : 0;
}

uint64_t FromEnvironment() {
  const char* text = std::getenv("TSL_DECODER_LIMIT_MB");
  if (text == nullptr || *text < '0' || *text > '9')
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long mb = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0)
    return 0;
  return MegabytesToBytes(mb);
}

uint64_t FromRegistry() {
  DWORD mb = 0;
  DWORD size = sizeof(mb);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Tessaline\\", u"DecoderLimitMB",
                   RRF_RT_REG_DWORD, nullptr, &mb, &size) != ERROR_SUCCESS) {
    return 0;
  }
  return MegabytesToBytes(mb);
}

}  // namespace

uint64_t DefaultDecoderByteLimit() {
  if (const uint64_t bytes = FromEnvironment(); bytes != 0)
    return bytes;
  if (const uint64_t bytes = FromRegistry(); bytes != 0)
    return bytes;
  return kDefaultDecoderByteLimit;
}

}  // namespace glib
