/*
 * Keeps one set of e-mail settings, moves it between memory and the registry, and sends mail with
 * it. The password is stored as 120 words to which random bytes from a separate key file are
 * added; saving makes that file when it is absent, while loading only reads it. One non-recursive
 * mutex guards the object's fields, so code holding it must not call a method that locks it again.
 * Sending copies the settings under the lock, then talks to the server without it. An unreadable
 * key file does not fail a load: the reason is kept, and a later send that authenticates reports
 * it.
 */
#include "hotfolder/shared/Msg2Send.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/Mail.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"

namespace sg {

namespace {

// Writes through a volatile pointer, because the compiler could otherwise drop stores to a buffer
// about to be emptied. The zeros must go in before clear(), which sets the size to 0.
void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i)
    p[i] = 0;
  text.clear();
}

bool RandomBytes(void* out, size_t size) {
  auto* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // moves on by what came and asks for the rest.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Accepts only a regular file of exactly 240 bytes; O_NOFOLLOW refuses a symbolic link as the last
// part of the path. `keys` may be partly filled on failure, so use it only after true.
bool ReadKeys(uint8_t keys[kMailKeyBytes], std::string* error) {
  std::string path = MailKeyFilePath();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot read the mail key file: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kMailKeyBytes &&
            read(fd, keys, kMailKeyBytes) == static_cast<ssize_t>(kMailKeyBytes);
  close(fd);
  if (!ok)
    *error = "the mail key file is damaged";
  return ok;
}

// Reads the key file, or makes it (0600, in a 0700 folder) when it does not exist yet. A new
// file is written under a temporary name and linked into place, so two programs saving at
// once end up with one set of keys.
bool LoadOrMakeKeys(uint8_t keys[kMailKeyBytes], std::string* error) {
  // A failed first read leaves its text in `error` even when the file is then made, so callers
  // must go by the return value.
  if (ReadKeys(keys, error))
    return true;
  std::string path = MailKeyFilePath();
  // An existing file is not replaced: passwords already saved can only be unscrambled with its
  // bytes.
  if (access(path.c_str(), F_OK) == 0)
    return false;  // there, but unreadable or damaged
  std::string folder = path.substr(0, path.rfind('/'));
  // The result is ignored because the folder may already exist; if it could not be made, mkstemp
  // fails below.
  mkdir(folder.c_str(), 0700);
  // The temporary file sits in the target folder because a hard link cannot cross file systems.
  // mkstemp puts the real name into `temp` for link and unlink.
  std::string temp = folder + "/.mailkey-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot make the mail key file: " + std::string(std::strerror(errno));
    return false;
  }
  uint8_t fresh[kMailKeyBytes];
  bool ok = RandomBytes(fresh, sizeof fresh) && fchmod(fd, 0600) == 0 &&
            write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && fsync(fd) == 0;
  close(fd);
  std::memset(fresh, 0, sizeof fresh);
  // EEXIST means another program linked its file first. That counts as success, and the final
  // ReadKeys returns that program's keys instead of `fresh`.
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    ok = false;
  unlink(temp.c_str());
  if (!ok) {
    *error = "cannot make the mail key file: " + std::string(std::strerror(errno));
    return false;
  }
  return ReadKeys(keys, error);
}

// Holds the keys for one scope and zeroes them however that scope is left, early returns included.
struct KeyBlock {
  uint8_t bytes[kMailKeyBytes] = {};
  ~KeyBlock() {
    volatile uint8_t* p = bytes;
    for (size_t i = 0; i < kMailKeyBytes; ++i)
      p[i] = 0;
  }
};

}  // namespace

std::string MailKeyFilePath() {
  return win::MachinePath("secrets/sluicegate-mail.key");
}

// Each word takes two password bytes, the even one in the upper half, each added to its own key
// byte. 'A' (65) with key byte 200 gives 265; the largest sum, 510, still fits in 16 bits. Past
// the password's end the key byte stands alone, which unscrambles to zero.
void ScramblePassword(const std::string& password,
                      const uint8_t keys[kMailKeyBytes],
                      uint32_t words[120]) {
  for (size_t j = 0; j < 120; ++j) {
    uint32_t hi = keys[2 * j];
    uint32_t lo = keys[2 * j + 1];
    if (2 * j < password.size() && 2 * j < kMaxPasswordBytes) {
      hi += static_cast<uint8_t>(password[2 * j]);
    }
    if (2 * j + 1 < password.size() && 2 * j + 1 < kMaxPasswordBytes) {
      lo += static_cast<uint8_t>(password[2 * j + 1]);
    }
    words[j] = (hi << 16) | (lo & 0xFFFF);
  }
}

