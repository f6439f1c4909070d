// The processor's status link: a local datagram socket in this account's private link folder
// that answers the control panel's polls with the processor's counters and names, and takes
// its terminate request. The kernel names each sender's account; only this account and root
// are answered.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/LocalDatagram.h"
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
    // Names the socket: "status-<base>" (service) or "status-<base + 2>" (window mode).
    uint16_t base = 4444;
    bool service_mode = false;
    std::function<StatusSnapshot()> snapshot;
    std::function<void()> terminate;
    std::function<void(const String&)> error;
    // While the link cannot be opened, it is tried again this often.
    int retry_ms = 5000;
  };

  explicit TSGStatusServer(Options options);
  ~TSGStatusServer();
  TSGStatusServer(const TSGStatusServer&) = delete;
  TSGStatusServer& operator=(const TSGStatusServer&) = delete;

  // Opens the link and starts the listener. When it cannot (the folder is not private to this
  // account, another processor holds the socket), the reason is reported through `error`,
  // false is returned and the link is tried again every `retry_ms` until it opens.
  bool Activate();
  void Deactivate();
  bool Active() const { return active_; }
  uint16_t ListenPort() const;
  std::string ListenPath() const;

  // One datagram: from a socket of our own account or root only; a poll is answered to the
  // sender's socket, a terminate request with the marker from our own account is obeyed.
  // Returns whether a reply was sent.
  bool HandleDatagram(const std::string& bytes, const net::LocalSource& source);

 private:
  bool Open();
  void RetryLoop();

  Options options_;
  net::LocalDatagramSocket socket_;
  std::string address_;
  std::atomic<bool> active_{false};
  std::string last_failure_;
  std::mutex retry_lock_;
  std::condition_variable retry_wake_;
  bool stopping_ = false;
  std::thread retry_;
};

}  // namespace sg
