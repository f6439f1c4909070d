// The RPC runtime end to end: a helper process serves the echo interface (or plays a client
// that is killed or runs as another user), and in-process servers check what the server side
// observes.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/Mapping.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Internal.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"
#include "platform/rpc/Wire.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Memory.h"
#include "tests/platform/rpc/EchoInterface.h"
#include "tests/support/Testing.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using tsl::testing::ScopedEnv;
using tsl::testing::ScopedMachineRoot;
using tsl::testing::TempDir;
using tsl::testing::WaitUntil;

std::string HelperPath() {
  return tsl::testing::TestHelperFile("tsl_rpc_test_helper");
}

// A helper process with its standard input and output on pipes; `program` is the helper's
// path (a reachable copy for another user).
class Child {
 public:
  Child(const std::vector<std::string>& args,
        std::optional<uid_t> uid = std::nullopt,
        const std::string& program = HelperPath()) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (auto& a : argv)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0))
        _exit(126);
      execve(cargv[0], cargv.data(), environ);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0)
      close(out_);
  }
  // The next line of output, or "" after 10 s or at end of output.
  std::string ReadLine() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 100};
      if (poll(&p, 1, 100) <= 0)
        continue;
      if (read(out_, &c, 1) != 1)
        break;
      if (c == '\n')
        return line;
      line += c;
    }
    return line;
  }
  void CloseInput() {
    if (in_ >= 0)
      close(in_);
    in_ = -1;
  }
  void Kill() { kill(pid_, SIGKILL); }
  void Signal(int signal) { kill(pid_, signal); }
  // Stops the helper and returns once every one of its threads is seen stopped in /proc: a
  // stop signal takes effect on each thread when the scheduler next runs it, and until then
  // the helper may still answer.
  bool Stop() {
    kill(pid_, SIGSTOP);
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    return WaitUntil(
        [&] {
          std::error_code error;
          for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            const std::string stat = tsl::testing::ReadFile(task.path().string() + "/stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
              return false;
          }
          return !error;
        },
        30s);
  }
  int Wait() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
      pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

RPC_STATUS Serve(const std::u16string& protseq,
                 const std::u16string& endpoint,
                 void* sd = nullptr,
                 RPC_IF_HANDLE spec = &echo::kServer) {
  std::u16string p = protseq, e = endpoint;
  RPC_STATUS st = RpcServerUseProtseqEpW(p.data(), 16, e.data(), sd);
  if (st == RPC_S_OK)
    st = RpcServerRegisterIf(spec, nullptr, nullptr);
  if (st == RPC_S_OK && RpcMgmtIsServerListening(nullptr) != RPC_S_OK)
    st = RpcServerListen(1, 16, TRUE);
  return st;
}

// ---- against a helper server process ----

class RpcHelperServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Child>(std::vector<std::string>{"serve", "ncalrpc", "echo"});
    ASSERT_EQ(server_->ReadLine(), "ready");
    binding_ = echo::Bind(u"ncalrpc", u"", u"echo");
    ASSERT_NE(binding_, nullptr);
  }
  void TearDown() override {
    RpcBindingFree(&binding_);
    server_.reset();
  }
  int Invocations() {
    int n = -1;
    EXPECT_EQ(echo::Count(binding_, &n), RPC_S_OK);
    return n;
  }

  ScopedMachineRoot root_;
  std::unique_ptr<Child> server_;
  RPC_BINDING_HANDLE binding_ = nullptr;
};

// A stopped server fails a call with a timeout within its bound, on a connection already made
// and on a new one, and the binding is not asked again once it left a call unanswered.
TEST_F(RpcHelperServer, CallTimeoutFailsCallsToAStoppedServer) {
  ASSERT_EQ(RpcBindingSetOption(binding_, RPC_C_OPT_CALL_TIMEOUT, 500), RPC_S_OK);
  echo::Ints in{1, 2, 3, 4, 5}, out;
  ASSERT_EQ(echo::EchoInts(binding_, in, &out), RPC_S_OK);
  RPC_BINDING_HANDLE fresh = echo::Bind(u"ncalrpc", u"", u"echo");
  ASSERT_EQ(RpcBindingSetOption(fresh, RPC_C_OPT_CALL_TIMEOUT, 500), RPC_S_OK);
  ASSERT_TRUE(server_->Stop());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(echo::EchoInts(binding_, in, &out), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(rpc::ServerUnanswered(binding_));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(RpcMgmtIsServerListening(fresh), RPC_S_NOT_LISTENING);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(rpc::ServerUnanswered(fresh));
  server_->Signal(SIGCONT);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(echo::EchoInts(binding_, in, &out), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  RpcBindingFree(&fresh);
}

TEST_F(RpcHelperServer, EchoesEveryMarshalledType) {
  echo::Ints ints{0xFF, 0xFFFF, 0xFFFFFFFF, UINT64_MAX, INT64_MIN}, ints_back;
  EXPECT_EQ(echo::EchoInts(binding_, ints, &ints_back), RPC_S_OK);
  EXPECT_EQ(ints_back, ints);

  struct StringCase {
    const char16_t* unique;
    std::u16string ref;
  };
  for (const StringCase& c : {StringCase{nullptr, u""}, StringCase{u"", u"x"},
                              StringCase{u"caf\u00e9 \U0001F600", u"\\pipe\\name"}}) {
    std::optional<std::u16string> unique_back;
    std::u16string ref_back;
    ASSERT_EQ(echo::EchoStrings(binding_, c.unique, c.ref, &unique_back, &ref_back), RPC_S_OK);
    EXPECT_EQ(unique_back.has_value(), c.unique != nullptr);
    if (c.unique) {
      EXPECT_EQ(*unique_back, c.unique);
    }
    EXPECT_EQ(ref_back, c.ref);
  }

  for (size_t size : {size_t{0}, size_t{1}, size_t{2} << 20}) {
    std::vector<uint8_t> block(size), back;
    for (size_t i = 0; i < size; ++i)
      block[i] = static_cast<uint8_t>(i * 31 + 7);
    ASSERT_EQ(echo::EchoBlock(binding_, block, &back), RPC_S_OK) << size;
    EXPECT_EQ(back, block);
  }

  std::vector<echo::Item> items = {{1, std::nullopt, std::nullopt},
                                   {2, u"", 0u},
                                   {3, u"three", std::nullopt},
                                   {0xFFFFFFFF, std::nullopt, 42u}};
  std::vector<echo::Item> items_back;
  EXPECT_EQ(echo::EchoStructs(binding_, items, &items_back), RPC_S_OK);
  EXPECT_EQ(items_back, items);
  EXPECT_EQ(echo::EchoStructs(binding_, {}, &items_back), RPC_S_OK);
  EXPECT_TRUE(items_back.empty());

  // Out buffers: at the maximum, below it, and a request for more that the server cuts.
  struct OutCase {
    uint32_t max, want, expected;
  };
  for (const OutCase& c :
       {OutCase{100, 100, 100}, OutCase{100, 40, 40}, OutCase{100, 500, 100}, OutCase{0, 10, 0}}) {
    std::vector<uint8_t> out;
    ASSERT_EQ(echo::FillOut(binding_, echo::kFillOut, c.max, c.want, &out), RPC_S_OK);
    EXPECT_EQ(out.size(), c.expected);
  }
  // A server that writes past the caller's maximum is caught by the client.
  std::vector<uint8_t> out;
  EXPECT_EQ(echo::FillOut(binding_, echo::kFillOutIgnoringMax, 10, 11, &out), RPC_X_BAD_STUB_DATA);
}

TEST_F(RpcHelperServer, MalformedArgumentsNeverReachTheRoutine) {
  struct Case {
    const char* name;
    uint32_t opnum;
    std::function<void(rpc::Writer&)> write;
  };
  const Case cases[] = {
      {"truncated integers", echo::kEchoInts, [](rpc::Writer& w) { w.U8(1); }},
      {"trailing byte", echo::kEchoInts,
       [](rpc::Writer& w) {
         w.Put(std::string(23, '\0').data(), 23);
         w.U8(0);
       }},
      {"string count past end", echo::kEchoStrings,
       [](rpc::Writer& w) {
         w.U8(1);
         w.U32(1000);
       }},
      {"null ref string", echo::kEchoStrings,
       [](rpc::Writer& w) {
         w.NullString();
         w.NullString();
       }},
      {"block length past end", echo::kEchoBlock,
       [](rpc::Writer& w) {
         w.U32(64);
         w.U32(0);
       }},
      {"struct count past end", echo::kEchoStructs, [](rpc::Writer& w) { w.Count(0x10000000); }},
      {"embedded pointer flag 7", echo::kEchoStructs,
       [](rpc::Writer& w) {
         w.Count(1);
         w.U32(1);
         w.U8(7);
         w.U8(0);
       }},
      {"maximum above the frame limit", echo::kFillOut,
       [](rpc::Writer& w) {
         w.OutMax(rpc::MaxFrameSize() + 1);
         w.U32(1);
       }},
      {"context handle cut short", echo::kUseContext, [](rpc::Writer& w) { w.U64(1); }},
      {"handle index never sent", echo::kPassHandle,
       [](rpc::Writer& w) {
         w.U32(0);
         w.U32(0);
         w.U32(16);
       }},
  };
  const int before = Invocations();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rpc::Writer w;
    c.write(w);
    rpc::Reply reply;
    EXPECT_EQ(echo::Raw(binding_, c.opnum, w, &reply), RPC_X_BAD_STUB_DATA);
  }
  EXPECT_EQ(Invocations(), before);
}

TEST_F(RpcHelperServer, RefusesBadFramesAndKeepsServing) {
  std::string path = root_.path() + "/run/rpc/lrpc/echo";
  auto raw_exchange = [&](rpc::wire::FrameHeader header) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    uint8_t bytes[sizeof(rpc::wire::FrameHeader)];
    rpc::wire::EncodeHeader(header, bytes);
    EXPECT_EQ(send(fd, bytes, sizeof(bytes), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(bytes)));
    // The server hangs up rather than reading on.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    close(fd);
    return n;
  };
  using rpc::wire::kMagic;
  using rpc::wire::kVersion;
  EXPECT_EQ(raw_exchange({kMagic, kVersion, 1, 0, 0, rpc::MaxFrameSize() + 1}), 0);
  EXPECT_EQ(raw_exchange({0xDEADBEEF, kVersion, 1, 0, 0, 0}), 0);
  EXPECT_EQ(raw_exchange({kMagic, kVersion, 3, 0, 0, 0}), 0);  // a request before the hello
  echo::Ints in{1, 2, 3, 4, 5}, out;
  EXPECT_EQ(echo::EchoInts(binding_, in, &out), RPC_S_OK);
}

