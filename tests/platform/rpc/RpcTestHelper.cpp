// Helper program for the RPC tests: serves the echo interface in its own process, or plays
// a client that the test kills or runs as another user.
//   serve <protseq> <endpoint> [world]     prints "ready", serves until stdin closes
//   contexts <endpoint> <n>                opens n context handles, prints "ready", waits
//   park <endpoint>                        parks one call, prints its status when it ends
//   who <protseq> <address> <endpoint> [options]  prints the status of a WhoAmI call
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win/CodePage.h"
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
  void* sd = argc > 4 && std::string(argv[4]) == "world" ? rpc::kWorldAccess : nullptr;
  RPC_STATUS st = RpcServerUseProtseqEpW(protseq.data(), 16, endpoint.data(), sd);
  if (st == RPC_S_OK)
    st = RpcServerRegisterIf(&echo::kServer, nullptr, nullptr);
  if (st == RPC_S_OK)
    st = RpcServerListen(1, 16, TRUE);
  if (st != RPC_S_OK) {
    std::printf("error %d\n", static_cast<int>(st));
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
  DWORD st = echo::Park(b, &released);
  std::printf("%u %u\n", static_cast<unsigned>(st), released);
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
  if (mode == "who")
    return Who(argc, argv);
  if (mode == "who-session")
    return WhoSession(argc, argv);
  if (mode == "open-as")
    return OpenAs(argc, argv);
  return 2;
}
