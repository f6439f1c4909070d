// One e-mail sent over SMTP: a MIME text/plain message in UTF-8 (base64 body), carried by
// libcurl with EHLO, STARTTLS (opportunistic, or required) with peer and host checks, and
// AUTH. An account's password goes only over TLS unless plain-text authentication is allowed
// explicitly. The whole send, connect included, is bounded by a time cap.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace net {

struct MailMessage {
  std::string host;
  unsigned port = 25;
  bool authenticate = false;
  std::string user;
  std::string password;  // never logged, never put in a trace
  bool require_tls = false;
  // With `authenticate`: TLS is required all the same unless this is set, so that a server
  // (or a peer in between) that offers no STARTTLS never receives the password in clear text.
  bool allow_plain_auth = false;
  std::string ca_file;  // extra PEM trust anchors beside the system's; empty for none
  std::string from;
  std::string reply_to;
  std::string to;   // addresses separated by commas or semicolons
  std::string cc;   // in the headers and the envelope
  std::string bcc;  // in the envelope only
  std::string receipt_to;
  std::string subject;
  std::string body;  // UTF-8
  int priority = 2;  // 0 highest .. 4 lowest
  std::string mailer;
};

struct MailTimeouts {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds total{60000};
};

struct MailResult {
  bool sent = false;
  std::string error;  // the failure's text, empty when sent
};

MailResult SendMail(const MailMessage& message, const MailTimeouts& timeouts = {});

// The pieces of the message, exposed for tests.
// The address of "Name <addr>" or of a bare address, trimmed.
std::string MailboxAddress(const std::string& text);
// The addresses of a list separated by commas or semicolons.
std::vector<std::string> SplitAddresses(const std::string& list);
// The message's header and body as they are sent; false when a header field holds CR or LF.
bool BuildMimeMessage(const MailMessage& message, std::string* out, std::string* error);

}  // namespace net