TEST_F(RpcHelperServer, UnknownInterfaceAndProcedureNumbers) {
  RPC_CLIENT_INTERFACE other = echo::kClient;
  other.InterfaceId.Data1 ^= 1;
  rpc::Writer w;
  rpc::Reply reply;
  EXPECT_EQ(rpc::Call(binding_, &other, 0, w, &reply), RPC_S_UNKNOWN_IF);
  other = echo::kClient;
  other.MajorVersion = 2;
  EXPECT_EQ(rpc::Call(binding_, &other, 0, w, &reply), RPC_S_UNKNOWN_IF);
  EXPECT_EQ(rpc::Call(binding_, &echo::kClient, echo::kOpCount, w, &reply),
            RPC_S_PROCNUM_OUT_OF_RANGE);
  EXPECT_EQ(rpc::Call(binding_, &echo::kClient, 0xFFFFFFFF, w, &reply), RPC_S_PROCNUM_OUT_OF_RANGE);
}

TEST_F(RpcHelperServer, ServerSeesTheKernelsIdentityOfTheCaller) {
  echo::Who who;
  ASSERT_EQ(echo::WhoAmI(binding_, &who), RPC_S_OK);
  EXPECT_EQ(who.uid, getuid());
  EXPECT_EQ(who.gid, getgid());
  EXPECT_EQ(who.pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(who.attr_pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(who.local_client_pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(who.impersonated_uid, getuid());
  EXPECT_TRUE(who.reverted);
  EXPECT_EQ(who.computer, rpc::LocalComputerName());
  EXPECT_EQ(who.attr_computer, rpc::LocalComputerName());
  EXPECT_FALSE(who.remote);
  EXPECT_FALSE(who.attr_remote);
  EXPECT_EQ(who.protseq, RPC_PROTSEQ_LRPC);

  rpc::ServerInfo info;
  ASSERT_EQ(rpc::InqServerInfo(binding_, &info), RPC_S_OK);
  EXPECT_EQ(info.uid, geteuid());
}

TEST_F(RpcHelperServer, ServerUidOptionRefusesAnotherUid) {
  const std::u16string me = win::Utf8ToUtf16(std::to_string(geteuid()));
  const std::u16string other = win::Utf8ToUtf16(std::to_string(geteuid() + 1));
  RPC_BINDING_HANDLE ok = echo::Bind(u"ncalrpc", u"", u"echo", u"ServerUid=" + me);
  RPC_BINDING_HANDLE bad = echo::Bind(u"ncalrpc", u"", u"echo", u"ServerUid=" + other);
  echo::Who who;
  EXPECT_EQ(echo::WhoAmI(ok, &who), RPC_S_OK);
  EXPECT_EQ(echo::WhoAmI(bad, &who), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RpcMgmtIsServerListening(bad), RPC_S_NOT_LISTENING);
  RpcBindingFree(&bad);

  RPC_BINDING_HANDLE set = echo::Bind(u"ncalrpc", u"", u"echo");
  ASSERT_EQ(RpcBindingSetOption(set, RPC_C_OPT_SERVER_UID, geteuid() + 1), RPC_S_OK);
  EXPECT_EQ(echo::WhoAmI(set, &who), ERROR_ACCESS_DENIED);
  RpcBindingFree(&set);
  RpcBindingFree(&ok);

  RPC_STATUS st;
  EXPECT_EQ(echo::Bind(u"ncalrpc", u"", u"echo", u"ServerUid=x", &st), nullptr);
  EXPECT_EQ(st, RPC_S_INVALID_NETWORK_OPTIONS);
}

TEST_F(RpcHelperServer, SealedMemfdArrivesAsReadOnlyHandle) {
  int fd = memfd_create("band", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(fd, 0);
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 13);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
  HANDLE h = rpc::ImportFd(fd, win::ObjectType::kMapping);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(win::MappingSize(h), data.size());  // a kernel section of this process
  std::vector<uint8_t> contents;
  bool write_map_failed = false;
  ASSERT_EQ(echo::PassHandle(binding_, h, &contents, &write_map_failed), RPC_S_OK);
  EXPECT_EQ(std::string(contents.begin(), contents.end()), data);
  EXPECT_TRUE(write_map_failed);
  EXPECT_TRUE(CloseHandle(h));

  // A memfd that its sender could still shrink is refused as a section; other descriptors
  // stay generic objects.
  int loose = memfd_create("loose", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  ASSERT_GE(loose, 0);
  EXPECT_EQ(rpc::ImportFd(loose, win::ObjectType::kMapping), nullptr);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  close(pipe_fds[1]);
  HANDLE generic = rpc::ImportFd(pipe_fds[0], win::ObjectType::kFile);
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(win::LookupHandle(generic)->Type(), win::ObjectType::kOther);
  EXPECT_TRUE(CloseHandle(generic));
}

TEST_F(RpcHelperServer, ListeningSocketsAndModes) {
  std::string path = root_.path() + "/run/rpc/lrpc/echo";
  auto ss = tsl::testing::RunProgram({tsl::testing::OracleTool("ss"), "-xl"});
  ASSERT_EQ(ss.exit_code, 0) << ss.err;
  EXPECT_NE(ss.out.find(path), std::string::npos) << ss.out;
  auto mode = tsl::testing::RunProgram({tsl::testing::OracleTool("stat"), "-c", "%a %F", path});
  EXPECT_EQ(mode.out, "600 socket\n");
  auto folder = tsl::testing::RunProgram(
      {tsl::testing::OracleTool("stat"), "-c", "%a", root_.path() + "/run/rpc/lrpc"});
  EXPECT_EQ(folder.out, "1777\n");  // sticky, like /tmp

  EXPECT_EQ(RpcMgmtIsServerListening(binding_), RPC_S_OK);
  // A second server cannot take the live endpoint.
  std::u16string protseq = u"ncalrpc", endpoint = u"echo";
  EXPECT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, endpoint.data(), nullptr),
            RPC_S_DUPLICATE_ENDPOINT);
  server_->CloseInput();  // the helper shuts its server down and exits
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_EQ(RpcMgmtIsServerListening(binding_), RPC_S_NOT_LISTENING);
  echo::Ints in, out;
  EXPECT_EQ(echo::EchoInts(binding_, in, &out), RPC_S_SERVER_UNAVAILABLE);
}

TEST_F(RpcHelperServer, ProcedureThatEndsTheServerFailsTheCall) {
  EXPECT_EQ(echo::Exit(binding_), RPC_S_CALL_FAILED);
  EXPECT_EQ(server_->Wait(), 0);
}

// ---- in-process servers ----

class RpcInProcess : public ::testing::Test {
 protected:
  void SetUp() override { echo::ResetServerState(); }
  void TearDown() override {
    echo::g_park_release = true;
    rpc::ServerShutdown();
  }
  ScopedMachineRoot root_;
};

TEST_F(RpcInProcess, CallbacksRunOnTheCallingThreadAndMayCallAgain) {
  ASSERT_EQ(Serve(u"ncalrpc", u"cb"), RPC_S_OK);
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"cb");
  echo::g_nested_binding = b;
  uint64_t sum = 0;
  ASSERT_EQ(echo::Callbacks(b, 15, &sum), RPC_S_OK);
  uint64_t squares = 0;
  for (uint64_t i = 1; i <= 15; ++i)
    squares += i * i;
  EXPECT_EQ(sum, squares + 1000);  // the nested call inside callback 16 completed
  ASSERT_EQ(echo::g_callback_threads.size(), 16u);
  for (std::thread::id id : echo::g_callback_threads)
    EXPECT_EQ(id, std::this_thread::get_id());
  RpcBindingFree(&b);
  // Outside a call there is nothing to call back.
  rpc::Writer w;
  EXPECT_EQ(rpc::ServerCallback(0, w, nullptr), RPC_S_NO_CALL_ACTIVE);
}

TEST_F(RpcInProcess, RundownRunsOnceWhenTheClientIsKilled) {
  ASSERT_EQ(Serve(u"ncalrpc", u"ctx"), RPC_S_OK);
  Child client({"contexts", "ctx", "3"});
  ASSERT_EQ(client.ReadLine(), "ready");
  EXPECT_TRUE(echo::RundownTags().empty());
  client.Kill();
  EXPECT_TRUE(WaitUntil([] { return echo::RundownTags().size() >= 3; }, 1s));
  // Part of what is tested: a while after the three, no rundown runs a second time.
  std::this_thread::sleep_for(50ms);
  std::vector<uint32_t> tags = echo::RundownTags();
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, std::vector<uint32_t>({100, 101, 102}));
}

