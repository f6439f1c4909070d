// The running Windows version as the session log and the installation library name it:
// platform and version code, service pack, build, edition flags and a short name such as
// "Win7 _x64".
#pragma once

#include <cstdint>

#include "imaging/base/String.h"
#include "imaging/base/system/PlatformSeam.h"

class COSVersion {
 public:
  // Platform nibbles of the version code.
  static constexpr uint32_t kNative = 0x10000000;  // NT family, program runs natively
  static constexpr uint32_t kWin9x = 0x20000000;
  static constexpr uint32_t kWin32s = 0x40000000;
  static constexpr uint32_t kWow64 = 0x80000000;  // 64-bit NT running a 32-bit-style program

  // Edition flag bits: 16 workstation, 17 server, 18 domain controller, 0 home (with 16).
  static constexpr uint32_t kWorkstation = 0x10000;
  static constexpr uint32_t kServer = 0x20000;
  static constexpr uint32_t kDomainController = 0x40000;

  COSVersion() = default;

  // Detects from the running system; false (code 0) when the version cannot be had.
  bool Detect();
  // Detects from what the version calls reported.
  bool Detect(const glib::seam::OsVersionSource& source);

  // The short name ("WXP_x32_SP3_Pro", "Win7 _x64"); "empty" when detection fails or the code
  // has no name. Detects first when the code is still 0.
  CStdString GetName();

  // The code's sign bit (64-bit Windows) and bit 28 (NT family, native); detect first.
  bool Is64Bit();
  bool IsNT32();
  // NT family and newer than 5.x, or 5.1 with service pack 2 or later, or 5.2 with 1 or later.
  bool IsNewerSystem();
  // The detected system against a version code such as 0x10007000: 'E' when nothing was
  // detected or the families differ, '>' when the system is newer (or the same with a service
  // pack), '=' the same without one, '<' older. Detects first.
  char Compare(uint32_t code);
  // Windows 95 family (bit 29 of the code); detects first.
  bool IsWin9x();

  uint32_t code() const { return code_; }
  uint32_t service_pack() const { return service_pack_; }
  uint32_t build() const { return build_; }
  uint32_t edition() const { return edition_; }

 private:
  void EnsureDetected() {
    if (code_ == 0) {
      Detect();
    }
  }

  uint32_t code_ = 0;
  uint32_t service_pack_ = 0;
  uint32_t build_ = 0;
  uint32_t edition_ = 0;
  bool newer_system_ = false;
};
