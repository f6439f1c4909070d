// The listener against the real port monitor: a spooler with tslport runs on the test's root,
// this process keeps a printer connection to its own computer, and a ListenerNotify on the
// port monitor reaches the listener, which opens a remote session to this process's engine
// interfaces. When the spooler goes away the listener retries once a second.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "driver/shared/rpc/MonitorRpc.h"
#include "driver/shared/rpc/SessionRpc.h"
#include "engine/remote/PrinterConnection.h"
#include "engine/remote/RemoteSinks.h"
#include "engine/remote/SessionHost.h"
#include "engine/server/EngineServer.h"
#include "engine/settings/Settings.h"
#include "gtest/gtest.h"
#include "platform/rpc/Runtime.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using namespace engine;
using namespace std::chrono_literals;
using tsl::testing::BuiltFile;
using tsl::testing::WaitUntil;

constexpr char16_t kEndpoint[] = u"TSL1_monitor_link_test";

class MonitorLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0) << "spoolsv did not start";
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), BuiltFile("tslport.so"),
                                             u"TSL Port Monitor", u"tslport.so"));

    EngineServer::Instance();
    InstallRemoteSession();
    std::u16string lrpc = u"ncalrpc", np = u"ncacn_np", endpoint = kEndpoint,
                   pipe = u"\\pipe\\" + endpoint;
    ASSERT_EQ(RpcServerUseProtseqEpW(lrpc.data(), 16, endpoint.data(), nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerUseProtseqEpW(np.data(), 16, pipe.data(), nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&tslrpc::kRemoteSessionServer, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);
    computer_ = GetSessionIdentity().computer;
  }
  void TearDown() override {
    StopSpooler();
    ResetConnectionsForTesting();
    rpc::ServerShutdown();
  }
  void StopSpooler() {
    if (spooler_ > 0) {
      tsl::testing::StopSpoolerProcess(spooler_);
      spooler_ = -1;
    }
  }
  long Notify() {
    std::u16string text = u"ncalrpc:[tslport]";
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcBindingFromStringBindingW(text.data(), &binding) != RPC_S_OK)
      return -1;
    long result = -1;
    if (tslrpc::NotifyListeners(binding, computer_.c_str(), GetSessionIdentity().user, kEndpoint,
                                &result) != RPC_S_OK)
      result = -1;
    RpcBindingFree(&binding);
    return result;
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::ScopedEnv session_{"TSL_SESSION_ID", "5"};
  tsl::testing::ScopedEnv interactive_{"TSL_INTERACTIVE", "1"};
  pid_t spooler_ = -1;
  std::u16string computer_;
};

TEST_F(MonitorLinkTest, ListenerNotifyOpensASessionAndTheListenerOutlivesTheMonitor) {
  AddPrinterConnection(computer_.c_str(), u"Shared");
  AddPrinterConnection(computer_.c_str(), u"Second");
  EXPECT_EQ(PrinterConnectionCount(), 1u);
  PrinterConnection* connection = FindConnectionForTesting(computer_.c_str());
  ASSERT_NE(connection, nullptr);

  // The port monitor answers 0 until the listener's call is open, then the listener's 1.
  long result = 0;
  ASSERT_TRUE(WaitUntil([&] { return (result = Notify()) == 1; }, 10s)) << result;
  RemoteSessionProxy* session = AcquireSession(computer_.c_str());
  ASSERT_NE(session, nullptr);

  user::Script(user::Expect().TextContains(u"Overwrite?").Answer(IDYES));
  {
    RemoteJobProgress progress(session);
    progress.SetText(0, 1, u"Converting");
    EXPECT_EQ(progress.MessageBox(u"Job", u"Overwrite?", MB_YESNO), IDYES);
    EXPECT_NE(connection->progress, nullptr);
  }
  EXPECT_TRUE(WaitUntil([&] { return !connection->session_running; }, 10s));
  std::string error;
  EXPECT_TRUE(user::ScriptDone(1000, &error)) << error;
  ASSERT_EQ(user::MessageBoxLog().size(), 1u);
  EXPECT_EQ(user::MessageBoxLog()[0].title, u"Job on " + computer_);

  // Without the port monitor the listener tries again once a second, indefinitely.
  StopSpooler();
  const uint32_t before = connection->attempts;
  // Part of what is tested: the pace of the attempts, counted over 3.5 s.
  std::this_thread::sleep_for(3500ms);
  const uint32_t tries = connection->attempts - before;
  EXPECT_GE(tries, 2u);
  EXPECT_LE(tries, 5u);
}

}  // namespace