TEST_F(RpcInProcess, ContextHandlesBelongToTheirAssociation) {
  ASSERT_EQ(Serve(u"ncalrpc", u"ctx"), RPC_S_OK);
  RPC_BINDING_HANDLE a = echo::Bind(u"ncalrpc", u"", u"ctx");
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"ctx");
  rpc::ContextId kept, closed;
  ASSERT_EQ(echo::OpenContext(a, 7, &kept), RPC_S_OK);
  ASSERT_EQ(echo::OpenContext(a, 8, &closed), RPC_S_OK);
  EXPECT_FALSE(kept.IsNull());
  EXPECT_NE(kept, closed);
  uint32_t tag = 0;
  EXPECT_EQ(echo::UseContext(a, kept, &tag), RPC_S_OK);
  EXPECT_EQ(tag, 7u);
  EXPECT_EQ(echo::UseContext(b, kept, &tag), RPC_X_SS_CONTEXT_MISMATCH);
  EXPECT_EQ(echo::UseContext(a, rpc::ContextId{}, &tag), RPC_X_SS_CONTEXT_MISMATCH);
  EXPECT_EQ(echo::CloseContext(a, closed), RPC_S_OK);
  EXPECT_EQ(echo::UseContext(a, closed, &tag), RPC_X_SS_CONTEXT_MISMATCH);

  // A client context keeps the association after the binding is freed.
  rpc::ClientContext* context = rpc::NewClientContext(a, kept);
  RpcBindingFree(&a);
  EXPECT_EQ(echo::UseContext(rpc::ContextBinding(context), kept, &tag), RPC_S_OK);
  EXPECT_TRUE(echo::RundownTags().empty());
  // Freeing the last holder closes the association: only the live context runs down.
  rpc::FreeClientContext(context);
  EXPECT_TRUE(WaitUntil([] { return !echo::RundownTags().empty(); }, 1s));
  EXPECT_EQ(echo::RundownTags(), std::vector<uint32_t>({7}));
  RpcBindingFree(&b);
}

TEST_F(RpcInProcess, CallsOverTheLimitWaitTheirTurnAndDepartedClientsCancel) {
  ASSERT_EQ(Serve(u"ncalrpc", u"park"), RPC_S_OK);
  std::vector<std::thread> parked;
  parked.reserve(15);
  std::vector<uint32_t> released(15, 0);
  for (int i = 0; i < 15; ++i) {
    parked.emplace_back([i, &released] {
      RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"park");
      EXPECT_EQ(echo::Park(b, &released[static_cast<size_t>(i)]), RPC_S_OK);
      RpcBindingFree(&b);
    });
  }
  Child departing({"park", "park"});
  ASSERT_TRUE(WaitUntil([] { return echo::g_parked.load() == 16; }, 5s));

  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"park");
  echo::Ints in{1, 2, 3, 4, 5}, out;
  // A call that finds every slot taken waits; when none frees within the wait, it is refused.
  const rpc::ServerLimits limits = rpc::CurrentServerLimits();
  rpc::ServerLimits short_wait = limits;
  short_wait.call_wait_ms = 300;
  rpc::SetServerLimits(short_wait);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_SERVER_TOO_BUSY);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  rpc::SetServerLimits(limits);

  // With the usual wait it is served as soon as a slot frees: here the departed client's,
  // once its call has been cancelled and its reply dropped.
  std::atomic<DWORD> queued{~0u};
  echo::Ints queued_out;
  std::thread waiting([&] { queued = echo::EchoInts(b, in, &queued_out); });
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(queued.load(), ~0u) << "a call over the limit was not queued";
  departing.Kill();
  EXPECT_TRUE(WaitUntil([] { return echo::g_park_cancelled.load() == 1; }, 5s));
  EXPECT_EQ(echo::g_departed_callback_status.load(), RPC_S_CALL_FAILED);
  EXPECT_LT(echo::g_departed_callback_us.load(), 100000);
  waiting.join();
  EXPECT_EQ(queued.load(), static_cast<DWORD>(RPC_S_OK));
  EXPECT_EQ(queued_out, in);
  EXPECT_EQ(echo::g_parked.load(), 15);

  echo::g_park_release = true;
  for (auto& t : parked)
    t.join();
  for (uint32_t r : released)
    EXPECT_EQ(r, 1u);
  RpcBindingFree(&b);
}

// With a call timeout, a call may run far longer than the timeout while its server answers
// pings on another connection.
TEST_F(RpcInProcess, CallTimeoutSparesALongCallOfAServerThatAnswers) {
  ASSERT_EQ(Serve(u"ncalrpc", u"slow"), RPC_S_OK);
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"slow");
  ASSERT_EQ(RpcBindingSetOption(b, RPC_C_OPT_CALL_TIMEOUT, 300), RPC_S_OK);
  echo::g_park_release = false;
  std::thread release([] {
    std::this_thread::sleep_for(2s);
    echo::g_park_release = true;
  });
  uint32_t released = 0;
  EXPECT_EQ(echo::Park(b, &released), RPC_S_OK);
  release.join();
  EXPECT_EQ(released, 1u);
  EXPECT_FALSE(rpc::ServerUnanswered(b));
  RpcBindingFree(&b);
}

TEST_F(RpcInProcess, AsyncCallCompletesWhileTheClientPumpsMessages) {
  ASSERT_EQ(Serve(u"ncalrpc", u"async"), RPC_S_OK);
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"async");
  RPC_ASYNC_STATE state;
  ASSERT_EQ(RpcAsyncInitializeHandle(&state, sizeof(state)), RPC_S_OK);
  static std::atomic<int> notified{0};
  notified = 0;
  state.NotificationType = RpcNotificationTypeCallback;
  state.NotificationRoutine = [](RPC_ASYNC_STATE*, void*, UINT) { ++notified; };
  // The reply waits until the caller has pumped a few messages, so the pumping is seen.
  echo::g_async_hold = true;
  ASSERT_EQ(echo::StartAsyncDouble(&state, b, 21), RPC_S_OK);

  // The caller's message queue: another thread keeps posting while the call runs.
  int queue[2];
  ASSERT_EQ(pipe2(queue, O_CLOEXEC | O_NONBLOCK), 0);
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      char m = 'm';
      [[maybe_unused]] ssize_t n = write(queue[1], &m, 1);
      std::this_thread::sleep_for(1ms);  // the pace of the messages, not an ordering
    }
  });
  int dispatched = 0;
  bool completed_while_held = false;
  for (;;) {
    pollfd fds[2] = {{rpc::AsyncCompletionFd(&state), POLLIN, 0}, {queue[0], POLLIN, 0}};
    if (poll(fds, 2, 5000) <= 0) {
      echo::g_async_hold = false;
      stop = true;
      poster.join();
      FAIL() << "neither a message nor the completion came";
    }
    if (fds[1].revents & POLLIN) {
      char m;
      while (read(queue[0], &m, 1) == 1)
        ++dispatched;
      if (dispatched >= 3)
        echo::g_async_hold = false;
    }
    if (fds[0].revents & POLLIN) {
      completed_while_held = echo::g_async_hold.load();
      break;
    }
  }
  stop = true;
  poster.join();
  close(queue[0]);
  close(queue[1]);
  uint32_t result = 0;
  EXPECT_NE(RpcAsyncGetCallStatus(&state), RPC_S_ASYNC_CALL_PENDING);
  EXPECT_EQ(RpcAsyncCompleteCall(&state, &result), RPC_S_OK);
  EXPECT_EQ(result, 42u);
  EXPECT_EQ(notified.load(), 1);
  EXPECT_GE(dispatched, 3);
  EXPECT_FALSE(completed_while_held);
  EXPECT_EQ(RpcAsyncCompleteCall(&state, &result), RPC_S_INVALID_ASYNC_HANDLE);
  RpcBindingFree(&b);
}

