// The processor's status link: a UDP server on loopback that answers the control panel's polls
// with the processor's counters and names, and takes its terminate request.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/Udp.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

// What a reply reports, taken under the processor's lock.
struct StatusSnapshot {
  String computer;
  int cycle_counter = -1;
  int jobs_processed = 0;
  int docs_in_queue = 0;
  int total_errors = 0;
  String rule, file;
  bool waiting_for_queue = false;
};

// The 12 items of a reply, each quoted where needed, joined by U+0002, as ASCII ("?" for any
// other character).
std::string StatusReplyText(const StatusSnapshot& snapshot,
                            const std::string& address,
                            bool service_mode);
// The item quoting of a reply: blanks, control characters, quotes and U+0002 make the item
// quoted, with inner quotes doubled.
std::string QuoteStatusItem(const std::string& item);
// The address the network stack reports first for this computer's name ("127.0.0.1" when
// none).
std::string LocalIpAddress();

class TSGStatusServer {
 public:
  struct Options {
    // Ports: listen on base + 0 (service) or base + 2 (window mode), reply to the next one.
    uint16_t base = 4444;
    bool service_mode = false;
    std::function<StatusSnapshot()> snapshot;
    std::function<void()> terminate;
    std::function<void(const String&)> error;
  };

  explicit TSGStatusServer(Options options);
  ~TSGStatusServer();
  TSGStatusServer(const TSGStatusServer&) = delete;
  TSGStatusServer& operator=(const TSGStatusServer&) = delete;

  // Binds 127.0.0.1 and starts the listener; false when the port cannot be bound.
  bool Activate();
  void Deactivate();
  uint16_t ListenPort() const;
  uint16_t ReplyPort() const;

  // One datagram from a source: from 127.0.0.1 only, from a socket of our own uid or root; a
  // poll is answered when the reply port is held by our uid or root, a terminate request with
  // the marker from a socket of our own uid is obeyed. Returns whether a reply was sent.
  bool HandleDatagram(const std::string& bytes, const net::UdpSource& source);

 private:
  Options options_;
  net::UdpSocket socket_;
  std::string address_;
  std::atomic<bool> active_{false};
};

}  // namespace sg
