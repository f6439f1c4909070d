// Any datagram from loopback through the status server's handler: polls, terminate requests
// and anything else must neither crash nor stop the server.
#include <arpa/inet.h>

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
  net::UdpSource source;
  source.address.sin_family = AF_INET;
  source.address.sin_port = htons(9);
  inet_pton(AF_INET, "127.0.0.1", &source.address.sin_addr);
  server->HandleDatagram(std::string(reinterpret_cast<const char*>(data), size), source);
  std::string item(reinterpret_cast<const char*>(data), size);
  sg::QuoteStatusItem(item);
  return 0;
}
