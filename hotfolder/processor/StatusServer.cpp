#include "hotfolder/processor/StatusServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <iterator>

#include "platform/win/CodePage.h"

namespace sg {

namespace {

constexpr char kMarker[] = "Sluicegate";
constexpr char kTerminate[] = "Terminate";
constexpr char kSeparator = '\x02';

std::string Ascii(const String& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text)
    out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

std::string QuoteStatusItem(const std::string& item) {
  bool quote = false;
  for (unsigned char c : item) {
    if (c <= 0x20 || c == '"' || c == 0x7F)
      quote = true;
  }
  if (!quote)
    return item;
  std::string out = "\"";
  for (char c : item) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
}

std::string StatusReplyText(const StatusSnapshot& s, const std::string& address, bool service) {
  const std::string items[] = {kMarker,
                               Ascii(s.computer),
                               std::to_string(s.cycle_counter),
                               std::to_string(s.jobs_processed),
                               std::to_string(s.docs_in_queue),
                               std::to_string(s.total_errors),
                               address,
                               service ? "SVC" : "WND",
                               Ascii(s.rule),
                               Ascii(s.file),
                               s.waiting_for_queue ? "Queue" : "",
                               "Queue"};
  std::string reply;
  for (size_t i = 0; i < std::size(items); ++i) {
    if (i != 0)
      reply += kSeparator;
    reply += QuoteStatusItem(items[i]);
  }
  return reply;
}

std::string LocalIpAddress() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0)
    return "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
    return "127.0.0.1";
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text[0] != 0 ? text : "127.0.0.1";
}

TSGStatusServer::TSGStatusServer(Options options) : options_(std::move(options)) {}

TSGStatusServer::~TSGStatusServer() {
  Deactivate();
}

uint16_t TSGStatusServer::ListenPort() const {
  return static_cast<uint16_t>(options_.base + (options_.service_mode ? 0 : 2));
}

uint16_t TSGStatusServer::ReplyPort() const {
  return static_cast<uint16_t>(ListenPort() + 1);
}

bool TSGStatusServer::Activate() {
  address_ = LocalIpAddress();
  if (!socket_.Bind("127.0.0.1", ListenPort())) {
    if (options_.error)
      options_.error(u"UDP Error:  Message - cannot bind 127.0.0.1 port " +
                     vcl::IntToStr(ListenPort()));
    return false;
  }
  active_ = true;
  return socket_.Listen([this](const std::string& bytes, const net::UdpSource& source) {
    HandleDatagram(bytes, source);
  });
}

void TSGStatusServer::Deactivate() {
  active_ = false;
  socket_.Close();
}

bool TSGStatusServer::HandleDatagram(const std::string& bytes, const net::UdpSource& source) {
  // The server is bound to 127.0.0.1; anything from another address is dropped unread.
  if (!net::IsLoopbackSource(source))
    return false;
  const bool marked = bytes.compare(0, 10, kMarker) == 0;
  if (!marked)
    return false;
  // Replies name rules and files, and a terminate request stops the processor: both only for
  // a socket of our own account or of the administrator.
  const int64_t me = static_cast<int64_t>(geteuid());
  const int64_t sender = net::LoopbackSenderUid(source);
  if (sender != me && sender != 0)
    return false;
  bool replied = false;
  if (options_.snapshot) {
    // The reply goes to a fixed port; whoever holds it must be trusted as well.
    const int64_t receiver = net::LoopbackUdpOwner(ReplyPort());
    if (receiver == me || receiver == 0) {
      std::string reply = StatusReplyText(options_.snapshot(), address_, options_.service_mode);
      if (active_)
        replied = socket_.SendTo("127.0.0.1", ReplyPort(), reply);
    }
  }
  if (sender == me && bytes.size() >= 20 && bytes.compare(11, 9, kTerminate) == 0 &&
      options_.terminate) {
    options_.terminate();
  }
  return replied;
}

}  // namespace sg