TEST_F(RpcInProcess, AsyncCallSetsItsEventWhileTheClientWaitsOnMessages) {
  ASSERT_EQ(Serve(u"ncalrpc", u"async"), RPC_S_OK);
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"async");
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(done, nullptr);
  RPC_ASYNC_STATE state;
  ASSERT_EQ(RpcAsyncInitializeHandle(&state, sizeof(state)), RPC_S_OK);
  state.NotificationType = RpcNotificationTypeEvent;
  state.hEvent = done;
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue exists from here
  ASSERT_EQ(echo::StartAsyncDouble(&state, b, 21), RPC_S_OK);

  const DWORD self = GetCurrentThreadId();
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      PostThreadMessageW(self, WM_APP, 0, 0);
      std::this_thread::sleep_for(1ms);  // the pace of the messages, not an ordering
    }
  });
  DWORD woke = WAIT_TIMEOUT;
  for (;;) {
    woke = MsgWaitForMultipleObjects(1, &done, FALSE, 5000, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 + 1)
      break;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  stop = true;
  poster.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
  uint32_t result = 0;
  EXPECT_EQ(RpcAsyncCompleteCall(&state, &result), RPC_S_OK);
  EXPECT_EQ(result, 42u);
  CloseHandle(done);
  RpcBindingFree(&b);
}

TEST_F(RpcInProcess, OneInterfaceIdIsDispatchedByEndpoint) {
  static const rpc::Routine kA[] = {[](rpc::Reader& in, rpc::Writer& out) -> DWORD {
    out.U32(0xA);
    return in.Finish();
  }};
  static const rpc::Routine kB[] = {[](rpc::Reader& in, rpc::Writer& out) -> DWORD {
    out.U32(0xB);
    return in.Finish();
  }};
  static const RPC_SERVER_INTERFACE kOnA = {echo::kInterfaceId, 1, 0, kA, 1, u"epA"};
  static const RPC_SERVER_INTERFACE kOnB = {echo::kInterfaceId, 1, 0, kB, 1, u"\\pipe\\epB"};
  ASSERT_EQ(Serve(u"ncalrpc", u"epA", nullptr, &kOnA), RPC_S_OK);
  ASSERT_EQ(Serve(u"ncacn_np", u"\\pipe\\epB", nullptr, &kOnB), RPC_S_OK);
  std::u16string protseq = u"ncalrpc", endpoint = u"epC";
  ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, endpoint.data(), nullptr), RPC_S_OK);

  auto call = [](RPC_BINDING_HANDLE b, uint32_t* value) {
    rpc::Writer w;
    rpc::Reply reply;
    DWORD st = rpc::Call(b, &echo::kClient, 0, w, &reply);
    rpc::Reader r = reply.MakeReader();
    if (st == RPC_S_OK)
      r.U32(value);
    return st;
  };
  RPC_BINDING_HANDLE a = echo::Bind(u"ncalrpc", u"", u"epA");
  RPC_BINDING_HANDLE b = echo::Bind(u"ncacn_np", u"", u"\\pipe\\epB");
  RPC_BINDING_HANDLE c = echo::Bind(u"ncalrpc", u"", u"epC");
  uint32_t value = 0;
  EXPECT_EQ(call(a, &value), RPC_S_OK);
  EXPECT_EQ(value, 0xAu);
  EXPECT_EQ(call(b, &value), RPC_S_OK);
  EXPECT_EQ(value, 0xBu);
  EXPECT_EQ(call(c, &value), RPC_S_UNKNOWN_IF);
  RpcBindingFree(&a);
  RpcBindingFree(&b);
  RpcBindingFree(&c);
}

TEST_F(RpcInProcess, OwnerOnlyEndpointRefusesOtherUidsAndRecorderSeesIt) {
  ASSERT_EQ(Serve(u"ncalrpc", u"owner"), RPC_S_OK);
  std::u16string protseq = u"ncalrpc", world = u"world";
  ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, world.data(), rpc::kWorldAccess), RPC_S_OK);
  rpc::SetCallRecording(true);
  rpc::TestPresentConnectionsAs(geteuid() + 1000, u"ELSEWHERE");
  RPC_BINDING_HANDLE owner = echo::Bind(u"ncalrpc", u"", u"owner");
  RPC_BINDING_HANDLE open = echo::Bind(u"ncalrpc", u"", u"world");
  echo::Who who;
  EXPECT_EQ(echo::WhoAmI(owner, &who), ERROR_ACCESS_DENIED);
  ASSERT_EQ(echo::WhoAmI(open, &who), RPC_S_OK);
  EXPECT_EQ(who.uid, geteuid() + 1000);
  EXPECT_EQ(who.impersonated_uid, geteuid() + 1000);
  EXPECT_TRUE(who.reverted);
  EXPECT_EQ(who.computer, u"ELSEWHERE");
  EXPECT_FALSE(who.remote);  // ncalrpc is always this computer
  rpc::Writer w;
  rpc::Reply reply;
  EXPECT_EQ(rpc::Call(open, &echo::kClient, 99, w, &reply), RPC_S_PROCNUM_OUT_OF_RANGE);
  rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);

  std::vector<rpc::RecordedCall> calls = rpc::RecordedCalls();
  ASSERT_EQ(calls.size(), 2u);  // the refused connection made no call
  EXPECT_EQ(calls[0].opnum, echo::kWhoAmI);
  EXPECT_EQ(calls[0].caller_uid, geteuid() + 1000);
  EXPECT_EQ(calls[0].status, RPC_S_OK);
  EXPECT_TRUE(calls[0].interface_id == echo::kInterfaceId);
  EXPECT_EQ(calls[1].opnum, 99u);
  EXPECT_EQ(calls[1].status, RPC_S_PROCNUM_OUT_OF_RANGE);
  rpc::SetCallRecording(false);
  RpcBindingFree(&owner);
  RpcBindingFree(&open);
}

TEST_F(RpcInProcess, AnotherUserReachesOnlyTheWorldEndpointAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a client as uid 65534 (CI runs as root)";
  chmod(root_.path().c_str(), 0755);  // let the other user reach the run folder
  ASSERT_EQ(Serve(u"ncalrpc", u"owner"), RPC_S_OK);
  std::u16string protseq = u"ncalrpc", world = u"world";
  ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, world.data(), rpc::kWorldAccess), RPC_S_OK);
  // The other user runs a copy it can reach wherever the checkout lies.
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  const std::string helper = programs.Program("tsl_rpc_test_helper");
  Child to_owner({"who", "ncalrpc", "", "owner"}, 65534, helper);
  // Refused by the socket's mode (server unavailable) before the server's own uid check.
  const std::string refused = to_owner.ReadLine();
  EXPECT_TRUE(refused == std::to_string(RPC_S_SERVER_UNAVAILABLE) ||
              refused == std::to_string(ERROR_ACCESS_DENIED))
      << refused;
  Child to_world({"who", "ncalrpc", "", "world"}, 65534, helper);
  EXPECT_EQ(to_world.ReadLine(), "0");
}

// An endpoint whose descriptor allows another account admits that account besides its owner,
// and nobody else: a server of uid 65534 that allows root (as an engine allows the spooler)
// answers root and refuses uid 65533, and root's own server that allows 65534 answers 65534
// but not 65533 (refused by the socket's mode or by the server's uid check).
TEST_F(RpcInProcess, AnEndpointAdmitsItsOwnerAndTheAccountsItsDescriptorAllowsAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run processes as other uids (CI runs as root)";
  chmod(root_.path().c_str(), 0755);  // let the other users reach the run folder
  PSECURITY_DESCRIPTOR allow_nobody = nullptr;
  const std::u16string sddl = win::Utf8ToUtf16("D:(A;;GA;;;" + win::SidStringForUid(65534) + ")");
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   &allow_nobody, nullptr));
  ASSERT_EQ(Serve(u"ncalrpc", u"roots", allow_nobody), RPC_S_OK);
  LocalFree(allow_nobody);
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  const std::string helper = programs.Program("tsl_rpc_test_helper");
  auto refused = [](const std::string& status) {
    return status == std::to_string(RPC_S_SERVER_UNAVAILABLE) ||
           status == std::to_string(ERROR_ACCESS_DENIED);
  };
  {
    Child allowed({"who", "ncalrpc", "", "roots"}, 65534, helper);
    EXPECT_EQ(allowed.ReadLine(), "0");
    Child other({"who", "ncalrpc", "", "roots"}, 65533, helper);
    EXPECT_TRUE(refused(other.ReadLine()));
  }

  Child server({"serve", "ncalrpc", "nobodys", "admit=0"}, 65534, helper);
  ASSERT_EQ(server.ReadLine(), "ready");
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"nobodys");
  echo::Who who;
  EXPECT_EQ(echo::WhoAmI(b, &who), RPC_S_OK);
  RpcBindingFree(&b);
  Child other({"who", "ncalrpc", "", "nobodys"}, 65533, helper);
  EXPECT_TRUE(refused(other.ReadLine()));
  // Anything but a descriptor of ours is refused rather than read as "everyone".
  int not_a_descriptor[16] = {};
  std::u16string protseq = u"ncalrpc", bad = u"bad";
  EXPECT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, bad.data(), not_a_descriptor),
            RPC_S_INVALID_ARG);
}

