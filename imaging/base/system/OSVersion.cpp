// Windows version detection and naming.
#include "imaging/base/system/OSVersion.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

enum class System { kNone, kNT4, k2000, kXP, k52, k60, k61, k95, k98, kMe };

// Version codes below the platform nibble, native and under 64-bit Windows.
struct NtCode {
  uint32_t major;
  uint32_t minor;  // 1 with any_minor: 6.1 and every later 6.x
  bool any_later_minor;
  uint32_t native;
  uint32_t wow64;
  System system;
};
constexpr NtCode kNtCodes[] = {
    {5, 0, false, 0x3000, 0x1000, System::k2000}, {5, 1, false, 0x7000, 0x3000, System::kXP},
    {5, 2, false, 0xF000, 0x7000, System::k52},   {6, 0, false, 0x1F000, 0xF000, System::k60},
    {6, 1, true, 0x3F000, 0x1F000, System::k61},
};

System SystemOf(uint32_t code) {
  const uint32_t nibble = code & 0xF0000000;
  const uint32_t low = code & 0x0FFFFFFF;
  if (nibble == COSVersion::kNative && low == 0x1000) {
    return System::kNT4;
  }
  if (nibble == COSVersion::kNative || nibble == COSVersion::kWow64) {
    for (const NtCode& entry : kNtCodes) {
      if (low == (nibble == COSVersion::kNative ? entry.native : entry.wow64)) {
        return entry.system;
      }
    }
    return System::kNone;
  }
  if (nibble == COSVersion::kWin9x) {
    switch (low) {
      case 1:
        return System::k95;
      case 3:
        return System::k98;
      case 7:
        return System::kMe;
      default:
        return System::kNone;
    }
  }
  return System::kNone;
}

uint32_t EditionFlags(uint8_t product_type, uint16_t suite) {
  uint32_t flags = 0;
  switch (product_type) {
    case 1:
      flags |= 0x10002;
      break;
    case 3:
      flags |= 0x20001;
      break;
    case 2:
      flags |= 0x40001;
      break;
    default:
      break;
  }
  const struct {
    uint16_t suite;
    uint32_t flags;
  } kSuites[] = {{0x200, 0x10001}, {0x80, 0x20002}, {0x2, 0x20004}, {0x1, 0x20008},
                 {0x20, 0x20008},  {0x10, 0x80001}, {0x4, 0x80002}, {0x400, 0x20010}};
  for (const auto& s : kSuites) {
    if ((suite & s.suite) != 0) {
      flags |= s.flags;
    }
  }
  return flags;
}

}  // namespace

bool COSVersion::Detect() {
  glib::seam::OsVersionSource source;
  if (!glib::seam::QueryOsVersion(&source)) {
    code_ = 0;
    return false;
  }
  return Detect(source);
}

bool COSVersion::Detect(const glib::seam::OsVersionSource& source) {
  code_ = service_pack_ = build_ = edition_ = 0;
  newer_system_ = false;
  const uint32_t version_major = source.version & 0xFF;
  uint32_t platform;
  if ((source.version & 0x80000000u) != 0) {
    platform = version_major < 4 ? kWin32s : kWin9x;
  } else {
    platform = source.wow64 ? kWow64 : kNative;
  }
  const bool nt = platform == kNative || platform == kWow64;
  // The extended structure on NT, else (or when it fails) the short one.
  const bool extended = nt && source.have_extended;
  if (!extended && !source.have_short) {
    return false;
  }
  if (platform == kWin32s) {
    code_ = platform;
    return true;
  }
  if (nt) {
    uint32_t code = platform;
    if (source.major == 4) {
      code = kNative | 0x1000;
    } else {
      for (const NtCode& entry : kNtCodes) {
        if (source.major == entry.major &&
            (source.minor == entry.minor ||
             (entry.any_later_minor && source.minor > entry.minor))) {
          code = platform | (platform == kNative ? entry.native : entry.wow64);
          break;
        }
      }
    }
    code_ = code;
    build_ = source.build;
    if (extended) {
      edition_ = EditionFlags(source.product_type, source.suite_mask);
    }
    switch (SystemOf(code_)) {
      case System::kNT4: {
        const size_t n = strnlen(source.service_pack_text, sizeof(source.service_pack_text));
        const char last = n == 0 ? 0 : source.service_pack_text[n - 1];
        service_pack_ = (last >= '0' && last <= '9') ? static_cast<uint32_t>(last - '0') : 0;
        break;
      }
      case System::k2000:
      case System::kXP:
      case System::k52:
      case System::k60:
        service_pack_ = extended ? source.service_pack_major : 0;
        break;
      default:
        break;
    }
    newer_system_ = source.major > 5 ||
                    (source.major == 5 && source.minor == 1 && service_pack_ >= 2) ||
                    (source.major == 5 && source.minor == 2 && service_pack_ >= 1);
    return true;
  }
  // Windows 95, 98 and Me.
  if (source.major != 4) {
    return false;
  }
  code_ = kWin9x | (source.minor == 0 ? 1u : (source.minor < 90 ? 3u : 7u));
  build_ = source.build & 0xFFFF;
  edition_ = 0x10000;
  if (source.minor == 0) {
    // The OSR release is the first letter of the trimmed, lower-cased service-pack text.
    const char* p = source.service_pack_text;
    const char* end = p + strnlen(p, sizeof(source.service_pack_text));
    while (p < end && *p == ' ') {
      ++p;
    }
    const int first = p < end ? std::tolower(static_cast<unsigned char>(*p)) : 0;
    if (first >= 'a' && first <= 'c') {
      service_pack_ = static_cast<uint32_t>(first - 'a' + 1);
    }
  }
  return true;
}

