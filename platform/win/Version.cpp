// GetVersion(Ex) and IsWow64Process.
#include "platform/win/Version.h"

#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace {

// `record` and `csd` change together under `lock`, because record.csd_version points into `csd`
// once a record has been set.
struct State {
  std::mutex lock;
  win::VersionRecord record;
  std::string csd;  // owns the text that record.csd_version points at
};

State& GetState() {
  // Never deleted, so a version call made during static destruction still finds a live mutex and
  // record.
  static State* state = new State;
  return *state;
}

template <typename Info, typename Char>
void FillCommon(Info* info, const win::VersionRecord& record, Char* csd, size_t csd_size) {
  info->dwMajorVersion = record.major;
  info->dwMinorVersion = record.minor;
  info->dwBuildNumber = record.build;
  info->dwPlatformId = record.platform_id;
  // copy() writes no terminator. Clearing the whole field and copying at most csd_size - 1 units
  // keeps the last unit zero, however long the text is.
  std::memset(csd, 0, csd_size * sizeof(Char));
  if constexpr (sizeof(Char) == 1) {
    std::string text = record.csd_version ? record.csd_version : "";
    text.copy(csd, csd_size - 1);
  } else {
    std::u16string text = win::Utf8ToUtf16(record.csd_version ? record.csd_version : "");
    text.copy(csd, csd_size - 1);
  }
}

template <typename Info, typename InfoEx>
BOOL FillVersion(Info* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller must set this field first: it alone tells which structure lies behind the pointer,
  // 148 or 156 bytes for the A forms, 276 or 284 for the W forms.
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(Info) && size != sizeof(InfoEx)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  win::VersionRecord record = win::CurrentVersionRecord();
  FillCommon(info, record, info->szCSDVersion, std::size(info->szCSDVersion));
  if (size == sizeof(InfoEx)) {
    // The Ex structure starts with the same fields in the same layout, so the cast only adds the
    // members after szCSDVersion.
    auto* ex = reinterpret_cast<InfoEx*>(info);
    ex->wServicePackMajor = record.service_pack_major;
    ex->wServicePackMinor = record.service_pack_minor;
    ex->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS, as a workstation reports
    ex->wProductType = record.product_type;
    ex->wReserved = 0;
  }
  return TRUE;
}

}  // namespace

namespace win {

VersionRecord CurrentVersionRecord() {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.record;
}

void SetVersionRecord(const VersionRecord& record) {
  State& state = GetState();
  std::lock_guard<std::mutex> guard(state.lock);
  // This also copies the caller's text pointer, which is replaced below by one into `csd`. A null
  // text is stored as an empty string.
  state.record = record;
  // Keeps its own copy of the text; pointers handed out before stay valid until the next
  // change, which only tests make.
  state.csd = record.csd_version ? record.csd_version : "";
  state.record.csd_version = state.csd.c_str();
}

void ResetVersionRecord() {
  SetVersionRecord(VersionRecord());
}

}  // namespace win

DWORD GetVersion() {
  win::VersionRecord record = win::CurrentVersionRecord();
  // With the defaults, 6.1 gives 0x0106 and build 7601 is 0x1DB1, so the result is 0x1DB10106. The
  // build keeps only 15 bits because its top bit marks a platform other than NT.
  DWORD version = (record.major & 0xFF) | ((record.minor & 0xFF) << 8);
  DWORD build = record.build & 0x7FFF;
  if (record.platform_id != VER_PLATFORM_WIN32_NT)
    build |= 0x8000;
  return version | (build << 16);
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  return FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(info);
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  return FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(info);
}

// The handle is ignored: whichever process is asked about, the answer comes from the record.
BOOL IsWow64Process(HANDLE, PBOOL wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *wow64 = win::CurrentVersionRecord().wow64 ? TRUE : FALSE;
  return TRUE;
}