std::string UnscramblePassword(const uint32_t words[120], const uint8_t keys[kMailKeyBytes]) {
  std::string out;
  for (size_t j = 0; j < 120; ++j) {
    // The cast keeps the difference modulo 256: 265 - 200 gives 65 again. A zero marks the end; a
    // full 240-byte password has none and ends with the loop.
    uint8_t a = static_cast<uint8_t>((words[j] >> 16) - keys[2 * j]);
    if (a == 0)
      break;
    out.push_back(static_cast<char>(a));
    uint8_t b = static_cast<uint8_t>((words[j] & 0xFFFF) - keys[2 * j + 1]);
    if (b == 0)
      break;
    out.push_back(static_cast<char>(b));
  }
  return out;
}

// The flags start as 0x20001: priority 2, authentication type 1. The port is 0 until SetPort or a
// load sets it.
TMsg2Send::TMsg2Send()
    : flags_((2u << 16) | 1u),
      body_(u"This is test message to check e-mail settings."),
      subject_(u"Sluicegate message") {}

TMsg2Send::~TMsg2Send() {
  Wipe(password_);
}

uint16_t TMsg2Send::GetPort() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint16_t>(port_word_ & 0xFFFF);
}

void TMsg2Send::SetPort(uint16_t port) {
  std::lock_guard lock(mutex_);
  // Both halves get the port, as the stored record has it: 587 (0x024B) becomes 0x024B024B.
  port_word_ = (static_cast<uint32_t>(port) << 16) | port;
}

int TMsg2Send::GetAuthType() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(flags_ & 0xF);
}

// Replaces bits 0-3 and leaves the priority alone. Only the low four bits of `type` count, so 17
// is stored as 1.
void TMsg2Send::SetAuthType(int type) {
  std::lock_guard lock(mutex_);
  flags_ = (flags_ & ~0xFu) | (static_cast<uint32_t>(type) & 0xF);
}

int TMsg2Send::GetPriority() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>((flags_ >> 16) & 0xF);
}

void TMsg2Send::SetPriority(int priority) {
  std::lock_guard lock(mutex_);
  flags_ = (flags_ & ~0xF0000u) | ((static_cast<uint32_t>(priority) & 0xF) << 16);
}

bool TMsg2Send::SetPassword(const std::string& password) {
  // A zero byte is refused because unscrambling would stop there and return a shortened password.
  if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string::npos) {
    return false;
  }
  std::lock_guard lock(mutex_);
  // The old text is wiped before the assignment, which may free its buffer.
  Wipe(password_);
  password_ = password;
  // The new password replaces the one that could not be read, so that old failure must no longer
  // block sending.
  key_error_.clear();
  return true;
}

std::string TMsg2Send::GetPassword() const {
  std::lock_guard lock(mutex_);
  return password_;
}

// Defines a getter that returns a copy and a setter, each locking for itself. Two calls in a row
// are therefore not one atomic step.
#define SG_TEXT_FIELD(Getter, Setter, member)        \
  String TMsg2Send::Getter() const {                 \
    std::lock_guard lock(mutex_);                    \
    return (member);                                 \
  }                                                  \
  void TMsg2Send::Setter(std::u16string_view text) { \
    std::lock_guard lock(mutex_);                    \
    (member) = String(text);                         \
  }
SG_TEXT_FIELD(Body, SetBody, body_)
SG_TEXT_FIELD(Subject, SetSubject, subject_)
SG_TEXT_FIELD(From, SetFrom, from_)
SG_TEXT_FIELD(ReplyTo, SetReplyTo, reply_to_)
SG_TEXT_FIELD(Recipients, SetRecipients, recipients_)
SG_TEXT_FIELD(Host, SetHost, host_)
SG_TEXT_FIELD(UserName, SetUserName, user_)
SG_TEXT_FIELD(CaFile, SetCaFile, ca_file_)
#undef SG_TEXT_FIELD

