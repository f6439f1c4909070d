// Helper program for the RPC tests: serves the echo interface in its own process, or plays
// a client that the test kills or runs as another user.
//   serve <protseq> <endpoint> [world|admit=<uid>]  prints "ready", serves until stdin closes
//   contexts <endpoint> <n>                opens n context handles, prints "ready", waits
//   park <endpoint> [aside]                parks one call (aside: holding no call slot),
//                                          prints its status when it ends
//   abandon <endpoint>                     calls, abandons its calls when stdin closes, see Abandon
//   who <protseq> <address> <endpoint> [options]  prints the status of a WhoAmI call
//   flood <endpoint> <count> <trickle ms>  plays a hostile local user, see Flood
//   hold <endpoint> <count>                holds every connection it gets, see Hold
//   impostor <endpoint> <claimed uid>      listens under a name, see Impostor
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/Internal.h"
#include "platform/rpc/Wire.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Memory.h"
#include "tests/platform/rpc/EchoInterface.h"

namespace {

std::u16string Wide(const char* s) {
  return win::Utf8ToUtf16(s);
}

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

int Serve(int argc, char** argv) {
  if (argc < 4)
    return 2;
  std::u16string protseq = Wide(argv[2]), endpoint = Wide(argv[3]);
  const std::string access = argc > 4 ? argv[4] : "";
  void* sd = access == "world" ? rpc::kWorldAccess : nullptr;
  // "admit=<uid>": a descriptor that allows that account besides this one.
  PSECURITY_DESCRIPTOR admit = nullptr;
  if (access.rfind("admit=", 0) == 0) {
    const std::string sddl =
        "D:(A;;GA;;;" + win::SidStringForUid(std::stoul(access.substr(6))) + ")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl.c_str()).c_str(),
                                                              SDDL_REVISION_1, &admit, nullptr))
      return 1;
    sd = admit;
  }
  RPC_STATUS st = RpcServerUseProtseqEpW(protseq.data(), 16, endpoint.data(), sd);
  const std::string refusal = rpc::LastEndpointRefusal();
  if (admit)
    LocalFree(admit);
  if (st == RPC_S_OK)
    st = RpcServerRegisterIf(&echo::kServer, nullptr, nullptr);
  if (st == RPC_S_OK)
    st = RpcServerListen(1, 16, TRUE);
  if (st != RPC_S_OK) {
    std::printf("error %d %s\n", static_cast<int>(st), refusal.c_str());
    return 1;
  }
  Ready();
  char buf[64];
  while (read(0, buf, sizeof(buf)) > 0) {
  }
  rpc::ServerShutdown();
  return 0;
}

int Contexts(int argc, char** argv) {
  if (argc < 4)
    return 2;
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", Wide(argv[2]));
  int n = std::atoi(argv[3]);
  for (int i = 0; i < n; ++i) {
    rpc::ContextId id;
    if (echo::OpenContext(b, 100 + static_cast<uint32_t>(i), &id) != RPC_S_OK)
      return 1;
  }
  Ready();
  for (;;)
    pause();
}

int ParkOne(int argc, char** argv) {
  if (argc < 3)
    return 2;
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", Wide(argv[2]));
  uint32_t released = 0;
  const bool aside = argc > 3 && std::string(argv[3]) == "aside";
  DWORD st = echo::Park(b, &released, aside ? echo::kParkAside : echo::kPark);
  std::printf("%u %u\n", static_cast<unsigned>(st), released);
  return 0;
}

