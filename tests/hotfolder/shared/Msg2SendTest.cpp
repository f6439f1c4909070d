/*
 * Checks how mail settings are stored in the registry and how a message is sent to a local SMTP
 * peer. A password is scrambled with bytes from a separate key file and saved inside the EMsgSet
 * record, so loading it back needs both the registry value and the file. The registry tests create
 * the product key first, then save with one object and load with another, so nothing is carried
 * over in memory. The sending tests judge the returned flag together with the text handed to the
 * user.
 */
#include "hotfolder/shared/Msg2Send.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "hotfolder/shared/Settings.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using tsl::testing::ScopedMachineRoot;
using vcl::TRegistry;

// Creates the product key and closes it again, because saving and loading open it by path. The
// registry object stays on HKEY_USERS, which the later calls with kProductKey rely on.
void MakeProductKey(TRegistry& reg) {
  reg.SetRootKey(HKEY_USERS);
  ASSERT_TRUE(reg.OpenKey(kProductKey, true));
  reg.CloseKey();
}

TEST(Msg2Send, PasswordsWithBlanksRoundTripThroughTheRegistry) {
  ScopedMachineRoot root;
  TRegistry reg;
  MakeProductKey(reg);
  // 3 is the shortest length with separate first, middle and last characters, and 240 is the
  // longest password accepted. At length 3 the password is a blank, a DEL and a blank, so trimming
  // or filtering would show at once.
  for (size_t length : {3u, 100u, 240u}) {
    std::string password(length, 'p');
    password.front() = ' ';
    password.back() = ' ';
    password[length / 2] = '\x7f';
    TMsg2Send out;
    ASSERT_TRUE(out.SetPassword(password));
    out.SetPort(587);
    ASSERT_TRUE(out.SaveToRegistryKey(reg, kProductKey));
    TMsg2Send in;
    ASSERT_TRUE(in.LoadFromRegistryKey(reg, kProductKey));
    EXPECT_EQ(in.GetPassword(), password) << length;
    EXPECT_EQ(in.GetPort(), 587);
  }
  TMsg2Send m;
  EXPECT_FALSE(m.SetPassword(std::string(241, 'x')));
  // The explicit length 3 keeps the zero byte in the string; without it the text would end after
  // "a". Such a password is refused.
  EXPECT_FALSE(m.SetPassword(std::string("a\0b", 3)));

  // The key file is private, and the registry never holds the password.
  struct stat st {};
  ASSERT_EQ(stat(MailKeyFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One key byte for each position of the longest password.
  EXPECT_EQ(st.st_size, 240);
  TMsg2Send secret;
  ASSERT_TRUE(secret.SetPassword("Tr0ub4dor&3-unique"));
  ASSERT_TRUE(secret.SaveToRegistryKey(reg, kProductKey));
  // New rows may still sit in the write-ahead log and not yet in the database file, so both are
  // searched. A log that does not exist reads as empty.
  std::string db = tsl::testing::ReadFile(win::MachinePath("registry/default.db"));
  std::string wal;
  std::ifstream wal_file(win::MachinePath("registry/default.db-wal"), std::ios::binary);
  wal.assign(std::istreambuf_iterator<char>(wal_file), {});
  EXPECT_EQ(db.find("Tr0ub4dor"), std::string::npos);
  EXPECT_EQ(wal.find("Tr0ub4dor"), std::string::npos);
}

TEST(Msg2Send, RecordLayoutAndFieldsOfTheFlagsWord) {
  ScopedMachineRoot root;
  TMsg2Send m;
  EXPECT_EQ(m.GetPort(), 0);
  EXPECT_EQ(m.GetAuthType(), 1);
  EXPECT_EQ(m.GetPriority(), 2);
  EXPECT_EQ(m.Subject(), u"Sluicegate message");
  m.SetPort(2525);
  m.SetAuthType(0);
  m.SetPriority(4);
  ASSERT_TRUE(m.SetPassword("ab"));
  EMsgSetRecord record;
  std::string error;
  ASSERT_TRUE(m.BuildRecord(&record, &error)) << error;
  // The port is stored in both halves of the word.
  EXPECT_EQ(record.port_word, (2525u << 16) | 2525u);
  // Priority 4 sits in the upper half, and authentication type 0 leaves the lower half zero.
  EXPECT_EQ(record.flags, 4u << 16);
  // The two random fields differ from run to run, so only their upper bounds can be checked.
  EXPECT_LT(record.random1, 0x6FFFFFu);
  EXPECT_LT(record.random2, 0x5FFFFFu);

  uint8_t keys[kMailKeyBytes];
  // Key bytes from 200 to 249 push the sums over 255: 200 + 97 for the letter a is 297, which a
  // single byte would wrap to 41.
  for (size_t i = 0; i < kMailKeyBytes; ++i)
    keys[i] = static_cast<uint8_t>(200 + i % 50);
  uint32_t words[120];
  ScramblePassword("ab", keys, words);
  // Each word carries two characters, the first in its upper half. Positions after the password
  // count as zero, so the next word holds just the key bytes 202 and 203.
  EXPECT_EQ(words[0], ((200u + 'a') << 16) | (201u + 'b'));  // sums without wrap-around
  EXPECT_EQ(words[1], (202u << 16) | 203u);
  EXPECT_EQ(UnscramblePassword(words, keys), "ab");
}

TEST(Msg2Send, HostileOrShortRecordsAndAnUnreadableKeyFile) {
  ScopedMachineRoot root;
  TRegistry reg;
  MakeProductKey(reg);
  TMsg2Send saved;
  saved.SetPort(465);
  ASSERT_TRUE(saved.SetPassword("secret"));
  ASSERT_TRUE(saved.SaveToRegistryKey(reg, kProductKey));

  ASSERT_TRUE(reg.OpenKey(kProductKey, false));
  // A valid record takes 496 bytes. The read fills these and leaves 20 bytes of filler behind
  // them, which the load must ignore.
  std::vector<uint8_t> data(496 + 20, 0xEE);
  ASSERT_EQ(reg.ReadBinaryData(u"EMsgSet", data.data(), 496), 496);
  reg.WriteBinaryData(u"EMsgSet", data.data(), static_cast<int>(data.size()));
  reg.CloseKey();
  TMsg2Send longer;
  ASSERT_TRUE(longer.LoadFromRegistryKey(reg, kProductKey));
  EXPECT_EQ(longer.GetPort(), 465);
  EXPECT_EQ(longer.GetPassword(), "secret");

  ASSERT_TRUE(reg.OpenKey(kProductKey, false));
  // A record of 100 bytes is too short to use. The load still succeeds but sets the defaults, with
  // port 25, and must also clear the password that the object held before.
  reg.WriteBinaryData(u"EMsgSet", data.data(), 100);
  reg.CloseKey();
  TMsg2Send shorter;
  ASSERT_TRUE(shorter.SetPassword("old"));
  ASSERT_TRUE(shorter.LoadFromRegistryKey(reg, kProductKey));
  EXPECT_EQ(shorter.GetPort(), 25);
  EXPECT_EQ(shorter.GetAuthType(), 1);
  EXPECT_EQ(shorter.GetPriority(), 2);
  EXPECT_EQ(shorter.GetPassword(), "");

  // A key file that cannot be read, by root either (a link in its place is never followed): no
  // password, and a send says why.
  ASSERT_TRUE(saved.SaveToRegistryKey(reg, kProductKey));
  // The link leads to the intact key file, so the only reason for the failure is that links are
  // not followed.
  const std::string linked = MailKeyFilePath() + ".linked";
  ASSERT_EQ(rename(MailKeyFilePath().c_str(), linked.c_str()), 0);
  ASSERT_EQ(symlink(linked.c_str(), MailKeyFilePath().c_str()), 0);
  TMsg2Send locked;
  ASSERT_TRUE(locked.LoadFromRegistryKey(reg, kProductKey));
  EXPECT_EQ(locked.GetPassword(), "");
  String refused;
  EXPECT_FALSE(locked.Send(&refused));
  EXPECT_EQ(refused.rfind(u"EMail error: cannot read the mail key file", 0), 0u);
  // Removing the link does not touch its target, so the real file is removed separately. After
  // that the key file is missing altogether, which must give the same error.
  std::remove(MailKeyFilePath().c_str());
  std::remove(linked.c_str());
  TMsg2Send gone;
  ASSERT_TRUE(gone.LoadFromRegistryKey(reg, kProductKey));
  EXPECT_EQ(gone.GetPassword(), "");
  String text;
  EXPECT_FALSE(gone.Send(&text));
  EXPECT_EQ(text.rfind(u"EMail error: cannot read the mail key file", 0), 0u);

  TMsg2Send missing_key;
  EXPECT_FALSE(missing_key.LoadFromRegistryKey(reg, u"\\.DEFAULT\\Software\\Nowhere"));
}

TEST(Msg2Send, SendsOverStartTlsWithAuthAndReportsFailures) {
  ScopedMachineRoot root;
  tsl::testing::SmtpPeerOptions options;
  options.starttls = true;
  options.auth_user = "alerts";
  options.auth_password = "  s3cret pass  ";
  tsl::testing::SmtpPeer peer(options);
  ASSERT_NE(peer.port(), 0);
  TMsg2Send m;
  m.SetHost(u"127.0.0.1");
  m.SetPort(static_cast<uint16_t>(peer.port()));
  m.SetUserName(u"alerts");
  ASSERT_TRUE(m.SetPassword("  s3cret pass  "));
  m.SetFrom(u"sg@example.test");
  m.SetRecipients(u"ops@example.test");
  // The peer's certificate is named as the trusted one, so that the TLS connection to it can be
  // verified.
  m.SetCaFile(win::Utf8ToUtf16(peer.CertFile()));
  String text;
  EXPECT_TRUE(m.Send(&text)) << std::string(text.begin(), text.end());
  EXPECT_EQ(text, u"EMail Message sent. ");
  EXPECT_TRUE(peer.HasMessage(1));

  ASSERT_TRUE(m.SetPassword("wrong"));
  EXPECT_FALSE(m.Send(&text));
  EXPECT_EQ(text.rfind(u"EMail error: ", 0), 0u);
  // The prefix has 13 characters, so a longer text means that a reason follows it.
  EXPECT_GT(text.size(), 13u);

  // Sent as it is, the line break would start a new Bcc header and add a recipient. The stored
  // password is still the wrong one here, yet the header error is reported, so this check comes
  // before the login.
  m.SetSubject(u"two\r\nBcc: x@example.test");
  EXPECT_FALSE(m.Send(&text));
  EXPECT_EQ(text, u"EMail error: a header field holds a line break ");
}

TEST(Msg2Send, AStallingPeerEndsAtTheCap) {
  ScopedMachineRoot root;
  tsl::testing::SmtpPeerOptions options;
  options.stall = true;
  tsl::testing::SmtpPeer peer(options);
  ASSERT_NE(peer.port(), 0);
  TMsg2Send m;
  m.SetHost(u"127.0.0.1");
  m.SetPort(static_cast<uint16_t>(peer.port()));
  m.SetAuthType(0);
  m.SetFrom(u"sg@example.test");
  m.SetRecipients(u"ops@example.test");
  // Shortens the time limit of a send to 1.5 seconds. The bound of 4 seconds below leaves room for
  // a slow machine and still shows that the limit, not the peer, ended the send.
  m.SetSendCapForTesting(std::chrono::milliseconds(1500));
  auto start = std::chrono::steady_clock::now();
  String text;
  EXPECT_FALSE(m.Send(&text));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(text.rfind(u"EMail error: ", 0), 0u);
}

}  // namespace
}  // namespace sg
