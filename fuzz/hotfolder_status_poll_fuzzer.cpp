// Any datagram from our own account through the status server's handler: polls, terminate
// requests and anything else must neither crash nor stop the server.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "hotfolder/processor/StatusServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sg::TSGStatusServer* server = [] {
    sg::TSGStatusServer::Options options;
    options.base = 0;  // never activated: only the handler runs
    options.snapshot = [] {
      sg::StatusSnapshot s;
      s.rule = u"New \"Rule\"";
      return s;
    };
    return new sg::TSGStatusServer(options);
  }();
  net::LocalSource source;
  source.uid = geteuid();
  server->HandleDatagram(std::string(reinterpret_cast<const char*>(data), size), source);
  std::string item(reinterpret_cast<const char*>(data), size);
  sg::QuoteStatusItem(item);
  return 0;
}