// An endpoint of an account's own (one whose descriptor admits the spooler, as an engine's does)
// cannot be taken by another account before its server starts: the server refuses a name held by
// another account and says which account holds it; root, preparing the endpoint for the owner as
// it does before it starts an account's engine, sets the squat aside, and nobody else can then
// put anything under the owner's name.
TEST_F(RpcInProcess, AnAccountsOwnEndpointCannotBeTakenByAnotherAccountAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run processes as other uids (CI runs as root)";
  chmod(root_.path().c_str(), 0755);  // let the other users reach the run folder
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  const std::string helper = programs.Program("tsl_rpc_test_helper");
  std::string lrpc;
  ASSERT_EQ(rpc::internal::RunFolder(root_.path(), rpc::internal::Protseq::kLrpc, true, &lrpc),
            RPC_S_OK);
  // Runs `act` as uid 65533; its exit status, 0 when it succeeded.
  auto as_squatter = [](const std::function<bool()>& act) {
    const pid_t child = fork();
    if (child == 0)
      _exit(setgid(65533) == 0 && setuid(65533) == 0 && act() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  };
  const std::string squatted = lrpc + "/nobodys";
  ASSERT_EQ(as_squatter([&] { return mkdir(squatted.c_str(), 0777) == 0; }), 0);
  {
    Child server({"serve", "ncalrpc", "nobodys", "admit=0"}, 65534, helper);
    EXPECT_EQ(server.ReadLine(), "error " + std::to_string(RPC_S_DUPLICATE_ENDPOINT) + " " +
                                     squatted + " is held by the account " +
                                     win::AccountNameOfUid(65533));
  }
  std::string why;
  ASSERT_TRUE(rpc::PrepareOwnedEndpoint(u"nobodys", 65534, &why)) << why;
  for (const std::string& taken : {squatted, squatted + "/endpoint"})
    EXPECT_NE(as_squatter([&] { return mkdir(taken.c_str(), 0777) == 0; }), 0) << taken;
  Child server({"serve", "ncalrpc", "nobodys", "admit=0"}, 65534, helper);
  ASSERT_EQ(server.ReadLine(), "ready");
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"nobodys");
  rpc::ServerInfo info;
  ASSERT_EQ(rpc::InqServerInfo(b, &info), RPC_S_OK);
  EXPECT_EQ(info.uid, 65534u);
  echo::Who who;
  EXPECT_EQ(echo::WhoAmI(b, &who), RPC_S_OK);
  RpcBindingFree(&b);
}

// A local user who floods an endpoint with connections, trickles frames and leaves
// connections idle shuts nobody else out: it gets its share of connections, its frames end at
// their deadline and its idle connection at the idle time, while root and another user are
// served at once, and a call that is under way outlives the idle time.
TEST_F(RpcInProcess, AHostileUserCannotShutOthersOutAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run clients as other uids (CI runs as root)";
  chmod(root_.path().c_str(), 0755);  // let the other users reach the run folder
  rpc::ServerLimits limits;
  limits.connections_per_endpoint = 24;
  limits.connections_per_uid = 8;
  limits.connections_reserved = 8;
  limits.frame_ms = 1500;
  limits.idle_ms = 1500;
  rpc::SetServerLimits(limits);
  struct Restore {
    ~Restore() { rpc::SetServerLimits(rpc::ServerLimits{}); }
  } restore;
  std::u16string protseq = u"ncalrpc", world = u"world";
  ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, world.data(), rpc::kWorldAccess), RPC_S_OK);
  ASSERT_EQ(RpcServerRegisterIf(&echo::kServer, nullptr, nullptr), RPC_S_OK);
  ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);
  RPC_BINDING_HANDLE parked = echo::Bind(u"ncalrpc", u"", u"world");
  uint32_t released = 0;
  DWORD parked_status = RPC_S_CALL_FAILED;
  std::thread parker([&] { parked_status = echo::Park(parked, &released); });
  struct Unpark {
    std::thread& parker;
    ~Unpark() {
      echo::g_park_release = true;
      if (parker.joinable())
        parker.join();
    }
  } unpark{parker};
  ASSERT_TRUE(WaitUntil([] { return echo::g_parked.load() == 1; }, 5s));

  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  const std::string helper = programs.Program("tsl_rpc_test_helper");
  Child flood({"flood", "world", "40", "200"}, 65534, helper);
  EXPECT_EQ(flood.ReadLine(), "accepted 8");
  ASSERT_EQ(flood.ReadLine(), "trickling");
  // While the flood trickles: root opens fresh connections and another user calls.
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"world");
    echo::Ints in{1, 2, 3}, out;
    EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_OK);
    EXPECT_EQ(out, in);
    RpcBindingFree(&b);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
  Child other({"who", "ncalrpc", "", "world"}, 1, helper);
  EXPECT_EQ(other.ReadLine(), "0");

  // The trickled frames end at their deadline (1.5 s), well before the flood's 20 s bound.
  const std::string dropped = flood.ReadLine();
  ASSERT_EQ(dropped.rfind("dropped 8 ", 0), 0u) << dropped;
  EXPECT_LT(std::stoi(dropped.substr(10)), 10000) << dropped;
  const std::string idle = flood.ReadLine();
  ASSERT_EQ(idle.rfind("idle-dropped ", 0), 0u) << idle;
  EXPECT_GE(std::stoi(idle.substr(13)), 1000) << idle;
  EXPECT_LT(std::stoi(idle.substr(13)), 10000) << idle;

  // The parked call has been under way for longer than the idle time and still answers.
  EXPECT_EQ(echo::g_parked.load(), 1);
  echo::g_park_release = true;
  parker.join();
  EXPECT_EQ(parked_status, RPC_S_OK);
  EXPECT_EQ(released, 1u);
  RpcBindingFree(&parked);
}

// A client that holds a context handle and stays quiet past the idle time keeps its context:
// it runs down when the client goes, not when it pauses. Two connections of the association
// idle at once leave one behind for it.
TEST_F(RpcInProcess, AQuietClientKeepsItsContextsPastTheIdleTime) {
  rpc::ServerLimits limits;
  limits.idle_ms = 200;
  rpc::SetServerLimits(limits);
  struct Restore {
    ~Restore() { rpc::SetServerLimits(rpc::ServerLimits{}); }
  } restore;
  ASSERT_EQ(Serve(u"ncalrpc", u"quiet"), RPC_S_OK);
  RPC_BINDING_HANDLE a = echo::Bind(u"ncalrpc", u"", u"quiet");
  rpc::ContextId kept;
  ASSERT_EQ(echo::OpenContext(a, 9, &kept), RPC_S_OK);
  // A second connection of the association: a call made while another is parked.
  uint32_t released = 0;
  std::thread parker([&] { EXPECT_EQ(echo::Park(a, &released), RPC_S_OK); });
  ASSERT_TRUE(WaitUntil([] { return echo::g_parked.load() == 1; }, 5s));
  uint32_t tag = 0;
  EXPECT_EQ(echo::UseContext(a, kept, &tag), RPC_S_OK);
  echo::g_park_release = true;
  parker.join();

  // Several idle times pass with nothing sent.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(echo::RundownTags().empty());
  EXPECT_EQ(echo::UseContext(a, kept, &tag), RPC_S_OK);
  EXPECT_EQ(tag, 9u);
  RpcBindingFree(&a);
}

// Four other accounts that take every connection they can still leave the endpoint's owner
// (here uid 1, serving in the helper) and root their reserve: both are served at once.
TEST_F(RpcInProcess, FourAccountsLeaveRoomForTheOwnerAndRootAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run clients as other uids (CI runs as root)";
  chmod(root_.path().c_str(), 0755);  // let the other users reach the run folder
  std::string folder;
  ASSERT_EQ(rpc::internal::RunFolder(root_.path(), rpc::internal::Protseq::kLrpc, true, &folder),
            RPC_S_OK);
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  const std::string helper = programs.Program("tsl_rpc_test_helper");
  Child server({"serve", "ncalrpc", "shared", "world"}, 1, helper);
  ASSERT_EQ(server.ReadLine(), "ready");
  const rpc::ServerLimits limits;  // the server's, by default
  const uint32_t for_others = limits.connections_per_endpoint - limits.connections_reserved;
  std::vector<std::unique_ptr<Child>> holders;
  uint32_t held = 0;
  for (uid_t uid : {65531u, 65532u, 65533u, 65534u}) {
    holders.push_back(std::make_unique<Child>(
        std::vector<std::string>{"hold", "shared", std::to_string(limits.connections_per_endpoint)},
        uid, helper));
    const std::string line = holders.back()->ReadLine();
    ASSERT_EQ(line.rfind("held ", 0), 0u) << line;
    const uint32_t n = static_cast<uint32_t>(std::stoul(line.substr(5)));
    EXPECT_LE(n, limits.connections_per_uid) << uid << " " << line;
    held += n;
  }
  EXPECT_EQ(held, for_others) << "the four take all that other accounts may have";

  Child owner({"who", "ncalrpc", "", "shared"}, 1, helper);
  EXPECT_EQ(owner.ReadLine(), "0");
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"shared");
    echo::Ints in{1, 2, 3}, out;
    const DWORD status = echo::EchoInts(b, in, &out);
    RpcBindingFree(&b);
    ASSERT_EQ(status, RPC_S_OK);
    EXPECT_EQ(out, in);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

