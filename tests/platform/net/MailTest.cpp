/*
 * Sends real messages with SendMail to SMTP peers on the loopback address and checks both the
 * result and what the peer received. Message() builds a complete mail that each test alters in the
 * fields it is about. Accepted mail is read back through Python's parser, so the format is judged
 * by an independent reader, and the envelope is checked apart from the headers. PlainAuthPeer is a
 * small scripted server whose log of commands shows whether a login was ever attempted. Tests of
 * refusals also check that no message was stored or no command sent.
 */
#include "platform/net/Mail.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/SmtpPeer.h"
#include "tests/support/Testing.h"

namespace net {
namespace {

using tsl::testing::SmtpPeer;
using tsl::testing::SmtpPeerOptions;

MailMessage Message(int port) {
  MailMessage m;
  m.host = "127.0.0.1";
  m.port = static_cast<unsigned>(port);
  m.from = "Sluicegate <sg@example.test>";
  // The semicolon separates two recipients, while the comma inside the quotes belongs to the name
  // "Doe, J" and must not split it.
  m.to = "ops@example.test; \"Doe, J\" <jd@example.test>";
  m.reply_to = "desk@example.test";
  m.bcc = "hidden@example.test";
  m.subject = "Sluicegate message";
  m.body = "2026.01.01 - Not Converted: Überweisung.doc";
  m.priority = 1;
  m.mailer = "Sluicegate Notification System";
  return m;
}

// Python's e-mail parser reads the stored message and prints what it found.
std::string Parsed(const std::string& eml_path) {
  const char* script =
      "import sys, email\n"
      "from email import policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
      "for h in ('Subject', 'From', 'To', 'Reply-To', 'Bcc', 'X-Priority', 'X-Mailer', "
      "'Content-Transfer-Encoding'):\n"
      "    print('%s=%s' % (h, m[h]))\n"
      "print('charset=%s' % m.get_content_charset())\n"
      "print('body=%s' % m.get_content())\n";
  // After -c and the script, the path becomes sys.argv[1]. Only the output is returned, so a
  // parser that fails leaves the expected lines missing and the caller's checks fail.
  auto r = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, eml_path});
  return r.out;
}

