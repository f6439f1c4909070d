// FILETIME, SYSTEMTIME and the clock.
#include "platform/win/Time.h"

#include "platform/win/Status.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
// The largest FILETIME that SYSTEMTIME can express (year 30827), as on Windows.
constexpr int64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFF;

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Unix seconds and 100-ns remainder of a FILETIME tick count.
void SplitTicks(int64_t ticks, int64_t* seconds, int64_t* fraction) {
  int64_t unix_ticks = ticks - win::kFileTimeUnixEpoch;
  *seconds = unix_ticks / kTicksPerSecond;
  *fraction = unix_ticks % kTicksPerSecond;
  if (*fraction < 0) {
    *fraction += kTicksPerSecond;
    --*seconds;
  }
}

// The local time offset (seconds east of UTC) in force at a Unix time.
int64_t LocalOffsetAt(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  tm local;
  if (!localtime_r(&t, &local))
    return 0;
  return local.tm_gmtoff;
}

// The offset for a local wall-clock time: mktime resolves it by the zone's rules, taking the
// earlier reading of a repeated hour.
int64_t OffsetForLocal(int64_t local_seconds) {
  time_t t = static_cast<time_t>(local_seconds);
  tm parts;
  gmtime_r(&t, &parts);
  parts.tm_isdst = -1;
  time_t utc = mktime(&parts);
  if (utc == static_cast<time_t>(-1))
    return 0;
  return local_seconds - static_cast<int64_t>(utc);
}

// `from` moved by the zone offset `shift` gives for its whole Unix seconds (in seconds, added).
// False, with ERROR_INVALID_PARAMETER, for a missing time.
BOOL ShiftFileTime(const FILETIME* from, LPFILETIME to, int64_t (*shift)(int64_t)) {
  if (!from || !to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t seconds;
  int64_t fraction;
  const int64_t ticks = win::FileTimeToInt64(*from);
  SplitTicks(ticks, &seconds, &fraction);
  *to = win::Int64ToFileTime(ticks + shift(seconds) * kTicksPerSecond);
  return TRUE;
}

}  // namespace

namespace win {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

FILETIME FileTimeFromTimespec(const timespec& time) {
  return Int64ToFileTime(kFileTimeUnixEpoch + static_cast<int64_t>(time.tv_sec) * kTicksPerSecond +
                         time.tv_nsec / 100);
}

timespec TimespecFromFileTime(const FILETIME& time) {
  int64_t seconds;
  int64_t fraction;
  SplitTicks(FileTimeToInt64(time), &seconds, &fraction);
  timespec result;
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(fraction * 100);
  return result;
}

}  // namespace win

void GetSystemTimeAsFileTime(LPFILETIME time) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  *time = win::FileTimeFromTimespec(now);
}

void GetSystemTime(LPSYSTEMTIME time) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FileTimeToSystemTime(&now, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
  FILETIME now;
  FILETIME local;
  GetSystemTimeAsFileTime(&now);
  FileTimeToLocalFileTime(&now, &local);
  FileTimeToSystemTime(&local, time);
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (!file_time || !system_time) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ticks = win::FileTimeToInt64(*file_time);
  if (ticks < 0 || ticks > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days = ticks / kTicksPerDay;  // days since 1601-01-01
  const int64_t in_day = ticks % kTicksPerDay;
  int64_t year;
  unsigned month;
  unsigned day;
  win::CivilFromDays(days + win::DaysFromCivil(1601, 1, 1), &year, &month, &day);
  if (year > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  system_time->wYear = static_cast<WORD>(year);
  system_time->wMonth = static_cast<WORD>(month);
  system_time->wDay = static_cast<WORD>(day);
  system_time->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  system_time->wHour = static_cast<WORD>(in_day / (3600 * kTicksPerSecond));
  system_time->wMinute = static_cast<WORD>(in_day / (60 * kTicksPerSecond) % 60);
  system_time->wSecond = static_cast<WORD>(in_day / kTicksPerSecond % 60);
  system_time->wMilliseconds = static_cast<WORD>(in_day / 10000 % 1000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME file_time) {
  if (!st || !file_time || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 ||
      st->wMonth > 12 || st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days =
      win::DaysFromCivil(st->wYear, st->wMonth, st->wDay) - win::DaysFromCivil(1601, 1, 1);
  const int64_t ticks = days * kTicksPerDay +
                        ((st->wHour * 60 + st->wMinute) * 60 + st->wSecond) * kTicksPerSecond +
                        st->wMilliseconds * int64_t{10000};
  *file_time = win::Int64ToFileTime(ticks);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  return ShiftFileTime(utc, local, LocalOffsetAt);
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  return ShiftFileTime(local, utc,
                       [](int64_t local_seconds) { return -OffsetForLocal(local_seconds); });
}

namespace {

// Converts a SYSTEMTIME through file times with `shift`, to or from local time. Only the
// machine's own time zone is known, so a call that names another one is refused.
BOOL ShiftSystemTime(const void* time_zone,
                     const SYSTEMTIME* in,
                     LPSYSTEMTIME out,
                     BOOL (*shift)(const FILETIME*, LPFILETIME)) {
  if (time_zone) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  FILETIME from;
  FILETIME to;
  return SystemTimeToFileTime(in, &from) && shift(&from, &to) && FileTimeToSystemTime(&to, out);
}

}  // namespace

BOOL SystemTimeToTzSpecificLocalTime(const void* time_zone,
                                     const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local) {
  return ShiftSystemTime(time_zone, utc, local, FileTimeToLocalFileTime);
}

BOOL TzSpecificLocalTimeToSystemTime(const void* time_zone,
                                     const SYSTEMTIME* local,
                                     LPSYSTEMTIME utc) {
  return ShiftSystemTime(time_zone, local, utc, LocalFileTimeToFileTime);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = static_cast<uint64_t>(win::FileTimeToInt64(*a));
  const uint64_t y = static_cast<uint64_t>(win::FileTimeToInt64(*b));
  return x < y ? -1 : x > y ? 1 : 0;
}
