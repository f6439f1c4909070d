// Document information: the date record and its two text forms, the clock that dates and file
// identifiers read, the information record's texts, and the XMP date replacement of updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pdf {

struct SPdfDate {
  int32_t hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  int32_t zone_hours = 0, zone_minutes = 0;
  int32_t flags = 0;  // bit 0 a zone is given, bit 1 the zone lies east of UTC
};

// Local time with milliseconds, weekday (0 Sunday) and the offset from UTC in seconds.
struct SClock {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t millisecond = 0, weekday = 0;
  int64_t gmt_offset = 0;
};
using ClockFn = void (*)(SClock* now);
// The one clock of dates and identifiers; a null hook returns to the system clock.
void SetClockForTesting(ClockFn clock);
SClock ReadClock();

// The now record of a clock reading.
void MakeNowDate(const SClock& clock, SPdfDate* date);
// "D:YYYYMMDDHHmmSS" and, with a zone, "+HH'mm'" or "-HH'mm'".
std::string FormatPDFDate(const SPdfDate& date);
// "YYYY-MM-DDTHH:mm:SS+HH:mm".
std::string FormatXMPDate(const SPdfDate& date);
// Reads fixed positions of "D:YYYYMMDDHHmmSSOHH'mm'"; false without "D:". Missing fields take
// PDF's defaults (month and day 1, the rest 0); without a sign character there is no zone.
bool ParsePDFDate(const uint8_t* text, size_t length, SPdfDate* date);

// A counted text of the information record (heap bytes, NUL-terminated).
struct SInfoText {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  void Assign(const uint8_t* bytes, size_t n);
  void Free();
  bool IsUtf16() const { return length >= 2 && data[0] == 0xFE && data[1] == 0xFF; }
};

struct SDocInfo {
  SInfoText title, author, subject, keywords, creator, producer;
  SPdfDate now;
  bool has_creation = false;
  SPdfDate creation;
  bool has_modification = false;
  SPdfDate modification;
  void Free();
};

// The sixteen identifier bytes from a clock reading and the target name's stored bytes.
void MakeFileID(const SClock& clock, const uint8_t* name, uint32_t name_length, uint8_t id[16]);

// The XMP packet with the value of the first ":ModifyDate=" replaced whole, up to its closing
// quote; false (packet unchanged) when there is none or it has no closing quote.
bool ReplaceModifyDate(std::string* packet, const std::string& date);

// The XMP packet of a PDF/A-1B file.
std::string MakeXmpPacket(const std::string& producer,
                          const std::string& create_date,
                          const std::string& modify_date);

}  // namespace pdf