// One account that holds calls gets its share of the endpoint's call slots and no more, and all
// other accounts together leave the reserve to root; calls parked aside hold no slot, so that
// any number of them leave their own account and others served.
TEST_F(RpcInProcess, NoAccountHoldsAllCallSlotsAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run clients as other uids (CI runs as root)";
  chmod(root_.path().c_str(), 0755);  // let the other users reach the run folder
  rpc::ServerLimits limits;
  limits.calls_per_uid = 3;
  limits.calls_reserved = 2;
  limits.call_wait_ms = 500;
  rpc::SetServerLimits(limits);
  struct Restore {
    ~Restore() { rpc::SetServerLimits(rpc::ServerLimits{}); }
  } restore;
  std::u16string protseq = u"ncalrpc", world = u"world";
  ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 8, world.data(), rpc::kWorldAccess), RPC_S_OK);
  ASSERT_EQ(RpcServerRegisterIf(&echo::kServer, nullptr, nullptr), RPC_S_OK);
  ASSERT_EQ(RpcServerListen(1, 8, TRUE), RPC_S_OK);
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  const std::string helper = programs.Program("tsl_rpc_test_helper");
  const std::string too_busy = std::to_string(RPC_S_SERVER_TOO_BUSY);
  auto who = [&](uid_t uid) {
    Child client({"who", "ncalrpc", "", "world"}, uid, helper);
    return client.ReadLine();
  };

  // Two accounts take their three slots each: the others' six of eight.
  std::vector<std::unique_ptr<Child>> parkers;
  for (uid_t uid : {65534u, 1u}) {
    for (int i = 0; i < 3; ++i)
      parkers.push_back(
          std::make_unique<Child>(std::vector<std::string>{"park", "world"}, uid, helper));
  }
  ASSERT_TRUE(WaitUntil([] { return echo::g_parked.load() == 6; }, 20s));
  EXPECT_EQ(who(65534), too_busy) << "a fourth call of one account took a slot";
  EXPECT_EQ(who(2), too_busy) << "another account took root's reserve";
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"world");
  echo::Ints in{1, 2, 3}, out;
  EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_OK);
  echo::g_park_release = true;
  parkers.clear();
  ASSERT_TRUE(WaitUntil([] { return echo::g_parked.load() == 0; }, 20s));

  // Twelve calls of one account parked aside, more than the endpoint's slots, hold none.
  echo::g_park_release = false;
  for (int i = 0; i < 12; ++i)
    parkers.push_back(
        std::make_unique<Child>(std::vector<std::string>{"park", "world", "aside"}, 65534, helper));
  ASSERT_TRUE(WaitUntil([] { return echo::g_parked.load() == 12; }, 20s));
  EXPECT_EQ(who(65534), "0");
  EXPECT_EQ(who(1), "0");
  EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_OK);
  echo::g_park_release = true;
  for (auto& parker : parkers)
    EXPECT_EQ(parker->ReadLine(), "0 1");
  RpcBindingFree(&b);
}

// A client believes the kernel about who serves an endpoint: a listener of another account
// that claims root in its reply is refused before it hears anything, and a root server that
// wants the name takes it back from the squatter.
TEST_F(RpcInProcess, ImpostorClaimingRootIsRefusedAndItsNameTakenBackAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a listener as uid 65534 (CI runs as root)";
  chmod(root_.path().c_str(), 0755);
  std::string folder;
  ASSERT_EQ(rpc::internal::RunFolder(root_.path(), rpc::internal::Protseq::kLrpc, true, &folder),
            RPC_S_OK);
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  Child impostor({"impostor", "service", "0"}, 65534, programs.Program("tsl_rpc_test_helper"));
  ASSERT_EQ(impostor.ReadLine(), "ready");

  echo::Who who;
  RPC_BINDING_HANDLE by_uid = echo::Bind(u"ncalrpc", u"", u"service", u"ServerUid=0");
  EXPECT_EQ(echo::WhoAmI(by_uid, &who), ERROR_ACCESS_DENIED);
  RPC_BINDING_HANDLE service = echo::Bind(u"ncalrpc", u"", u"service");
  ASSERT_EQ(RpcBindingSetOption(service, RPC_C_OPT_MACHINE_SERVICE, TRUE), RPC_S_OK);
  EXPECT_EQ(echo::WhoAmI(service, &who), ERROR_ACCESS_DENIED);
  // Asked plainly, the server is who the kernel says, whatever it claimed.
  RPC_BINDING_HANDLE plain = echo::Bind(u"ncalrpc", u"", u"service");
  rpc::ServerInfo info;
  ASSERT_EQ(rpc::InqServerInfo(plain, &info), RPC_S_OK);
  EXPECT_EQ(info.uid, 65534u);
  RpcBindingFree(&plain);

  // Root's server replaces the squatter's socket with its own.
  ASSERT_EQ(Serve(u"ncalrpc", u"service"), RPC_S_OK);
  struct stat st;
  ASSERT_EQ(lstat((folder + "/service").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(echo::WhoAmI(by_uid, &who), RPC_S_OK);
  EXPECT_EQ(echo::WhoAmI(service, &who), RPC_S_OK);
  RpcBindingFree(&by_uid);
  RpcBindingFree(&service);
  impostor.CloseInput();
  EXPECT_EQ(impostor.ReadLine(), "hellos 1") << "only the plain client introduced itself";
}

// While the server impersonates, the kernel checks its file accesses as the caller's; a
// ServerFileRights scope and the revert give the server its own rights back.
TEST_F(RpcInProcess, ImpersonatingServerOpensFilesWithTheCallersRightsAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a client as uid 65534 (CI runs as root)";
  chmod(root_.path().c_str(), 0755);
  const std::string secret = root_.path() + "/private";
  tsl::testing::WriteFile(secret, "root only");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  std::u16string protseq = u"ncalrpc", world = u"world";
  ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, world.data(), rpc::kWorldAccess), RPC_S_OK);
  ASSERT_EQ(RpcServerRegisterIf(&echo::kServer, nullptr, nullptr), RPC_S_OK);
  ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);

  // The other user runs a copy it can reach wherever the checkout lies.
  tsl::testing::ReachablePrograms programs({"tsl_rpc_test_helper"});
  Child other({"open-as", "ncalrpc", "", "world", secret}, 65534,
              programs.Program("tsl_rpc_test_helper"));
  // status, as caller, set aside, after revert, fsuid impersonating, fsuid after
  EXPECT_EQ(other.ReadLine(), "0 " + std::to_string(EACCES) + " 0 0 65534 0");
  // The server's own account keeps its rights throughout.
  Child self({"open-as", "ncalrpc", "", "world", secret});
  EXPECT_EQ(self.ReadLine(), "0 0 0 0 0 0");
}

TEST_F(RpcInProcess, StaleSocketIsReplacedAndBadEndpointsRefused) {
  std::string folder = root_.path() + "/run/rpc/lrpc";
  ASSERT_EQ(Serve(u"ncalrpc", u"first"), RPC_S_OK);  // creates the folders
  // A socket left behind by a server that died.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (folder + "/stale").c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
  // A plain file squatting a name.
  tsl::testing::WriteFile(folder + "/squat", "x");

  struct Case {
    std::u16string protseq, endpoint;
    RPC_STATUS expected;
  };
  const Case cases[] = {
      {u"ncalrpc", u"stale", RPC_S_OK},
      {u"ncalrpc", u"squat", RPC_S_DUPLICATE_ENDPOINT},
      {u"ncalrpc", u"../escape", RPC_S_INVALID_ENDPOINT_FORMAT},
      {u"ncalrpc", u"", RPC_S_INVALID_ENDPOINT_FORMAT},
      {u"ncacn_np", u"nopipe", RPC_S_INVALID_ENDPOINT_FORMAT},
      {u"ncacn_np", u"\\pipe\\a\\b", RPC_S_INVALID_ENDPOINT_FORMAT},
      {u"ncacn_ip_tcp", u"80", RPC_S_PROTSEQ_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    std::u16string p = c.protseq, e = c.endpoint;
    EXPECT_EQ(RpcServerUseProtseqEpW(p.data(), 16, e.data(), nullptr), c.expected)
        << win::Utf16ToUtf8(c.endpoint);
  }
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"stale");
  echo::Ints in, out;
  EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_OK);
  RpcBindingFree(&b);
}