TEST(Mail, PlainMessageCarriesTheHeadersAndABase64Utf8Body) {
  SmtpPeer peer;
  ASSERT_NE(peer.port(), 0);
  MailResult r = SendMail(Message(peer.port()));
  ASSERT_TRUE(r.sent) << r.error;
  ASSERT_TRUE(peer.HasMessage(1));
  std::string parsed = Parsed(peer.dir() + "/1.eml");
  EXPECT_NE(parsed.find("Subject=Sluicegate message\n"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("From=Sluicegate <sg@example.test>\n"), std::string::npos);
  // The semicolon of the input has become the comma that the header format requires, and the
  // quoted name is intact.
  EXPECT_NE(parsed.find("To=ops@example.test, \"Doe, J\" <jd@example.test>\n"), std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find("Reply-To=desk@example.test\n"), std::string::npos);
  // Python prints None for a header that is absent.
  EXPECT_NE(parsed.find("Bcc=None\n"), std::string::npos);
  // The priority is translated, not copied: 1 in the message gives 2 in the header.
  EXPECT_NE(parsed.find("X-Priority=2\n"), std::string::npos);
  EXPECT_NE(parsed.find("X-Mailer=Sluicegate Notification System\n"), std::string::npos);
  EXPECT_NE(parsed.find("Content-Transfer-Encoding=base64\n"), std::string::npos);
  EXPECT_NE(parsed.find("charset=utf-8\n"), std::string::npos);
  EXPECT_NE(parsed.find("body=2026.01.01 - Not Converted: Überweisung.doc"), std::string::npos)
      << parsed;
  // Bcc goes in the envelope only.
  std::string envelope = tsl::testing::ReadFile(peer.dir() + "/1.envelope");
  EXPECT_NE(envelope.find("rcpt=hidden@example.test"), std::string::npos) << envelope;
  EXPECT_NE(envelope.find("rcpt=jd@example.test"), std::string::npos);
  // The raw text is searched as well, so the hidden address cannot have slipped into some other
  // part of the message.
  EXPECT_EQ(peer.Message(1).find("hidden@"), std::string::npos);
}

TEST(Mail, AuthOverStartTlsWithTheNamedTrustAnchor) {
  SmtpPeerOptions options;
  options.starttls = true;
  options.auth_user = "alerts";
  // The spaces at both ends and in the middle must reach the peer as they are; a trimmed password
  // would be refused.
  options.auth_password = " pa ss ";
  SmtpPeer peer(options);
  ASSERT_NE(peer.port(), 0);
  MailMessage m = Message(peer.port());
  m.authenticate = true;
  m.user = "alerts";
  m.password = " pa ss ";
  // The peer's own certificate file serves as the trust anchor, so the TLS check can succeed
  // without the system's store.
  m.ca_file = peer.CertFile();
  m.require_tls = true;
  MailResult r = SendMail(m);
  EXPECT_TRUE(r.sent) << r.error;
  EXPECT_TRUE(peer.HasMessage(1));

  m.password = "wrong";
  r = SendMail(m);
  EXPECT_FALSE(r.sent);
  EXPECT_FALSE(r.error.empty());
  // Stored messages are numbered from 1, so a wrongly accepted second one would be number 2.
  EXPECT_FALSE(peer.HasMessage(2));

  // Without the anchor the peer's certificate is not trusted.
  m.password = " pa ss ";
  m.ca_file.clear();
  r = SendMail(m);
  EXPECT_FALSE(r.sent);
  EXPECT_FALSE(peer.HasMessage(2));
}

TEST(Mail, RequiredTlsRefusesAPeerWithoutStartTls) {
  SmtpPeer peer;
  ASSERT_NE(peer.port(), 0);
  MailMessage m = Message(peer.port());
  m.require_tls = true;
  MailResult r = SendMail(m);
  EXPECT_FALSE(r.sent);
  EXPECT_FALSE(peer.HasMessage(1));
}

// An SMTP server that offers AUTH but no STARTTLS and accepts whatever comes, keeping every
// command line it was sent. One connection, then it ends.
class PlainAuthPeer {
 public:
  PlainAuthPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname
    // reads it back. If a step fails, port_ stays 0 and no thread starts; the tests check for
    // that.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
      return;
    port_ = ntohs(at.sin_port);
    // The socket is already listening, so a client that connects before the thread reaches accept
    // waits in the queue.
    thread_ = std::thread([this] { Serve(); });
  }
  ~PlainAuthPeer() {
    // Serve uses the listening socket, so the thread must end before the socket is closed.
    if (thread_.joinable())
      thread_.join();
    close(listener_);
  }
  int port() const { return port_; }
  // The lines received; call after the client is done.
  const std::string& Commands() {
    // Joining first means that the thread has stopped writing the text. The call therefore blocks
    // until the client disconnects or a poll times out, and the reference is valid only while the
    // peer lives.
    if (thread_.joinable())
      thread_.join();
    return commands_;
  }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    // The limit of 20 seconds lets the thread end without a client, so that the join in the
    // destructor cannot hang.
    if (poll(&p, 1, 20000) != 1)
      return;
    int fd = accept(listener_, nullptr, nullptr);
    auto say = [fd](const char* text) { (void)!write(fd, text, strlen(text)); };
    say("220 peer ESMTP\r\n");
    std::string pending;
    bool in_data = false, in_auth = false;
    char buffer[4096];
    for (;;) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 20000) != 1)
        break;
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0)
        break;
      // One read may bring part of a line or several lines. After "EHLO x\r\nMAI" the first line
      // is handled and "MAI" waits here for the rest.
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find("\r\n")) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        // Message lines are skipped until a lone dot and are not logged, so a search of the
        // commands cannot match text from a mail.
        if (in_data) {
          if (line == ".") {
            in_data = false;
            say("250 queued\r\n");
          }
          continue;
        }
        commands_ += line + "\n";
        // The order of the tests matters. A bare "AUTH PLAIN" gets an empty challenge, and in_auth
        // makes the next line count as the credentials, whatever it holds; AUTH with anything
        // after the method is accepted at once. In the EHLO reply a hyphen after the code
        // announces more lines and a space marks the last.
        if (line.rfind("EHLO", 0) == 0)
          say("250-peer\r\n250-AUTH PLAIN LOGIN\r\n250 OK\r\n");
        else if (line == "AUTH PLAIN")
          in_auth = true, say("334 \r\n");
        else if (line.rfind("AUTH", 0) == 0 || in_auth)
          in_auth = false, say("235 accepted\r\n");
        else if (line == "DATA")
          in_data = true, say("354 go on\r\n");
        else if (line == "QUIT")
          say("221 bye\r\n");
        else
          say("250 OK\r\n");
      }
    }
    close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Written by the serving thread without a lock, so it may be read only after the join.
  std::string commands_;
};

