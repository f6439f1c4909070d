#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/net/Mail.h"

namespace net {

namespace {

struct Upload {
  const std::string* data;
  size_t offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  size_t room = size * count;
  size_t left = upload->data->size() - upload->offset;
  size_t n = left < room ? left : room;
  std::memcpy(buffer, upload->data->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Wipes a copy of the password before its memory is released.
struct SecretCopy {
  std::string text;
  ~SecretCopy() {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
      p[i] = 0;
  }
};

bool IsSafeHost(const std::string& host) {
  if (host.empty() || host.size() > 253)
    return false;
  for (unsigned char c : host) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  }
  return true;
}

}  // namespace

MailResult SendMail(const MailMessage& message, const MailTimeouts& timeouts) {
  MailResult result;
  std::string payload, error;
  if (!BuildMimeMessage(message, &payload, &error)) {
    result.error = error;
    return result;
  }
  // The host goes into a URL: only name and address characters.
  if (!IsSafeHost(message.host)) {
    result.error = "invalid host name";
    return result;
  }
  if (message.port == 0 || message.port > 65535) {
    result.error = "invalid port";
    return result;
  }
  std::vector<std::string> recipients;
  for (const std::string* list : {&message.to, &message.cc, &message.bcc}) {
    for (const auto& item : SplitAddresses(*list))
      recipients.push_back(MailboxAddress(item));
  }
  if (recipients.empty()) {
    result.error = "no recipients";
    return result;
  }

  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "cannot create the SMTP client";
    return result;
  }
  char curl_error[CURL_ERROR_SIZE] = {};
  std::string url = "smtp://" + message.host + ":" + std::to_string(message.port);
  curl_slist* rcpt = nullptr;
  for (const auto& r : recipients)
    rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  std::string from = "<" + MailboxAddress(message.from) + ">";
  Upload upload{&payload};
  SecretCopy password{message.password};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
  const bool tls_required =
      message.require_tls || (message.authenticate && !message.allow_plain_auth);
  curl_easy_setopt(
      curl, CURLOPT_USE_SSL,
      tls_required ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!message.ca_file.empty()) {
    // The named anchors and the system's: the file as the bundle, the system folder beside it.
    curl_easy_setopt(curl, CURLOPT_CAINFO, message.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (message.authenticate) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, message.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password.text.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.size()));

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    result.sent = true;
  } else if (code == CURLE_USE_SSL_FAILED) {
    result.error = message.authenticate && !message.require_tls
                       ? "the server offers no TLS (STARTTLS): the password is not sent in "
                         "clear text, and nothing was sent"
                       : "the server offers no TLS (STARTTLS), which the settings require: "
                         "nothing was sent";
  } else {
    result.error = curl_easy_strerror(code);
    if (curl_error[0])
      result.error += std::string(" (") + curl_error + ")";
  }
  // The easy handle keeps its own copy of the password; reset clears it before release.
  curl_easy_reset(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(rcpt);
  return result;
}

}  // namespace net