// Calls <endpoint> and, once its standard input closes, abandons this process's calls: prints
// the call's status and the milliseconds from the abandon to the call's end.
int Abandon(int argc, char** argv) {
  if (argc < 3)
    return 2;
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", Wide(argv[2]));
  DWORD status = RPC_S_OK;
  std::thread call([&] {
    echo::Ints in{1, 2, 3}, out;
    status = echo::EchoInts(b, in, &out);
  });
  Ready();
  char buf[64];
  while (read(0, buf, sizeof(buf)) > 0) {
  }
  const auto start = std::chrono::steady_clock::now();
  rpc::AbandonClientCalls();
  call.join();
  std::printf("%u %lld\n", static_cast<unsigned>(status),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  return 0;
}

int Who(int argc, char** argv) {
  if (argc < 5)
    return 2;
  RPC_STATUS st = RPC_S_OK;
  RPC_BINDING_HANDLE b =
      echo::Bind(Wide(argv[2]), Wide(argv[3]), Wide(argv[4]), argc > 5 ? Wide(argv[5]) : u"", &st);
  if (st == RPC_S_OK) {
    echo::Who who;
    st = static_cast<RPC_STATUS>(echo::WhoAmI(b, &who));
    RpcBindingFree(&b);
  }
  std::printf("%d\n", static_cast<int>(st));
  return 0;
}

// Asks who it is after changing its own session in memory: prints the status and the session
// the server saw (the one this process started with).
int WhoSession(int argc, char** argv) {
  if (argc < 5)
    return 2;
  setenv("TSL_SESSION_ID", "77", 1);
  RPC_STATUS st = RPC_S_OK;
  RPC_BINDING_HANDLE b = echo::Bind(Wide(argv[2]), Wide(argv[3]), Wide(argv[4]), u"", &st);
  echo::Who who;
  if (st == RPC_S_OK) {
    st = static_cast<RPC_STATUS>(echo::WhoAmI(b, &who));
    RpcBindingFree(&b);
  }
  std::printf("%d %u\n", static_cast<int>(st), who.session);
  return 0;
}

// Asks the server to open a file as this caller and prints what it saw.
int OpenAs(int argc, char** argv) {
  if (argc < 6)
    return 2;
  RPC_STATUS st = RPC_S_OK;
  RPC_BINDING_HANDLE b = echo::Bind(Wide(argv[2]), Wide(argv[3]), Wide(argv[4]), u"", &st);
  echo::OpenedAs seen;
  if (st == RPC_S_OK) {
    st = static_cast<RPC_STATUS>(echo::OpenAsCaller(b, argv[5], &seen));
    RpcBindingFree(&b);
  }
  std::printf("%d %u %u %u %u %u\n", static_cast<int>(st), seen.as_caller, seen.set_aside,
              seen.after_revert, seen.fsuid_impersonating, seen.fsuid_after);
  return 0;
}

// A connection to the ncalrpc endpoint that has introduced itself; -1 when the server refused
// or closed it.
int HelloConnection(const std::string& path) {
  int sock = rpc::internal::ConnectPath(path);
  if (sock < 0)
    return -1;
  // One association per process: the server keeps an association to the process that began it.
  rpc::wire::Hello hello;
  const pid_t pid = getpid();
  std::memcpy(hello.association.data(), &pid, sizeof pid);
  rpc::Writer w;
  rpc::wire::EncodeHello(hello, &w);
  rpc::wire::Frame ack;
  rpc::wire::ReadLimits limits;
  limits.first_byte_ms = limits.frame_ms = 5000;
  bool welcomed = rpc::wire::SendFrame(sock, rpc::wire::Kind::kHello, 0, w) == RPC_S_OK &&
                  rpc::wire::ReadFrame(sock, &ack, limits) == RPC_S_OK &&
                  ack.kind() == rpc::wire::Kind::kHelloAck;
  if (welcomed) {
    rpc::Reader r = ack.MakeReader();
    rpc::wire::HelloAck decoded;
    welcomed = rpc::wire::DecodeHelloAck(&r, &decoded) && decoded.status == 0;
  }
  if (!welcomed) {
    close(sock);
    return -1;
  }
  return sock;
}

// True when the server has closed `sock` (end of stream or an error).
bool Dropped(int sock) {
  pollfd p{sock, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0)
    return false;
  char byte;
  return (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) || recv(sock, &byte, 1, MSG_DONTWAIT) <= 0;
}

int64_t MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A hostile local user: opens <count> connections and prints "accepted <n>"; on each that
// was taken, announces a 1 MiB request and trickles one byte every <trickle ms>, printing
// "trickling", then "dropped <n> <ms>" once the server has closed them all (or after 20 s).
// Then it opens one more, says nothing, and prints "idle-dropped <ms>" when the server
// closes it ("idle-kept" after 20 s).
int Flood(int argc, char** argv) {
  if (argc < 5)
    return 2;
  std::string folder, file;
  if (rpc::internal::RunFolder(win::MachineRoot(), rpc::internal::Protseq::kLrpc, false, &folder) !=
          RPC_S_OK ||
      rpc::internal::EndpointFileName(rpc::internal::Protseq::kLrpc, Wide(argv[2]), &file) !=
          RPC_S_OK)
    return 1;
  const std::string path = folder + "/" + file;
  const int count = std::atoi(argv[3]);
  const int trickle_ms = std::atoi(argv[4]);
  std::vector<int> taken;
  for (int i = 0; i < count; ++i) {
    int sock = HelloConnection(path);
    if (sock >= 0)
      taken.push_back(sock);
  }
  std::printf("accepted %zu\n", taken.size());
  std::fflush(stdout);
  uint8_t head[sizeof(rpc::wire::FrameHeader)];
  rpc::wire::EncodeHeader({rpc::wire::kMagic, rpc::wire::kVersion,
                           static_cast<uint8_t>(rpc::wire::Kind::kRequest), 0, 1, 1u << 20},
                          head);
  for (int sock : taken)
    (void)!send(sock, head, sizeof head, MSG_NOSIGNAL);
  std::printf("trickling\n");
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  size_t dropped = 0;
  std::vector<bool> gone(taken.size(), false);
  while (dropped < taken.size() && MsSince(start) < 20000) {
    for (size_t i = 0; i < taken.size(); ++i) {
      if (gone[i])
        continue;
      const char byte = 0;
      if (Dropped(taken[i]) || send(taken[i], &byte, 1, MSG_NOSIGNAL) != 1) {
        gone[i] = true;
        ++dropped;
      }
    }
    poll(nullptr, 0, trickle_ms);  // the trickle's pace
  }
  std::printf("dropped %zu %lld\n", dropped, static_cast<long long>(MsSince(start)));
  std::fflush(stdout);
  for (int sock : taken)
    close(sock);

  const int idle = HelloConnection(path);
  const auto idle_start = std::chrono::steady_clock::now();
  pollfd p{idle, POLLIN | POLLRDHUP, 0};
  if (idle >= 0 && poll(&p, 1, 20000) > 0)
    std::printf("idle-dropped %lld\n", static_cast<long long>(MsSince(idle_start)));
  else
    std::printf("idle-kept\n");
  std::fflush(stdout);
  return 0;
}

// Another user who takes every connection it can: opens <count> connections that introduce
// themselves, prints "held <n>" with the number the server kept, and holds them, silent,
// until its standard input closes.
int Hold(int argc, char** argv) {
  if (argc < 4)
    return 2;
  std::string folder, file;
  if (rpc::internal::RunFolder(win::MachineRoot(), rpc::internal::Protseq::kLrpc, false, &folder) !=
          RPC_S_OK ||
      rpc::internal::EndpointFileName(rpc::internal::Protseq::kLrpc, Wide(argv[2]), &file) !=
          RPC_S_OK)
    return 1;
  std::vector<int> held;
  const std::string path = folder + '/' + file;
  for (int i = 0, count = std::atoi(argv[3]); i < count; ++i) {
    const int sock = HelloConnection(path);
    if (sock >= 0)
      held.push_back(sock);
  }
  std::printf("held %zu\n", held.size());
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof(buf)) > 0) {
  }
  return 0;
}