TEST(Mail, APasswordNeverGoesToAPeerWithoutStartTls) {
  {
    PlainAuthPeer peer;
    ASSERT_NE(peer.port(), 0);
    MailMessage m = Message(peer.port());
    m.authenticate = true;
    m.user = "alerts";
    m.password = "secret";
    MailResult r = SendMail(m);
    EXPECT_FALSE(r.sent);
    EXPECT_NE(r.error.find("offers no TLS"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("password is not sent"), std::string::npos) << r.error;
    const std::string& commands = peer.Commands();
    // The client must have got as far as EHLO, where it learns what the peer offers; otherwise the
    // missing AUTH below would prove nothing.
    EXPECT_NE(commands.find("EHLO"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("AUTH"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("MAIL FROM"), std::string::npos) << commands;
  }
  {
    // Allowed explicitly, the same peer gets the password and the message.
    PlainAuthPeer peer;
    ASSERT_NE(peer.port(), 0);
    MailMessage m = Message(peer.port());
    m.authenticate = true;
    m.user = "alerts";
    m.password = "secret";
    // This flag is the only difference from the message refused above.
    m.allow_plain_auth = true;
    MailResult r = SendMail(m);
    EXPECT_TRUE(r.sent) << r.error;
    const std::string& commands = peer.Commands();
    EXPECT_NE(commands.find("AUTH"), std::string::npos) << commands;
    EXPECT_NE(commands.find("DATA"), std::string::npos) << commands;
  }
}

TEST(Mail, ClosedPortAndStallingPeerFailWithinTheirBounds) {
  int closed_port;
  {
    SmtpPeer gone;
    // The peer ends with this block, which leaves a port number that was just in use but has no
    // listener.
    closed_port = gone.port();
  }
  auto start = std::chrono::steady_clock::now();
  MailResult r = SendMail(Message(closed_port));
  EXPECT_FALSE(r.sent);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  SmtpPeerOptions options;
  options.stall = true;
  SmtpPeer stall(options);
  ASSERT_NE(stall.port(), 0);
  MailTimeouts timeouts;
  // The limit covers the whole exchange. The lower bound below shows that the send really waited
  // for the stalled peer, and the upper one leaves room for a slow machine.
  timeouts.total = std::chrono::milliseconds(2500);
  start = std::chrono::steady_clock::now();
  r = SendMail(Message(stall.port()), timeouts);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.sent);
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_LT(took, std::chrono::milliseconds(5000));
}

TEST(Mail, LineBreaksInHeaderFieldsRefuseTheSend) {
  for (auto field :
       {&MailMessage::subject, &MailMessage::from, &MailMessage::to, &MailMessage::reply_to}) {
    // Nothing needs to listen on port 1: the exact error text shows that the field was refused,
    // not that the connection failed.
    MailMessage m = Message(1);
    // Put in unchanged, this would end the header and start a Bcc line of its own.
    m.*field += "\r\nBcc: victim@example.test";
    std::string out, error;
    EXPECT_FALSE(BuildMimeMessage(m, &out, &error));
    MailResult r = SendMail(m);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.error, "a header field holds a line break");
  }
}

TEST(Mail, AddressHelpers) {
  EXPECT_EQ(MailboxAddress(" Name <a@b.c> "), "a@b.c");
  EXPECT_EQ(MailboxAddress(" a@b.c "), "a@b.c");
  // Both separators count only outside quotes, spaces around an address are dropped, and the empty
  // parts left by ",," give no entries.
  EXPECT_EQ(SplitAddresses("a@b; c@d ,\"x, y\" <e@f>,,"),
            (std::vector<std::string>{"a@b", "c@d", "\"x, y\" <e@f>"}));
}

}  // namespace
}  // namespace net
