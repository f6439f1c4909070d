// Printer connections and remote sessions in one process: the test serves RemoteSession on
// its own root and is both the workstation engine (connection, ConnectToEngine, client
// session, local sinks) and the print server's engine (session host, remote sinks).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "driver/shared/rpc/SessionRpc.h"
#include "engine/progress/Sinks.h"
#include "engine/remote/PrinterConnection.h"
#include "engine/remote/RemoteSinks.h"
#include "engine/remote/SessionHost.h"
#include "engine/server/ConnectionScan.h"
#include "engine/server/EngineServer.h"
#include "engine/settings/Settings.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/Runtime.h"
#include "platform/user/Testing.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;
using namespace std::chrono_literals;
using tsl::testing::WaitUntil;

constexpr char16_t kEndpoint[] = u"TSL1_remote_test";

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    EngineServer::Instance();
    InstallRemoteSession();
    std::u16string lrpc = u"ncalrpc", np = u"ncacn_np", endpoint = kEndpoint,
                   pipe = u"\\pipe\\" + endpoint;
    ASSERT_EQ(RpcServerUseProtseqEpW(lrpc.data(), 16, endpoint.data(), nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerUseProtseqEpW(np.data(), 16, pipe.data(), rpc::kWorldAccess), RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&tslrpc::kRemoteSessionServer, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);
    computer_ = GetSessionIdentity().computer;
  }
  void TearDown() override {
    rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
    ResetConnectionsForTesting();
    rpc::ServerShutdown();
  }
  // Runs `body` on a thread of its own while this (main) thread serves the engine's work queue,
  // which the local progress window needs.
  void RunWithMainLoop(const std::function<void()>& body) {
    std::atomic<bool> stop{false};
    std::thread worker([&] {
      body();
      stop = true;
      EngineServer::Instance().Wake();
    });
    EngineServer::Instance().RunUntil(stop);
    worker.join();
  }
  tsl::testing::ScopedMachineRoot root_;
  std::u16string computer_;
};

// A session opened by ConnectToEngine shows the server job's progress here, and the box's
// answer goes back to the server's caller.
TEST_F(RemoteTest, SessionCarriesProgressAndMessageBoxAnswer) {
  AddPrinterConnection(computer_.c_str(), u"Shared");
  ASSERT_EQ(PrinterConnectionCount(), 1u);
  PrinterConnection* connection = FindConnectionForTesting(computer_.c_str());
  ASSERT_NE(connection, nullptr);

  user::Script(user::Expect().TextContains(u"Replace the file?").Answer(IDNO));
  RunWithMainLoop([&] {
    ASSERT_EQ(ConnectToEngine(connection->cookie, kEndpoint), 1);
    EXPECT_EQ(EngineServer::Instance().use_count(), 1);
    {
      // The server's job: sinks of a job printed on this computer's session.
      RemoteJobProgress progress(AcquireSession(computer_.c_str()));
      progress.Show(1);
      progress.SetText(0, 2, u"Page text");
      progress.Begin(4);
      // Part of what is tested: a page comes after the sinks' least interval between updates.
      std::this_thread::sleep_for(120ms);
      progress.SetPage(2, 4);
      EXPECT_FALSE(progress.IsCancelled());
      EXPECT_EQ(progress.MessageBox(u"Save", u"Replace the file?", MB_YESNO), IDNO);
      ASSERT_NE(connection->progress, nullptr);
      auto* local = static_cast<LocalJobProgress*>(connection->progress);
      EXPECT_EQ(local->percent(), 50);
      EXPECT_EQ(local->text(), u"Page text");
    }
    // Releasing the progress ended the session on both sides.
    EXPECT_TRUE(WaitUntil([&] { return !connection->session_running; }, 5s));
    EXPECT_EQ(AcquireSession(computer_.c_str()), nullptr);
    EXPECT_TRUE(WaitUntil([] { return EngineServer::Instance().use_count() == 0; }, 5s));
  });
  std::string error;
  EXPECT_TRUE(user::ScriptDone(1000, &error)) << error;
  auto boxes = user::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, u"Save on " + computer_);
}

// Cookies are ids checked on every use: a forged or wide one names no connection; an endpoint
// where no engine listens gives 0 and no notifier.
TEST_F(RemoteTest, ConnectToEngineRefusesUnknownCookiesAndDeadEndpoints) {
  AddPrinterConnection(computer_.c_str(), u"Shared");
  PrinterConnection* connection = FindConnectionForTesting(computer_.c_str());
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(LookupConnection(0), nullptr);
  EXPECT_EQ(LookupConnection(connection->cookie + 1), nullptr);
  EXPECT_EQ(LookupConnection(uint64_t{connection->cookie} | (uint64_t{1} << 32)), nullptr);
  EXPECT_EQ(ConnectToEngine(connection->cookie ^ 0x5A5A5A5A, kEndpoint), 0);
  EXPECT_EQ(ConnectToEngine(uint64_t{connection->cookie} << 32, kEndpoint), 0);
  EXPECT_EQ(ConnectToEngine(connection->cookie, u"TSL1_nobody_listens"), 0);
  EXPECT_EQ(connection->notifier, nullptr);
  EXPECT_EQ(connection->binding, nullptr);
  EXPECT_FALSE(connection->session_running);
}

