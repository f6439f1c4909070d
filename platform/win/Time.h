// FILETIME and SYSTEMTIME with their UTC and local conversions, and the system clock calls.
#pragma once

#include <ctime>

#include "platform/win/Types.h"

// FILETIME itself is a vocabulary type (platform/win/Types.h).

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;
static_assert(sizeof(SYSTEMTIME) == 16);

void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// Fails (ERROR_INVALID_PARAMETER) for fields out of range and for times past year 30827.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);

// UTC <-> local time by the TZ rules (the offset in force at that instant, so summer and
// winter times convert as `date` shows them).
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
// The time zone argument must be null: the process's zone is used.
BOOL SystemTimeToTzSpecificLocalTime(const void* time_zone,
                                     const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local);
BOOL TzSpecificLocalTimeToSystemTime(const void* time_zone,
                                     const SYSTEMTIME* local,
                                     LPSYSTEMTIME utc);

// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

namespace win {

// 100-ns ticks between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;

inline int64_t FileTimeToInt64(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}
inline FILETIME Int64ToFileTime(int64_t ticks) {
  return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
                  static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
}

// Days since 1970-01-01 of a proleptic Gregorian date, and the date of such a day number.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d);

// Conversions between FILETIME and the Unix timespec of file stamps.
FILETIME FileTimeFromTimespec(const timespec& time);
timespec TimespecFromFileTime(const FILETIME& time);

}  // namespace win