// A listener of another account under an ncalrpc endpoint's name (made world-writable), that
// answers every hello as if it ran as <claimed uid>. Prints "ready", serves until its standard
// input closes, then prints "hellos <n>": how many clients introduced themselves to it.
int Impostor(int argc, char** argv) {
  if (argc < 4)
    return 2;
  std::string folder, file;
  if (rpc::internal::RunFolder(win::MachineRoot(), rpc::internal::Protseq::kLrpc, false, &folder) !=
          RPC_S_OK ||
      rpc::internal::EndpointFileName(rpc::internal::Protseq::kLrpc, Wide(argv[2]), &file) !=
          RPC_S_OK)
    return 1;
  const uint32_t claimed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fchmod(listener, 0666);
  if (rpc::internal::BindPath(listener, folder + "/" + file) != 0 || listen(listener, 16) != 0)
    return 1;
  Ready();
  int hellos = 0;
  for (;;) {
    pollfd p[2] = {{0, POLLIN, 0}, {listener, POLLIN, 0}};
    if (poll(p, 2, -1) <= 0)
      continue;
    if (p[0].revents) {
      char buf[64];
      if (read(0, buf, sizeof(buf)) <= 0)
        break;
    }
    if (!(p[1].revents & POLLIN))
      continue;
    const int sock = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0)
      continue;
    rpc::wire::Frame frame;
    rpc::wire::ReadLimits limits;
    limits.first_byte_ms = limits.frame_ms = 2000;
    if (rpc::wire::ReadFrame(sock, &frame, limits) == RPC_S_OK &&
        frame.kind() == rpc::wire::Kind::kHello) {
      ++hellos;
      rpc::Writer w;
      rpc::wire::EncodeHelloAck({RPC_S_OK, claimed, static_cast<uint32_t>(getpid())}, &w);
      rpc::wire::SendFrame(sock, rpc::wire::Kind::kHelloAck, 0, w);
      // Whatever the client asks next, it is told nothing.
      rpc::wire::ReadFrame(sock, &frame, limits);
    }
    close(sock);
  }
  std::printf("hellos %d\n", hellos);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  std::string mode = argv[1];
  if (mode == "serve")
    return Serve(argc, argv);
  if (mode == "contexts")
    return Contexts(argc, argv);
  if (mode == "park")
    return ParkOne(argc, argv);
  if (mode == "abandon")
    return Abandon(argc, argv);
  if (mode == "who")
    return Who(argc, argv);
  if (mode == "who-session")
    return WhoSession(argc, argv);
  if (mode == "open-as")
    return OpenAs(argc, argv);
  if (mode == "flood")
    return Flood(argc, argv);
  if (mode == "hold")
    return Hold(argc, argv);
  if (mode == "impostor")
    return Impostor(argc, argv);
  return 2;
}
