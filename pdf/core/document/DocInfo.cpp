// Dates, identifiers and metadata texts of written documents.
#include "pdf/core/document/DocInfo.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pdf/core/runtime/Memory.h"

namespace pdf {
namespace {

ClockFn g_clock = nullptr;

void SystemClock(SClock* now) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  const time_t seconds = tv.tv_sec;
  ::localtime_r(&seconds, &local);
  now->year = local.tm_year + 1900;
  now->month = local.tm_mon + 1;
  now->day = local.tm_mday;
  now->hour = local.tm_hour;
  now->minute = local.tm_min;
  now->second = local.tm_sec;
  now->millisecond = static_cast<int32_t>(tv.tv_usec / 1000);
  now->weekday = local.tm_wday;
  now->gmt_offset = local.tm_gmtoff;
}

// Decimal digits at [pos, pos + count) of the text; `fallback` when the text ends before.
int32_t Field(const uint8_t* text, size_t length, size_t pos, size_t count, int32_t fallback) {
  if (pos + count > length)
    return fallback;
  int32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = text[pos + i];
    if (c < '0' || c > '9')
      return fallback;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void SetClockForTesting(ClockFn clock) {
  g_clock = clock;
}

SClock ReadClock() {
  SClock now;
  (g_clock != nullptr ? g_clock : SystemClock)(&now);
  return now;
}

void MakeNowDate(const SClock& c, SPdfDate* d) {
  d->year = c.year;
  d->month = c.month;
  d->day = c.day;
  d->hour = c.hour;
  d->minute = c.minute;
  d->second = c.second;
  const int64_t offset = c.gmt_offset < 0 ? -c.gmt_offset : c.gmt_offset;
  d->zone_hours = static_cast<int32_t>(offset / 3600);
  d->zone_minutes = static_cast<int32_t>(offset % 3600 / 60);
  d->flags = 1 | (c.gmt_offset > 0 ? 2 : 0);
}

std::string FormatPDFDate(const SPdfDate& d) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), "D:%04d%02d%02d%02d%02d%02d", d.year, d.month, d.day,
                        d.hour, d.minute, d.second);
  if (d.flags & 1)
    n += std::snprintf(text + n, sizeof(text) - size_t(n), "%c%02d'%02d'",
                       (d.flags & 2) ? '+' : '-', d.zone_hours, d.zone_minutes);
  return std::string(text, static_cast<size_t>(n));
}

std::string FormatXMPDate(const SPdfDate& d) {
  char text[64];
  const int n = std::snprintf(text, sizeof(text), "%d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", d.year,
                              d.month, d.day, d.hour, d.minute, d.second, (d.flags & 2) ? '+' : '-',
                              d.zone_hours, d.zone_minutes);
  return std::string(text, static_cast<size_t>(n));
}

bool ParsePDFDate(const uint8_t* text, size_t length, SPdfDate* d) {
  if (length < 2 || text[0] != 'D' || text[1] != ':')
    return false;
  d->year = Field(text, length, 2, 4, 0);
  d->month = Field(text, length, 6, 2, 1);
  d->day = Field(text, length, 8, 2, 1);
  d->hour = Field(text, length, 10, 2, 0);
  d->minute = Field(text, length, 12, 2, 0);
  d->second = Field(text, length, 14, 2, 0);
  d->flags = 0;
  d->zone_hours = 0;
  d->zone_minutes = 0;
  if (length > 16 && (text[16] == '+' || text[16] == '-' || text[16] == 'Z')) {
    d->flags = 1 | (text[16] == '+' ? 2 : 0);
    d->zone_hours = Field(text, length, 17, 2, 0);
    d->zone_minutes = Field(text, length, 20, 2, 0);
  }
  return true;
}

void SInfoText::Assign(const uint8_t* bytes, size_t n) {
  Free();
  data = static_cast<uint8_t*>(PDFAlloc(n + 1));
  if (n != 0)
    std::memcpy(data, bytes, n);
  data[n] = 0;
  length = static_cast<uint32_t>(n);
}

void SInfoText::Free() {
  PDFFree(data);
  data = nullptr;
  length = 0;
}

void SDocInfo::Free() {
  for (SInfoText* t : {&title, &author, &subject, &keywords, &creator, &producer})
    t->Free();
}

void MakeFileID(const SClock& c, const uint8_t* name, uint32_t name_length, uint8_t id[16]) {
  uint32_t words[4];
  words[0] = uint32_t(c.year + c.weekday) + uint32_t(c.month + c.day) * 65536u;
  words[1] = uint32_t(c.hour) + uint32_t(c.minute) * 65536u;
  words[2] = uint32_t(c.second) + uint32_t(c.millisecond) * 65536u;
  uint32_t sum = 0;
  if (name != nullptr) {
    uint32_t i = 0;
    for (; i + 4 <= name_length; i += 4)
      sum += uint32_t(name[i]) | uint32_t(name[i + 1]) << 8 | uint32_t(name[i + 2]) << 16 |
             uint32_t(name[i + 3]) << 24;
    for (; i < name_length; ++i)
      sum += name[i];
  }
  words[3] = sum;
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b)
      id[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

bool ReplaceModifyDate(std::string* packet, const std::string& date) {
  const size_t at = packet->find(":ModifyDate=");
  if (at == std::string::npos)
    return false;
  const size_t open = at + 12;
  if (open >= packet->size())
    return false;
  const char quote = (*packet)[open];
  if (quote != '\'' && quote != '"')
    return false;
  const size_t close = packet->find(quote, open + 1);
  if (close == std::string::npos)
    return false;
  packet->replace(open + 1, close - open - 1, date);
  return true;
}

std::string MakeXmpPacket(const std::string& producer,
                          const std::string& create_date,
                          const std::string& modify_date) {
  std::string s;
  s += "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' "
       "xmlns:iX='http://ns.adobe.com/iX/1.0/'>\n";
  s += "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' pdf:Producer='" +
       producer + "'/>\n";
  s += "<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' "
       "xap:CreateDate='" +
       create_date + "'/>\n";
  s += "<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' "
       "xap:ModifyDate='" +
       modify_date + "'/>\n";
  s += "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' "
       "pdfaid:part='1' pdfaid:conformance='B'/>\n";
  s += "</rdf:RDF>";
  return s;
}

}  // namespace pdf