bool TMsg2Send::RequireTls() const {
  std::lock_guard lock(mutex_);
  return require_tls_;
}

bool TMsg2Send::AllowPlainAuth() const {
  std::lock_guard lock(mutex_);
  return allow_plain_auth_;
}

void TMsg2Send::SetAllowPlainAuth(bool value) {
  std::lock_guard lock(mutex_);
  allow_plain_auth_ = value;
}

void TMsg2Send::SetRequireTls(bool value) {
  std::lock_guard lock(mutex_);
  require_tls_ = value;
}

void TMsg2Send::SetSendCapForTesting(std::chrono::milliseconds cap) {
  std::lock_guard lock(mutex_);
  send_cap_ = cap;
}

bool TMsg2Send::BuildRecord(EMsgSetRecord* record, std::string* error) const {
  KeyBlock keys;
  // The key file is handled before the lock is taken, so disk access does not hold up other
  // threads.
  if (!LoadOrMakeKeys(keys.bytes, error))
    return false;
  std::lock_guard lock(mutex_);
  std::memset(record, 0, sizeof *record);
  record->port_word = port_word_;
  record->flags = flags_;
  uint32_t r[2];
  // The random words may fall back to zero because loading ignores them; only the key bytes matter
  // for the password.
  if (!RandomBytes(r, sizeof r))
    r[0] = r[1] = 0;
  record->random1 = r[0] % 0x6FFFFF;
  record->random2 = r[1] % 0x5FFFFF;
  ScramblePassword(password_, keys.bytes, record->password);
  return true;
}

bool TMsg2Send::LoadFromRegistryKey(vcl::TRegistry& reg, std::u16string_view key) {
  if (!reg.OpenKey(key, false))
    return false;
  bool ok = LoadFromRegistry(reg);
  reg.CloseKey();
  return ok;
}

// Returns false on a registry exception, and the object may then be partly updated: the password
// is already wiped, and port and flags may be new.
bool TMsg2Send::LoadFromRegistry(vcl::TRegistry& reg) {
  {
    std::lock_guard lock(mutex_);
    Wipe(password_);
    key_error_.clear();
  }
  try {
    // With no EMsgSet value, port and flags keep their present values and the password stays
    // empty.
    if (reg.GetDataSize(u"EMsgSet") > 0) {
      // Only the record's 496 bytes count; a longer value is read and its excess dropped.
      std::vector<uint8_t> data(static_cast<size_t>(reg.GetDataSize(u"EMsgSet")));
      int n = reg.ReadBinaryData(u"EMsgSet", data.data(), static_cast<int>(data.size()));
      std::lock_guard lock(mutex_);
      // A record that is too short is not used in part: port 25, priority 2 and authentication
      // type 1 are set instead.
      if (n < static_cast<int>(sizeof(EMsgSetRecord))) {
        port_word_ = (25u << 16) | 25u;
        flags_ = (2u << 16) | 1u;
      } else {
        EMsgSetRecord record;
        std::memcpy(&record, data.data(), sizeof record);
        port_word_ = record.port_word;
        flags_ = record.flags;
        KeyBlock keys;
        // ReadKeys, not LoadOrMakeKeys: freshly made keys could not recover a password saved with
        // others. On failure the load goes on with `key_error_` set.
        if (ReadKeys(keys.bytes, &key_error_)) {
          password_ = UnscramblePassword(record.password, keys.bytes);
        }
      }
      std::fill(data.begin(), data.end(), 0);
    }
    // The values go into locals first and are assigned together under the lock, so an exception
    // midway leaves these members unchanged.
    String host = reg.ReadString(u"EHostName");
    String user = reg.ReadString(u"EUserName");
    String from = reg.ReadString(u"EFrom");
    String reply = reg.ReadString(u"EReplyTo");
    String recipients = reg.ReadString(u"ERecipients");
    bool require_tls = false;
    if (reg.ValueExists(u"ERequireTLS"))
      require_tls = reg.ReadInteger(u"ERequireTLS") != 0;
    bool allow_plain_auth = false;
    if (reg.ValueExists(u"EAllowPlainAuth"))
      allow_plain_auth = reg.ReadInteger(u"EAllowPlainAuth") != 0;
    String ca_file = reg.ReadString(u"ECAFile");
    std::lock_guard lock(mutex_);
    host_ = host;
    user_ = user;
    from_ = from;
    reply_to_ = reply;
    recipients_ = recipients;
    require_tls_ = require_tls;
    allow_plain_auth_ = allow_plain_auth;
    ca_file_ = ca_file;
    return true;
  } catch (const vcl::Exception&) {
    return false;
  }
}