TEST_F(RpcInProcess, StringBindingsAndListeningState) {
  RPC_WSTR text = nullptr;
  std::u16string p = u"ncacn_np", a = u"\\\\SRV", e = u"\\pipe\\tslport";
  ASSERT_EQ(RpcStringBindingComposeW(nullptr, p.data(), a.data(), e.data(), nullptr, &text),
            RPC_S_OK);
  EXPECT_EQ(std::u16string(text), u"ncacn_np:\\\\SRV[\\pipe\\tslport]");
  RpcStringFreeW(&text);
  EXPECT_EQ(text, nullptr);

  for (const char16_t* bad : {u"", u"ncalrpc", u":x", u"ncalrpc:[x", u"ncalrpc:[x,Opt]"}) {
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_NE(RpcBindingFromStringBindingW(const_cast<RPC_WSTR>(bad), &b), RPC_S_OK);
    EXPECT_EQ(b, nullptr);
  }
  RPC_BINDING_HANDLE freed = nullptr;
  EXPECT_EQ(RpcBindingFree(&freed), RPC_S_INVALID_BINDING);

  EXPECT_EQ(RpcMgmtIsServerListening(nullptr), RPC_S_NOT_LISTENING);
  ASSERT_EQ(Serve(u"ncalrpc", u"state"), RPC_S_OK);
  EXPECT_EQ(RpcMgmtIsServerListening(nullptr), RPC_S_OK);
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"state");
  EXPECT_EQ(RpcMgmtIsServerListening(b), RPC_S_OK);
  EXPECT_EQ(RpcMgmtStopServerListening(nullptr), RPC_S_OK);
  EXPECT_EQ(RpcMgmtIsServerListening(b), RPC_S_NOT_LISTENING);
  echo::Ints in, out;
  EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_SERVER_UNAVAILABLE);
  RpcBindingFree(&b);
  RPC_BINDING_HANDLE missing = echo::Bind(u"ncalrpc", u"", u"missing");
  EXPECT_EQ(RpcMgmtIsServerListening(missing), RPC_S_NOT_LISTENING);
  EXPECT_EQ(echo::EchoInts(missing, in, &out), RPC_S_SERVER_UNAVAILABLE);
  RpcBindingFree(&missing);
}

// Introduces itself on a raw socket to `path` with `hello` and asks who it is.
DWORD RawWhoAmI(const std::string& path, const rpc::wire::Hello& hello, echo::Who* who) {
  int sock = rpc::internal::ConnectPath(path);
  if (sock < 0)
    return RPC_S_SERVER_UNAVAILABLE;
  rpc::Writer w;
  rpc::wire::EncodeHello(hello, &w);
  rpc::wire::Frame frame;
  DWORD st = rpc::wire::SendFrame(sock, rpc::wire::Kind::kHello, 0, w);
  if (st == RPC_S_OK)
    st = rpc::wire::ReadFrame(sock, &frame);
  rpc::Writer request;
  rpc::wire::EncodeRequestHead({echo::kInterfaceId, 1, 0, echo::kWhoAmI}, &request);
  if (st == RPC_S_OK)
    st = rpc::wire::SendFrame(sock, rpc::wire::Kind::kRequest, 1, request);
  if (st == RPC_S_OK)
    st = rpc::wire::ReadFrame(sock, &frame);
  if (st == RPC_S_OK && frame.kind() != rpc::wire::Kind::kResponse)
    st = RPC_S_CALL_FAILED;
  if (st == RPC_S_OK) {
    rpc::Reader r = frame.MakeReader();
    echo::ReadWho(r, who);
    st = r.Finish();
  }
  close(sock);
  return st;
}

// A server of our own uid that begins one frame and never finishes it: the hello's answer, the
// answer of a call, or the answer of a ping. It serves its connections one after another and
// keeps them open until it ends.
class UnfinishedAnswers {
 public:
  enum class Stall { kHello, kAnswer, kPing };
  UnfinishedAnswers(const std::string& root, const std::string& name, Stall stall) : stall_(stall) {
    std::string folder;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rpc::internal::RunFolder(root, rpc::internal::Protseq::kLrpc, true, &folder) != RPC_S_OK ||
        rpc::internal::BindPath(listener_, folder + "/" + name) != 0 || listen(listener_, 16) != 0)
      return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~UnfinishedAnswers() {
    End();
    close(listener_);
  }
  // Stops serving and closes its connections.
  void End() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    for (int fd : held_)
      close(fd);
    held_.clear();
  }
  bool serving() const { return thread_.joinable(); }
  // Frames begun and left unfinished so far.
  int stalled() const { return stalled_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      const int sock = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (sock < 0)
        continue;
      held_.push_back(sock);
      rpc::wire::ReadLimits limits;
      limits.first_byte_ms = limits.frame_ms = 5000;
      rpc::wire::Frame frame;
      if (rpc::wire::ReadFrame(sock, &frame, limits) != RPC_S_OK)
        continue;
      if (stall_ != Stall::kHello) {
        rpc::Writer ack;
        rpc::wire::EncodeHelloAck({RPC_S_OK, geteuid(), static_cast<uint32_t>(getpid())}, &ack);
        rpc::wire::SendFrame(sock, rpc::wire::Kind::kHelloAck, 0, ack);
        if (rpc::wire::ReadFrame(sock, &frame, limits) != RPC_S_OK)
          continue;
      }
      // Four bytes of a frame's header, and nothing more.
      (void)!send(sock, "TSLR", 4, MSG_NOSIGNAL);
      ++stalled_;
    }
  }

  Stall stall_;
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> stalled_{0};
  std::vector<int> held_;
};

