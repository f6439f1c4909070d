#include "hotfolder/processor/StatusServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

#include "hotfolder/shared/StatusLinkPaths.h"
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

std::string TSGStatusServer::ListenPath() const {
  return StatusLinkPath(geteuid(), ListenPort());
}

bool TSGStatusServer::Activate() {
  address_ = LocalIpAddress();
  if (Open())
    return true;
  // A processor without its link cannot be watched or stopped by the control panel; it keeps
  // trying rather than run on deaf.
  std::lock_guard<std::mutex> guard(retry_lock_);
  stopping_ = false;
  if (!retry_.joinable())
    retry_ = std::thread([this] { RetryLoop(); });
  return false;
}

bool TSGStatusServer::Open() {
  std::string reason;
  const std::string path = ListenPath();
  if (EnsureStatusLinkFolder(&reason)) {
    if (socket_.Bind(path) &&
        socket_.Listen([this](const std::string& bytes, const net::LocalSource& source) {
          HandleDatagram(bytes, source);
        })) {
      active_ = true;
      last_failure_.clear();
      return true;
    }
    reason = path + ": " + std::strerror(errno);
    socket_.Close();
  }
  // Each new reason is logged once, not on every retry.
  if (reason != last_failure_ && options_.error)
    options_.error(u"UDP Error:  Message - cannot open the status link " +
                   win::Utf8ToUtf16(reason) + u"; trying again");
  last_failure_ = reason;
  return false;
}

void TSGStatusServer::RetryLoop() {
  std::unique_lock<std::mutex> lock(retry_lock_);
  while (!stopping_) {
    retry_wake_.wait_for(lock, std::chrono::milliseconds(options_.retry_ms),
                         [this] { return stopping_; });
    if (stopping_ || Open())
      return;
  }
}

void TSGStatusServer::Deactivate() {
  {
    std::lock_guard<std::mutex> guard(retry_lock_);
    stopping_ = true;
  }
  retry_wake_.notify_all();
  if (retry_.joinable())
    retry_.join();
  active_ = false;
  socket_.Close();
}

bool TSGStatusServer::HandleDatagram(const std::string& bytes, const net::LocalSource& source) {
  // Replies name rules and files, and a terminate request stops the processor: both only for
  // a socket of our own account or of the administrator, as the kernel names the sender.
  const uid_t me = geteuid();
  if (source.uid != me && source.uid != 0)
    return false;
  if (bytes.compare(0, 10, kMarker) != 0)
    return false;
  bool replied = false;
  if (options_.snapshot) {
    // The reply goes back to the socket the poll came from, which its trusted owner bound.
    std::string reply = StatusReplyText(options_.snapshot(), address_, options_.service_mode);
    if (active_ && !source.path.empty())
      replied = socket_.SendTo(source.path, reply);
  }
  if (source.uid == me && bytes.size() >= 20 && bytes.compare(11, 9, kTerminate) == 0 &&
      options_.terminate) {
    options_.terminate();
  }
  return replied;
}

}  // namespace sg