bool TMsg2Send::SaveToRegistryKey(vcl::TRegistry& reg, std::u16string_view key) {
  EMsgSetRecord record;
  std::string error;
  // Built before the key is opened, so a key file failure leaves the registry untouched.
  if (!BuildRecord(&record, &error))
    return false;
  if (!reg.OpenKey(key, false))
    return false;
  struct Closer {
    vcl::TRegistry& reg;
    ~Closer() { reg.CloseKey(); }
  } closer{reg};
  reg.WriteBinaryData(u"EMsgSet", &record, sizeof record);
  std::memset(&record, 0, sizeof record);
  // The getters lock one at a time, so a setter running in another thread can fall between two of
  // these writes.
  reg.WriteString(u"EHostName", Host());
  reg.WriteString(u"EUserName", UserName());
  reg.WriteString(u"EFrom", From());
  reg.WriteString(u"EReplyTo", ReplyTo());
  reg.WriteString(u"ERecipients", Recipients());
  reg.WriteInteger(u"ERequireTLS", RequireTls() ? 1 : 0);
  reg.WriteInteger(u"EAllowPlainAuth", AllowPlainAuth() ? 1 : 0);
  reg.WriteString(u"ECAFile", CaFile());
  return true;
}

struct TMsg2Send::Fields {
  net::MailMessage message;
  int auth_type = 1;
  std::string key_error;
  std::chrono::milliseconds cap{60000};
};

// Takes everything a send needs in one locked step, so later changes to the object do not reach a
// message already under way.
TMsg2Send::Fields TMsg2Send::CopyFields() const {
  std::lock_guard lock(mutex_);
  Fields f;
  auto u8 = [](const String& s) { return win::Utf16ToUtf8(s); };
  f.message.host = u8(vcl::Trim(host_));
  f.message.port = port_word_ & 0xFFFF;
  f.auth_type = static_cast<int>(flags_ & 0xF);
  // Only type 1 logs in; with the other values `key_error` is not looked at.
  f.message.authenticate = f.auth_type == 1;
  f.message.user = u8(user_);
  f.message.password = password_;
  f.message.require_tls = require_tls_;
  f.message.allow_plain_auth = allow_plain_auth_;
  f.message.ca_file = u8(vcl::Trim(ca_file_));
  f.message.from = u8(from_);
  f.message.reply_to = u8(reply_to_);
  f.message.to = u8(recipients_);
  f.message.cc = u8(cc_);
  f.message.bcc = u8(bcc_);
  f.message.receipt_to = u8(receipt_);
  f.message.subject = u8(subject_);
  f.message.body = u8(body_);
  f.message.priority = static_cast<int>((flags_ >> 16) & 0xF);
  f.message.mailer = "Sluicegate Notification System";
  f.key_error = key_error_;
  f.cap = send_cap_;
  return f;
}

bool TMsg2Send::Send(String* result) {
  return SendWithBody(Body(), result);
}

bool TMsg2Send::SendWithBody(std::u16string_view body, String* result) {
  Fields f = CopyFields();
  f.message.body = win::Utf16ToUtf8(body);
  *result = u"EMail error: ";
  // Clears this call's copy of the password on each return below.
  struct Wiper {
    std::string& text;
    ~Wiper() { Wipe(text); }
  } wiper{f.message.password};
  // Stops before connecting, since the password is empty only because the key file could not be
  // read.
  if (f.message.authenticate && !f.key_error.empty()) {
    *result += win::Utf8ToUtf16(f.key_error) + u" ";
    return false;
  }
  net::MailTimeouts timeouts;
  timeouts.total = f.cap;
  net::MailResult sent = net::SendMail(f.message, timeouts);
  if (!sent.sent) {
    *result += win::Utf8ToUtf16(sent.error) + u" ";
    return false;
  }
  *result = u"EMail Message sent. ";
  return true;
}

}  // namespace sg
