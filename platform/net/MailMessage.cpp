#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/net/Mail.h"

namespace net {

namespace {

std::string TrimText(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
    --end;
  return text.substr(begin, end - begin);
}

std::string Base64(const std::string& bytes, bool wrap) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t line = 0;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size())
      n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size())
      n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    line += 4;
    if (wrap && line >= 76) {
      out += "\r\n";
      line = 0;
    }
  }
  if (wrap && line)
    out += "\r\n";
  return out;
}

bool IsPlainAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80)
      return false;
  }
  return true;
}

// An unstructured header text: as it is when ASCII, else one encoded word per 45 bytes.
std::string EncodeHeaderText(const std::string& text) {
  if (IsPlainAscii(text))
    return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = std::min<size_t>(45, text.size() - i);
    // Do not split a UTF-8 sequence.
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
      --n;
    if (!out.empty())
      out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, n), false) + "?=";
    i += n;
  }
  return out;
}

bool HasLineBreak(const std::string& text) {
  return text.find('\r') != std::string::npos || text.find('\n') != std::string::npos;
}

std::string JoinAddresses(const std::string& list) {
  std::string out;
  for (const auto& item : SplitAddresses(list)) {
    if (!out.empty())
      out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

std::string MailboxAddress(const std::string& text) {
  size_t open = text.rfind('<');
  size_t close = text.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    return TrimText(text.substr(open + 1, close - open - 1));
  }
  return TrimText(text);
}

std::vector<std::string> SplitAddresses(const std::string& list) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, angle = false;
  for (char c : list) {
    if (c == '"')
      quoted = !quoted;
    if (!quoted && c == '<')
      angle = true;
    if (!quoted && c == '>')
      angle = false;
    if (!quoted && !angle && (c == ',' || c == ';')) {
      if (!TrimText(current).empty())
        out.push_back(TrimText(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!TrimText(current).empty())
    out.push_back(TrimText(current));
  return out;
}

bool BuildMimeMessage(const MailMessage& m, std::string* out, std::string* error) {
  for (const std::string* field :
       {&m.from, &m.reply_to, &m.to, &m.cc, &m.bcc, &m.receipt_to, &m.subject, &m.mailer}) {
    if (HasLineBreak(*field)) {
      *error = "a header field holds a line break";
      return false;
    }
  }
  char date[64];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // RFC 5322 date in English, independent of the locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  uint64_t unique = 0;
  if (getrandom(&unique, sizeof unique, 0) != sizeof unique)
    unique = static_cast<uint64_t>(now);
  std::string domain = MailboxAddress(m.from);
  size_t at = domain.find('@');
  domain = at == std::string::npos ? "localhost" : domain.substr(at + 1);
  char id[128];
  std::snprintf(id, sizeof id, "<%016llx.%lld@%s>", static_cast<unsigned long long>(unique),
                static_cast<long long>(now), domain.substr(0, 64).c_str());

  std::string h;
  h += "Date: " + std::string(date) + "\r\n";
  h += "Message-ID: " + std::string(id) + "\r\n";
  h += "From: " + TrimText(m.from) + "\r\n";
  if (!TrimText(m.reply_to).empty())
    h += "Reply-To: " + JoinAddresses(m.reply_to) + "\r\n";
  h += "To: " + JoinAddresses(m.to) + "\r\n";
  if (!TrimText(m.cc).empty())
    h += "Cc: " + JoinAddresses(m.cc) + "\r\n";
  if (!TrimText(m.receipt_to).empty()) {
    h += "Disposition-Notification-To: " + TrimText(m.receipt_to) + "\r\n";
  }
  h += "Subject: " + EncodeHeaderText(m.subject) + "\r\n";
  int priority = m.priority < 0 || m.priority > 4 ? 2 : m.priority;
  h += "X-Priority: " + std::to_string(priority + 1) + "\r\n";
  if (!m.mailer.empty())
    h += "X-Mailer: " + EncodeHeaderText(m.mailer) + "\r\n";
  h += "MIME-Version: 1.0\r\n";
  h += "Content-Type: text/plain; charset=\"UTF-8\"\r\n";
  h += "Content-Transfer-Encoding: base64\r\n";
  h += "\r\n";
  h += Base64(m.body, true);
  *out = std::move(h);
  return true;
}

}  // namespace net
