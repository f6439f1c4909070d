#include "imaging/base/system/NumberSetting.h"

#include <cerrno>
#include <cstdlib>

#include "platform/registry/Registry.h"

namespace glib {

uint64_t NumberFromEnvironment(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text < '0' || *text > '9')
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0)
    return 0;
  return number;
}

uint64_t ProductMachineDword(const char16_t* value) {
  DWORD number = 0;
  DWORD size = sizeof(number);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Tessaline\\", value, RRF_RT_REG_DWORD,
                   nullptr, &number, &size) != ERROR_SUCCESS)
    return 0;
  return number;
}

}  // namespace glib