// Two printers on one server share one connection; names differing in case are two servers.
TEST_F(RemoteTest, OneConnectionPerServerName) {
  AddPrinterConnection(u"\\\\SERVER1", u"First");
  AddPrinterConnection(u"\\\\SERVER1", u"Second");
  EXPECT_EQ(PrinterConnectionCount(), 1u);
  EXPECT_EQ(FindConnectionForTesting(u"\\\\SERVER1")->printer_name, u"First");
  AddPrinterConnection(u"\\\\server1", u"Third");
  EXPECT_EQ(PrinterConnectionCount(), 2u);
  // Long names are cut to the record's sizes.
  AddPrinterConnection(u"\\\\A23456789012345678901", std::u16string(200, u'p').c_str());
  PrinterConnection* cut = FindConnectionForTesting(u"\\\\A234567890123456");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->printer_name.size(), 127u);
}

// A server whose port monitor is unreachable: one attempt a second, never giving up.
TEST_F(RemoteTest, ListenerRetriesOnceASecond) {
  AddPrinterConnection(u"\\\\NOSUCHSERVER", u"P");
  PrinterConnection* connection = FindConnectionForTesting(u"\\\\NOSUCHSERVER");
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return connection->attempts >= 1; }, 5s));
  const uint32_t first = connection->attempts;
  // Part of what is tested: the pace of the attempts, counted over 3 s.
  std::this_thread::sleep_for(3s);
  const uint32_t more = connection->attempts - first;
  EXPECT_GE(more, 2u);
  EXPECT_LE(more, 4u);
}

// Sessions are per client computer and only for the engine's own user.
TEST_F(RemoteTest, SessionsAreKeptPerComputerAndRefusedToOtherUsers) {
  auto open_session = [](std::atomic<long>* result) {
    std::u16string text = std::u16string(u"ncalrpc:[") + kEndpoint + u"]";
    RPC_BINDING_HANDLE binding = nullptr;
    RpcBindingFromStringBindingW(text.data(), &binding);
    long value = -1;
    tslrpc::SessionRun(
        binding, 77, [](const tslrpc::SessionCall&) -> long { return 0; }, &value);
    *result = value;
    RpcBindingFree(&binding);
  };
  // Another uid: refused at once, no session.
  rpc::TestPresentConnectionsAs(geteuid() + 1000, u"OTHERPC");
  std::atomic<long> refused{-1};
  std::thread stranger(open_session, &refused);
  stranger.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(AcquireSession(u"\\\\OTHERPC"), nullptr);

  // The engine's user from OTHERPC: a session for OTHERPC only.
  rpc::TestPresentConnectionsAs(std::nullopt, u"OTHERPC");
  std::atomic<long> served{-1};
  std::thread client(open_session, &served);
  RemoteSessionProxy* session = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (session = AcquireSession(u"\\\\otherpc")) != nullptr; }, 5s));
  EXPECT_EQ(AcquireSession(computer_.c_str()), nullptr);
  // A job printed on this computer gets no session of OTHERPC.
  RemoteJobNotifier own(AcquireSession(computer_.c_str()));
  own.NotifyError(u"P", 1, u"silent");

  // Posts racing the end: every one returns, and later ones return at once.
  std::vector<std::thread> posters;
  posters.reserve(4);
  std::atomic<int> returned{0};
  std::latch posting(4);
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      posting.count_down();
      for (int n = 0; n < 50; ++n) {
        tslrpc::SessionCall call;
        call.op = tslrpc::kSessionIsCancelled;
        PostToSession(session, call);
      }
      ++returned;
    });
  }
  posting.wait();
  EndSession(session);
  for (std::thread& t : posters)
    t.join();
  EXPECT_EQ(returned, 4);
  client.join();
  EXPECT_EQ(served, 1);
  tslrpc::SessionCall call;
  call.op = tslrpc::kSessionMessageBox;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PostToSession(session, call), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ReleaseSession(session);
}

// A job whose client computer is this one, none or empty gets local sinks; another computer
// without a session gets silent remote ones.
TEST_F(RemoteTest, FactoriesChooseByClientComputer) {
  std::u16string lower = computer_;
  for (char16_t& c : lower)
    c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  for (const char16_t* local : {static_cast<const char16_t*>(nullptr), u"", lower.c_str()}) {
    JobNotifier* notifier = CreateJobNotifier(local);
    EXPECT_NE(dynamic_cast<LocalJobNotifier*>(notifier), nullptr);
    delete notifier;
  }
  JobProgress* progress = CreateJobProgress(u"\\\\ELSEWHERE");
  ASSERT_NE(dynamic_cast<RemoteJobProgress*>(progress), nullptr);
  EXPECT_FALSE(progress->IsCancelled());
  EXPECT_EQ(progress->MessageBox(u"c", u"t", MB_OK), 0);
  DestroyJobProgress(progress);
}

// With no printer connection at all the logon entry goes and the scan says so.
TEST_F(RemoteTest, ScanWithoutConnectionsRemovesTheLogonEntry) {
  HKEY run = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
            ERROR_SUCCESS);
  const std::u16string value = u"tslcore -PM";
  ASSERT_EQ(RegSetValueExW(run, u"TSL Print Monitor", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  EXPECT_FALSE(ScanPrinterConnections());
  EXPECT_EQ(RegQueryValueExW(run, u"TSL Print Monitor", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(run);
  EXPECT_EQ(PrinterConnectionCount(), 0u);
}

}  // namespace