// A server that begins a frame and stops holds no client past its call timeout: the hello's
// answer, a call's answer and a ping's answer all end at the bound.
TEST_F(RpcInProcess, AnUnfinishedFrameEndsAtTheCallTimeout) {
  using Stall = UnfinishedAnswers::Stall;
  for (Stall stall : {Stall::kHello, Stall::kAnswer, Stall::kPing}) {
    SCOPED_TRACE(static_cast<int>(stall));
    const std::u16string name = u"stall" + std::u16string(1, u'0' + static_cast<int>(stall));
    UnfinishedAnswers server(root_.path(), win::Utf16ToUtf8(name), stall);
    ASSERT_TRUE(server.serving());
    RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", name);
    ASSERT_EQ(RpcBindingSetOption(b, RPC_C_OPT_CALL_TIMEOUT, 500), RPC_S_OK);
    std::atomic<bool> done{false};
    DWORD status = RPC_S_OK;
    std::thread client([&] {
      echo::Ints in{1, 2, 3}, out;
      status = stall == Stall::kPing ? static_cast<DWORD>(RpcMgmtIsServerListening(b))
                                     : echo::EchoInts(b, in, &out);
      done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 10s)) << "the client still waits";
    if (!done)
      server.End();  // the client returns once its connections close
    client.join();
    EXPECT_EQ(server.stalled(), 1);
    EXPECT_EQ(status, stall == Stall::kPing ? static_cast<DWORD>(RPC_S_NOT_LISTENING)
                                            : static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_TRUE(rpc::ServerUnanswered(b));
    RpcBindingFree(&b);
  }
}

// The call-deadline option bounds a call as a whole, even one whose server answers every ping.
TEST_F(RpcInProcess, CallDeadlineEndsACallWhoseServerAnswersPings) {
  ASSERT_EQ(Serve(u"ncalrpc", u"deadline"), RPC_S_OK);
  RPC_BINDING_HANDLE b = echo::Bind(u"ncalrpc", u"", u"deadline");
  ASSERT_EQ(RpcBindingSetOption(b, RPC_C_OPT_CALL_TIMEOUT, 300), RPC_S_OK);
  ASSERT_EQ(RpcBindingSetOption(b, RPC_C_OPT_CALL_DEADLINE, 1500), RPC_S_OK);
  std::atomic<bool> done{false};
  DWORD status = RPC_S_OK;
  const auto start = std::chrono::steady_clock::now();
  std::thread client([&] {
    uint32_t released = 0;
    status = echo::Park(b, &released);
    done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 15s)) << "the call outlived its deadline";
  echo::g_park_release = true;
  client.join();
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(rpc::ServerUnanswered(b));
  RpcBindingFree(&b);
}

// A process that abandons its calls ends one whose server left its answer unfinished, though
// no call timeout is set.
TEST_F(RpcInProcess, AbandonedCallsEndInAnUnfinishedAnswer) {
  UnfinishedAnswers server(root_.path(), "abandon", UnfinishedAnswers::Stall::kAnswer);
  ASSERT_TRUE(server.serving());
  Child client({"abandon", "abandon"});
  ASSERT_EQ(client.ReadLine(), "ready");
  ASSERT_TRUE(WaitUntil([&] { return server.stalled() == 1; }, 10s));
  client.CloseInput();
  const std::string ended = client.ReadLine();
  ASSERT_EQ(ended.rfind(std::to_string(RPC_S_CALL_CANCELLED) + " ", 0), 0u) << ended;
  EXPECT_LT(std::stoi(ended.substr(ended.find(' ') + 1)), 5000) << ended;
}

// What a client says of itself in its hello decides nothing: the computer comes from the
// socket (this computer over ncalrpc; over a named pipe only a bound client's own root names
// one) and the session from the peer process.
TEST_F(RpcInProcess, HelloClaimsAreNotBelieved) {
  ASSERT_EQ(Serve(u"ncalrpc", u"who"), RPC_S_OK);
  ASSERT_EQ(Serve(u"ncacn_np", u"\\pipe\\who"), RPC_S_OK);
  rpc::wire::Hello hello;
  hello.association[0] = 7;
  hello.session_id = 4242;
  hello.interactive = !win::IsInteractiveSession();
  hello.computer = u"ELSEWHERE";
  echo::Who who;
  ASSERT_EQ(RawWhoAmI(root_.path() + "/run/rpc/lrpc/who", hello, &who), RPC_S_OK);
  EXPECT_EQ(who.computer, rpc::LocalComputerName());
  EXPECT_FALSE(who.remote);
  EXPECT_EQ(who.session, win::CurrentSessionId());
  EXPECT_NE(who.session, 4242u);

  // A named-pipe client that claims to be this computer but shows no root of its own is of
  // an unknown computer, and remote.
  hello.association[0] = 8;
  hello.computer = rpc::LocalComputerName();
  who = {};
  ASSERT_EQ(RawWhoAmI(root_.path() + "/run/rpc/np/who", hello, &who), RPC_S_OK);
  EXPECT_TRUE(who.remote);
  EXPECT_TRUE(who.attr_remote);
  EXPECT_EQ(who.computer, u"");
  EXPECT_EQ(who.session, win::CurrentSessionId());

  // Our own client binds its socket in its root: the same pipe is local.
  RPC_BINDING_HANDLE own = echo::Bind(u"ncacn_np", u"", u"\\pipe\\who");
  who = {};
  ASSERT_EQ(echo::WhoAmI(own, &who), RPC_S_OK);
  EXPECT_FALSE(who.remote);
  EXPECT_EQ(who.computer, rpc::LocalComputerName());
  RpcBindingFree(&own);
  // Its bound name is gone once the server has answered.
  for (const auto& entry : std::filesystem::directory_iterator(root_.path() + "/run/rpc/np"))
    EXPECT_EQ(entry.path().filename().string().rfind(".client-", 0), std::string::npos)
        << entry.path();
}

// The np run folder's ".client-" names.
std::vector<std::string> ClientNames(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/run/rpc/np"))
    if (entry.path().filename().string().rfind(".client-", 0) == 0)
      names.push_back(entry.path().filename().string());
  return names;
}

// A client that dies after connecting, before its hello, leaves no bound name behind: the
// server removes it.
TEST_F(RpcInProcess, ClientDyingInTheHandshakeLeavesNoSocketFile) {
  ASSERT_EQ(Serve(u"ncacn_np", u"\\pipe\\gone"), RPC_S_OK);
  std::string bound;
  const int sock =
      rpc::internal::ConnectPathFromRoot(root_.path() + "/run/rpc/np/gone", root_.path(), &bound);
  ASSERT_GE(sock, 0);
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(ClientNames(root_.path()).size(), 1u);
  close(sock);
  EXPECT_TRUE(WaitUntil([&] { return ClientNames(root_.path()).empty(); }, 10s))
      << "a .client- name is left";
}

// A machine root deep in the file system (its socket names longer than a socket address)
// is still this computer over a named pipe.
TEST(RpcDeepRoot, NamedPipeClientOfADeepRootIsLocal) {
  TempDir top;
  std::string root = top.path();
  while (root.size() < 120)
    root += "/a-rather-long-folder-name";
  std::filesystem::create_directories(root);
  ScopedEnv env("TSL_ROOT", root.c_str());
  echo::ResetServerState();
  ASSERT_EQ(Serve(u"ncacn_np", u"\\pipe\\deep"), RPC_S_OK);
  RPC_BINDING_HANDLE own = echo::Bind(u"ncacn_np", u"", u"\\pipe\\deep");
  echo::Who who;
  EXPECT_EQ(echo::WhoAmI(own, &who), RPC_S_OK);
  EXPECT_FALSE(who.remote);
  EXPECT_FALSE(who.attr_remote);
  EXPECT_EQ(who.computer, rpc::LocalComputerName());
  RpcBindingFree(&own);
  rpc::ServerShutdown();
  EXPECT_TRUE(ClientNames(root).empty());
  // The short links to this root's folder go with it.
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    std::error_code ec;
    if (entry.path().filename().string().rfind(".tsl-np-", 0) == 0 &&
        std::filesystem::read_symlink(entry.path(), ec).string().rfind(top.path(), 0) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
}

// A helper process started with its session in its environment is known by it, whatever its
// hello says.
TEST_F(RpcInProcess, SessionComesFromThePeerProcess) {
  ASSERT_EQ(Serve(u"ncalrpc", u"who"), RPC_S_OK);
  ScopedEnv session("TSL_SESSION_ID", "31");
  Child child({"who-session", "ncalrpc", "", "who"});
  EXPECT_EQ(child.ReadLine(), "0 31");
}

// ---- two computers ----

TEST(RpcNetwork, NamedPipeReachesAnotherComputerRoot) {
  TempDir net;
  TempDir wks, srv;
  tsl::testing::WriteFile(wks.File("computer-name"), "WKS\n");
  tsl::testing::WriteFile(srv.File("computer-name"), "SRV\n");
  mkdir(net.File("network").c_str(), 0755);
  ASSERT_EQ(symlink(wks.path().c_str(), net.File("network/WKS").c_str()), 0);
  ASSERT_EQ(symlink(srv.path().c_str(), net.File("network/SRV").c_str()), 0);
  ScopedEnv network("TSL_NETWORK", net.File("network").c_str());

  std::unique_ptr<Child> server;
  {
    ScopedEnv root("TSL_ROOT", srv.path().c_str());
    server = std::make_unique<Child>(std::vector<std::string>{"serve", "ncacn_np", "\\pipe\\x"});
    ASSERT_EQ(server->ReadLine(), "ready");
  }
  ScopedEnv root("TSL_ROOT", wks.path().c_str());
  EXPECT_EQ(rpc::LocalComputerName(), u"WKS");

  for (const char16_t* address : {u"SRV", u"\\\\srv"}) {
    RPC_BINDING_HANDLE b = echo::Bind(u"ncacn_np", address, u"\\pipe\\x");
    echo::Who who;
    ASSERT_EQ(echo::WhoAmI(b, &who), RPC_S_OK);
    EXPECT_TRUE(who.remote);
    EXPECT_TRUE(who.attr_remote);
    EXPECT_EQ(who.computer, u"WKS");
    EXPECT_EQ(who.protseq, RPC_PROTSEQ_NMP);
    EXPECT_EQ(who.uid, getuid());  // the computer never changes the uid
    RpcBindingFree(&b);
  }

  // ncalrpc stays in its own root: the same endpoint name is not found from WKS, and another
  // computer's name is not an ncalrpc address.
  RPC_BINDING_HANDLE local = echo::Bind(u"ncalrpc", u"", u"x");
  echo::Ints in, out;
  EXPECT_EQ(echo::EchoInts(local, in, &out), RPC_S_SERVER_UNAVAILABLE);
  RpcBindingFree(&local);
  RPC_STATUS st;
  EXPECT_EQ(echo::Bind(u"ncalrpc", u"SRV", u"x", u"", &st), nullptr);
  EXPECT_EQ(st, RPC_S_INVALID_NET_ADDR);
  // Unknown computers and names that try to leave the network folder.
  for (const char16_t* address : {u"NOPE", u"../SRV", u"SRV/..", u"."}) {
    RPC_BINDING_HANDLE b = echo::Bind(u"ncacn_np", address, u"\\pipe\\x");
    EXPECT_EQ(echo::EchoInts(b, in, &out), RPC_S_SERVER_UNAVAILABLE);
    RpcBindingFree(&b);
  }

  // Named pipes on the client's own computer count as local.
  ASSERT_EQ(Serve(u"ncacn_np", u"\\pipe\\x"), RPC_S_OK);
  RPC_BINDING_HANDLE own = echo::Bind(u"ncacn_np", u"WKS", u"\\pipe\\x");
  echo::Who who;
  ASSERT_EQ(echo::WhoAmI(own, &who), RPC_S_OK);
  EXPECT_FALSE(who.remote);
  RpcBindingFree(&own);
  rpc::ServerShutdown();
}

}  // namespace
