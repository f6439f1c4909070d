// The version record of an NT workstation system for the setup tests' platform checks.
#pragma once

#include <cstdint>

#include "imaging/base/system/PlatformSeam.h"

namespace setuptest {

// Version major.minor with service pack `sp`, as a 32-bit process on a 64-bit system when
// `wow64`.
inline glib::seam::OsVersionSource NtVersion(uint32_t major,
                                             uint32_t minor,
                                             uint16_t sp,
                                             bool wow64) {
  glib::seam::OsVersionSource s;
  s.version = major | (minor << 8);
  s.wow64 = wow64;
  s.have_extended = true;
  s.major = major;
  s.minor = minor;
  s.platform_id = 2;
  s.service_pack_major = sp;
  s.product_type = 1;
  return s;
}

}  // namespace setuptest
