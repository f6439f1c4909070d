// TMsg2Send: the e-mail alert with its SMTP settings, stored in the product key as the binary
// value "EMsgSet" (496 bytes) and the strings "EHostName", "EUserName", "EFrom", "EReplyTo"
// and "ERecipients", with "ERequireTLS" and "EAllowPlainAuth" (DWORDs) and "ECAFile" (string)
// beside them.
//
// The password is scrambled into EMsgSet with five 48-byte key strings that are random per
// installation and kept in the machine root's secret file (MailKeyFilePath, mode 0600, made
// by the first save), never in the registry. The object keeps the plain password in memory
// only, and wipes it when it changes or dies.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"

namespace vcl {
class TRegistry;
}

namespace sg {

using vcl::String;

struct EMsgSetRecord {
  uint32_t port_word;  // the port in both halves
  uint32_t flags;      // bits 0-3 authentication type, bits 16-19 priority
  uint32_t random1;
  uint32_t random2;
  uint32_t password[120];
};
static_assert(sizeof(EMsgSetRecord) == 496);
static_assert(offsetof(EMsgSetRecord, flags) == 4 && offsetof(EMsgSetRecord, password) == 16);

inline constexpr size_t kMaxPasswordBytes = 240;
inline constexpr size_t kMailKeyBytes = 240;  // five strings of 48 bytes

// <root>/secrets/sluicegate-mail.key
std::string MailKeyFilePath();

// Scrambles a password of at most 240 bytes into the 120 words.
void ScramblePassword(const std::string& password,
                      const uint8_t keys[kMailKeyBytes],
                      uint32_t words[120]);
// The password up to the first zero byte, nothing trimmed.
std::string UnscramblePassword(const uint32_t words[120], const uint8_t keys[kMailKeyBytes]);

class TMsg2Send {
 public:
  TMsg2Send();
  ~TMsg2Send();
  TMsg2Send(const TMsg2Send&) = delete;
  TMsg2Send& operator=(const TMsg2Send&) = delete;

  uint16_t GetPort() const;
  void SetPort(uint16_t port);
  int GetAuthType() const;
  void SetAuthType(int type);
  int GetPriority() const;
  void SetPriority(int priority);
  // UTF-8 bytes; false (nothing changed) for more than 240 bytes or a zero byte inside.
  bool SetPassword(const std::string& password);
  // Empty when the key file could not be read for the stored password.
  std::string GetPassword() const;

  String Body() const;
  void SetBody(std::u16string_view text);
  String Subject() const;
  String From() const;
  String ReplyTo() const;
  String Recipients() const;
  String Host() const;
  String UserName() const;
  bool RequireTls() const;
  // Whether the password may go to a server that offers no TLS; off unless set explicitly.
  bool AllowPlainAuth() const;
  String CaFile() const;
  void SetSubject(std::u16string_view text);
  void SetFrom(std::u16string_view text);
  void SetReplyTo(std::u16string_view text);
  void SetRecipients(std::u16string_view text);
  void SetHost(std::u16string_view text);
  void SetUserName(std::u16string_view text);
  void SetRequireTls(bool value);
  void SetAllowPlainAuth(bool value);
  void SetCaFile(std::u16string_view text);

  // The record as it would be saved now (fresh random words); fails when the key file can
  // neither be read nor made.
  bool BuildRecord(EMsgSetRecord* record, std::string* error) const;

  bool LoadFromRegistryKey(vcl::TRegistry& reg, std::u16string_view key);
  // With the key open on `reg`.
  bool LoadFromRegistry(vcl::TRegistry& reg);
  // False when the key cannot be opened or the key file cannot be made; raises on a failed
  // registry write.
  bool SaveToRegistryKey(vcl::TRegistry& reg, std::u16string_view key);

  // Sends the current body. Never raises: `result` is "EMail Message sent. " or
  // "EMail error: " with the reasons.
  bool Send(String* result);
  // Sends a copy of the settings with another body, taken under the object's lock, so that
  // threads that log at once never mix their messages.
  bool SendWithBody(std::u16string_view body, String* result);

  static String MimeCharsetName() { return u"UTF-8"; }

  // A whole send is capped at 60 s; tests shorten it.
  void SetSendCapForTesting(std::chrono::milliseconds cap);

 private:
  struct Fields;
  Fields CopyFields() const;

  mutable std::mutex mutex_;
  uint32_t port_word_ = 0;
  uint32_t flags_ = 0;
  std::string password_;
  std::string key_error_;  // why the stored password could not be read
  String body_, subject_, from_, reply_to_, recipients_, cc_, bcc_, receipt_, host_, user_;
  bool require_tls_ = false;
  bool allow_plain_auth_ = false;
  String ca_file_;
  std::chrono::milliseconds send_cap_{60000};
};

}  // namespace sg