CStdString COSVersion::GetName() {
  EnsureDetected();
  const System system = SystemOf(code_);
  if (system == System::kNone) {
    return CStdString("empty");
  }
  const char* bits = (code_ & 0xF0000000) == kNative ? "_x32" : "_x64";
  const bool workstation = (edition_ & kWorkstation) != 0;
  const bool server = (edition_ & kServer) != 0;
  const bool home = (edition_ & 1) != 0;
  const bool enterprise = (edition_ & 4) != 0;
  CStdString name;
  const auto add_service_pack = [&] {
    if (service_pack_ != 0) {
      CStdString base(name);
      name.Format("%s_SP%u", base.c_str(), service_pack_);
    }
  };
  const auto base = [&](const char* prefix) {
    name.Assign(prefix);
    name.Append(bits);
    add_service_pack();
  };
  switch (system) {
    case System::kNT4:
      name.Assign("NT4");
      add_service_pack();
      if (workstation) {
        name.Append("_WS");
      }
      if (server) {
        name.Append("_SRV");
      }
      if ((edition_ & kDomainController) != 0) {
        name.Append("_DCon");
      }
      break;
    case System::k2000:
    case System::kXP:
      base(system == System::k2000 ? "W2K" : "WXP");
      if (workstation) {
        name.Append(home ? "_Home" : "_Pro");
      }
      if (server) {
        name.Append("_Srv");
      }
      break;
    case System::k52:
    case System::k60:
    case System::k61:
      if (workstation) {
        base(system == System::k52 ? "WXP" : (system == System::k60 ? "Vista " : "Win7 "));
        if (system == System::k52) {
          name.Append(home ? "_Home" : "_Pro");
        }
      } else if (server) {
        base(system == System::k52 ? "W2K3" : (system == System::k60 ? "W2K8" : "W2K8R2"));
        if (enterprise) {
          name.Append("_Entrp");
        }
      } else {
        name.Assign("empty");
      }
      break;
    case System::k95:
      name.Assign("W95");
      if (service_pack_ != 0) {
        CStdString prefix(name);
        name.Format("%s_OSR%u", prefix.c_str(), service_pack_);
      }
      break;
    case System::k98:
      name.Assign("W98");
      break;
    case System::kMe:
      name.Assign("WMe");
      break;
    case System::kNone:
      break;
  }
  return name;
}

bool COSVersion::Is64Bit() {
  EnsureDetected();
  return (code_ & 0x80000000u) != 0;
}

bool COSVersion::IsNT32() {
  EnsureDetected();
  return (code_ & 0x10000000u) != 0;
}

bool COSVersion::IsNewerSystem() {
  EnsureDetected();
  return newer_system_;
}

char COSVersion::Compare(uint32_t code) {
  EnsureDetected();
  if (code_ == 0) {
    return 'E';
  }
  const bool win9x = (code_ & kWin9x) != 0;
  const bool nt32 = !Is64Bit() && IsNT32();
  if ((win9x && (code & 0x90000000u)) || (nt32 && (code & 0xA0000000u)) ||
      (Is64Bit() && (code & 0x30000000u))) {
    return 'E';
  }
  const auto mine = static_cast<int32_t>(code_), theirs = static_cast<int32_t>(code);
  if (theirs < mine) {
    return '>';
  }
  if (theirs > mine) {
    return '<';
  }
  return service_pack_ > 0 ? '>' : '=';
}

bool COSVersion::IsWin9x() {
  EnsureDetected();
  return (code_ & kWin9x) != 0;
}
