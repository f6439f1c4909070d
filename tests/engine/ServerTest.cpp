// The engine's process spine in-process: instance names, the ready event, the work queue, and
// the RPC server with its per-call checks, reached through the driver's stubs.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "driver/shared/Records.h"
#include "driver/shared/rpc/EngineRpc.h"
#include "engine/api/PrinterStatus.h"
#include "engine/server/EngineServer.h"
#include "engine/server/InstanceNames.h"
#include "engine/server/ServeInstance.h"
#include "gtest/gtest.h"
#include "imaging/formats/ImageFunctions.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"
#include "platform/shell/ShellExecute.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"
#include "tests/engine/FakeDriver.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

// Both names carry the account and the session: backslash and blanks turn into underscores, and
// the session is written as eight hex digits, so 0x1a ends a name as 0000001a. In the long case
// HOST, the backslash and the 31 characters up to "goes" fill the 36, which drops XYZ.
TEST(InstanceNames, AccountAndSessionMakeBothNames) {
  struct Case {
    std::u16string account;
    DWORD session;
    const char16_t* event;
    const char16_t* endpoint;
  };
  const Case cases[] = {
      {u"CORP\\print desk", 1, u"Global\\TSLCORE_SE_1_CORP_print_desk_00000001",
       u"TSL1_1_CORP_print_desk_00000001"},
      {u"CORP\\print desk", kNonInteractiveSession,
       u"Global\\TSLCORE_SE_1_CORP_print_desk_ffffffff", u"TSL1_1_CORP_print_desk_ffffffff"},
      // Cut to 36 characters before the blanks are replaced.
      {u"HOST\\a very long user name that goesXYZ", 0x1a,
       u"Global\\TSLCORE_SE_1_HOST_a_very_long_user_name_that_goes_0000001a",
       u"TSL1_1_HOST_a_very_long_user_name_that_goes_0000001a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatReadyEventName(c.account, c.session, true), c.event);
    // The third argument decides only on the "Global\" prefix. That prefix is 7 characters long,
    // so substr(7) leaves the name expected without it.
    EXPECT_EQ(FormatReadyEventName(c.account, c.session, false), std::u16string(c.event).substr(7));
    std::u16string endpoint = FormatEndpointName(c.account, c.session);
    EXPECT_EQ(endpoint, c.endpoint);
    // The longest case reaches the bound exactly: 7 characters of "TSL1_1_", 36 of account, one
    // underscore and 8 hex digits make 52.
    EXPECT_LE(endpoint.size(), 52u);
  }
}

TEST(InstanceNames, ReadyEventIsPrivateAndForeignOwnersAreRefused) {
  tsl::testing::ScopedMachineRoot root;
  const std::u16string name = u"TSLCORE_SE_1_test_00000001";
  HANDLE event = CreateReadyEvent(name);
  ASSERT_NE(event, nullptr);
  struct stat st;
  ASSERT_EQ(stat(win::NamedObjectPath(name).c_str(), &st), 0);
  // The event is backed by a file, so its privacy shows in the mode bits. The mask 0777 drops the
  // file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Opening our own event again is fine and says that it existed.
  HANDLE again = CreateReadyEvent(name);
  ASSERT_NE(again, nullptr);
  // The last error is the only sign that tells an opened event from a new one, so it has to be
  // read before CloseHandle or another platform call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);
  // Giving a file to another account takes root, so without it this part is skipped. The group
  // argument of -1 leaves the group as it is.
  if (geteuid() == 0) {
    // An event that another account holds could be signalled or held by it: refused even where
    // the platform would let root open it.
    ASSERT_EQ(chown(win::NamedObjectPath(name).c_str(), 4242, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(CreateReadyEvent(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  CloseHandle(event);
}

TEST(InstanceNames, ReadyEventWithoutEndpointIsAStartupFailure) {
  tsl::testing::ScopedMachineRoot root;
  const std::u16string name = u"TSLCORE_SE_1_noendpoint_00000001";
  // Only the event name is passed here, with no endpoint, while the next call passes an empty
  // endpoint. Both have to answer 0, and the failing stat afterwards shows that neither left an
  // event behind for a starter to wait on.
  EXPECT_EQ(StartEngineServer({name}), 0);
  EXPECT_EQ(ServeInstance(name, u"", false), 0);
  struct stat st;
  EXPECT_NE(stat(win::NamedObjectPath(name).c_str(), &st), 0) << "no event, no server";
}

TEST(WorkQueue, ItemsPostedDuringAPassRunInThatPassInOrder) {
  EngineServer& server = EngineServer::Instance();
  std::vector<int> order;
  // The nested post happens while item 1 runs, when item 2 is already queued, so 3 lands behind 2.
  // A pass that took only the items present at its start would end with {1, 2}. The lambdas hold
  // `order` by reference, so they must all have run before the test returns.
  server.PostWork([&] {
    order.push_back(1);
    server.PostWork([&] { order.push_back(3); });
  });
  server.PostWork([&] { order.push_back(2); });
  server.RunQueuedWork();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WorkQueue, UseCountDecidesIdleness) {
  EngineServer& server = EngineServer::Instance();
  const long base = server.use_count();
  // The engine is one instance for the whole process. A count left over from another test would
  // shift every number below, so the test stops here unless it starts from 0.
  ASSERT_EQ(base, 0);
  EXPECT_TRUE(server.IsIdle());
  // AddRef and Release return the count after the change. One Release after two AddRefs therefore
  // gives 1, which is still not idle; only the Release that reaches 0 makes the engine idle again.
  EXPECT_EQ(server.AddRef(), 1);
  EXPECT_EQ(server.AddRef(), 2);
  EXPECT_EQ(server.Release(), 1);
  EXPECT_FALSE(server.IsIdle());
  EXPECT_EQ(server.Release(), 0);
  EXPECT_TRUE(server.IsIdle());
}

// A served engine in this process: the RPC server and main loop on a thread of their own. The
// endpoint admits every local uid, so that the per-call checks are what refuses a caller.
class EngineRpcTest : public ::testing::Test {
 protected:
  // The event exists before the thread starts because the server thread is handed it to signal.
  // Waiting for it keeps a test from binding to an endpoint that is not served yet; after 10 s the
  // setup fails instead of hanging.
  void SetUp() override {
    ready_ = CreateReadyEvent(u"TSLCORE_SE_1_rpc_test");
    ASSERT_NE(ready_, nullptr);
    loop_ = std::thread(
        [this] { EngineServer::Instance().RunRpcServer(kEndpoint, ready_, /*world=*/true); });
    ASSERT_EQ(WaitForSingleObject(ready_, 10000), WAIT_OBJECT_0);
  }
  // The order matters: the presented identity is reset and the client bindings are freed while the
  // server still runs, then the loop is ended and joined. The event is closed last, since the loop
  // thread was given the handle.
  void TearDown() override {
    rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
    for (RPC_BINDING_HANDLE& b : bindings_)
      RpcBindingFree(&b);
    DWORD thread = 0;
    // A thread id of 0 gives WM_QUIT nowhere to go, and the join below would then wait forever.
    // The ready event alone does not promise that the id is set, so this yields until it is.
    while ((thread = EngineServer::Instance().loop_thread()) == 0)
      std::this_thread::yield();
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
    loop_.join();
    rpc::ServerShutdown();
    CloseHandle(ready_);
  }
  // Makes a client binding either over the named pipe of this computer or over local RPC, as in
  // ncalrpc:[TSL1_1_rpc_test]. The fixture keeps the handle and frees it in TearDown, so a test
  // that frees one itself must also take it out of `bindings_`.
  RPC_BINDING_HANDLE Bind(bool pipe) {
    std::u16string text =
        pipe ? u"ncacn_np:" + rpc::LocalComputerName() + u"[\\pipe\\" + kEndpoint + u"]"
             : u"ncalrpc:[" + std::u16string(kEndpoint) + u"]";
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(text.data(), &binding), RPC_S_OK);
    bindings_.push_back(binding);
    return binding;
  }

  static constexpr const char16_t* kEndpoint = u"TSL1_1_rpc_test";
  tsl::testing::ScopedMachineRoot root_;
  HANDLE ready_ = nullptr;
  std::thread loop_;
  std::vector<RPC_BINDING_HANDLE> bindings_;
};

// Copies at most capacity - 1 characters and then terminates, so a longer text is cut. The
// capacity must be at least 1, because 0 - 1 would wrap to a huge size.
void SetField(char16_t* field, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = 0;
}

// Every JobStream procedure; the job-handle ones on a handle the caller made up, which only the
// caller check stops before the handle is looked up.
std::vector<DWORD> JobStreamStatuses(RPC_BINDING_HANDLE binding) {
  std::vector<DWORD> statuses;
  std::vector<uint8_t> settings(sizeof(JobSettings));
  tslrpc::JobHandle job = nullptr;
  // 5992 is the record length the server accepts, so a refusal here comes from the caller check
  // and not from the length. A wrong length would show up differently: the call succeeds and the
  // job handle stays null.
  statuses.push_back(tslrpc::JobCreate(binding, settings.data(), 5992, &job));
  rpc::ContextId id;
  id.bytes.fill(7);
  long result = 0;
  PageRecord page{};
  DWORD code = 0;
  tslrpc::JobHandle fake = rpc::NewClientContext(binding, id);
  statuses.push_back(tslrpc::JobStartPage(fake, &page, sizeof(page), nullptr, &result));
  statuses.push_back(tslrpc::JobAddStripe(fake, 0, &result));
  statuses.push_back(tslrpc::JobEndPage(fake, &result));
  statuses.push_back(tslrpc::JobReportResult(fake, &code, 4, &result));
  statuses.push_back(tslrpc::JobClose(&fake, &result));
  return statuses;
}

TEST_F(EngineRpcTest, ForeignUidIsRefusedByEveryProcedure) {
  rpc::TestPresentConnectionsAs(4242u, std::nullopt);
  RPC_BINDING_HANDLE b = Bind(false);
  for (DWORD st : JobStreamStatuses(b))
    EXPECT_EQ(st, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  long result = 0;
  char16_t text[16];
  std::vector<uint8_t> sid(12);
  // Braced initialisers run from left to right, so EngineExit comes last, after the other
  // procedures have been tried.
  const DWORD control[] = {
      tslrpc::EngineAddRef(b, &result),
      tslrpc::EngineRelease(b, &result),
      tslrpc::EngineGetProcessId(b, &result),
      tslrpc::EngineGrantProcessAccess(b, sid.data(), 12, 0x40, &result),
      tslrpc::EngineGetDescription(b, text, 16, &result),
      tslrpc::EngineGetAboutText(b, 0, text, 16, &result),
      tslrpc::EngineShowMessage(b, u"hello", &result),
      tslrpc::EngineAddPrinterConnection(b, u"\\\\SERVER\\Tessaline", &result),
      tslrpc::EngineSetupUserProfiles(b, u"Tessaline", &result),
      tslrpc::EngineExit(b),
  };
  for (DWORD st : control)
    EXPECT_EQ(st, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(EngineServer::Instance().use_count(), 0);
}

TEST_F(EngineRpcTest, CallerFromAnotherComputerIsRefused) {
  // Only the computer is replaced; the uid stays the real one. The refusal therefore rests on
  // where the caller comes from, even though its account would be accepted.
  rpc::TestPresentConnectionsAs(std::nullopt, u"OTHERPC");
  RPC_BINDING_HANDLE b = Bind(true);
  for (DWORD st : JobStreamStatuses(b))
    EXPECT_EQ(st, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  long result = 0;
  EXPECT_EQ(tslrpc::EngineAddRef(b, &result), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(EngineRpcTest, OwnUidOverThePipeOfThisComputerIsServed) {
  RPC_BINDING_HANDLE b = Bind(true);
  long result = 0;
  ASSERT_EQ(tslrpc::EngineAddRef(b, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(tslrpc::EngineAddRef(b, &result), RPC_S_OK);
  EXPECT_EQ(result, 2);
  ASSERT_EQ(tslrpc::EngineRelease(b, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(EngineServer::Instance().IsIdle());
  ASSERT_EQ(tslrpc::EngineRelease(b, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(tslrpc::EngineGetProcessId(b, &result), RPC_S_OK);
  // Server and client share this process, so the id returned over the pipe must be the test's own.
  EXPECT_EQ(result, static_cast<long>(getpid()));
  // No process DACL exists to write: the grant answers 0 instead of claiming success.
  std::vector<uint8_t> sid = {1, 1, 0, 0, 0, 0, 0, 5, 6, 0, 0, 0};
  ASSERT_EQ(tslrpc::EngineGrantProcessAccess(b, sid.data(), 12, 0x40, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
}

TEST_F(EngineRpcTest, RecordsOfAnotherLengthAreRefused) {
  RPC_BINDING_HANDLE b = Bind(false);
  std::vector<uint8_t> settings(5991);
  tslrpc::JobHandle job = nullptr;
  // The lengths tried are one below and one above 5992. The refusal is not an RPC error: the
  // status is RPC_S_OK and only the null job handle tells the caller.
  ASSERT_EQ(tslrpc::JobCreate(b, settings.data(), 5991, &job), RPC_S_OK);
  EXPECT_EQ(job, nullptr);
  settings.resize(5993);
  ASSERT_EQ(tslrpc::JobCreate(b, settings.data(), 5993, &job), RPC_S_OK);
  EXPECT_EQ(job, nullptr);
}

TEST_F(EngineRpcTest, AboutTextsAreCutToTheBufferAndUnknownKindsFail) {
  RPC_BINDING_HANDLE b = Bind(false);
  long result = 0;
  char16_t text[8];
  ASSERT_EQ(tslrpc::EngineGetAboutText(b, 0, text, 5, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  // The size counts the terminator: 5 leaves room for the quote, M, y and the blank, and 8 further
  // down leaves room for seven characters.
  EXPECT_EQ(std::u16string(text), u"\"My ");
  for (uint16_t kind : {3, 4, 6}) {
    ASSERT_EQ(tslrpc::EngineGetAboutText(b, kind, text, 8, &result), RPC_S_OK);
    EXPECT_EQ(result, 0) << kind;
  }
  ASSERT_EQ(tslrpc::EngineGetAboutText(b, 2, text, 8, &result), RPC_S_OK);
  EXPECT_EQ(std::u16string(text), u"\"My App");
  // No room, not even for the terminator: nothing is written and the call fails.
  std::memset(text, 0x55, sizeof(text));
  ASSERT_EQ(tslrpc::EngineGetAboutText(b, 0, text, 0, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(tslrpc::EngineGetDescription(b, text, 0, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  // The memset filled each byte with 0x55, so an untouched character reads 0x5555. Even a lone
  // terminator written into the zero-sized buffer would change it.
  EXPECT_EQ(text[0], 0x5555);
  ASSERT_EQ(tslrpc::EngineGetDescription(b, text, 8, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(std::char_traits<char16_t>::length(text), 7u);
}

TEST_F(EngineRpcTest, WebPagesOpenOnTheMainThreadByKind) {
  RPC_BINDING_HANDLE b = Bind(false);
  win::SetShellExecuteRecording(true);
  for (uint16_t kind : {1, 7}) {
    // Each call gets a fresh state, which must stay alive until RpcAsyncCompleteCall has run, so
    // it lives for the whole loop body.
    RPC_ASYNC_STATE state{};
    ASSERT_EQ(RpcAsyncInitializeHandle(&state, sizeof(state)), RPC_S_OK);
    ASSERT_EQ(tslrpc::EngineOpenWebPage(&state, b, kind), RPC_S_OK);
    // Polls for the call's end; 60 s is the bound on a call that never completes.
    for (int i = 0; i < 6000 && RpcAsyncGetCallStatus(&state) == RPC_S_ASYNC_CALL_PENDING; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(RpcAsyncCompleteCall(&state, nullptr), RPC_S_OK);
  }
  auto records = win::TakeShellExecuteRecords();
  win::SetShellExecuteRecording(false);
  ASSERT_EQ(records.size(), 1u) << "kind 7 opens nothing";
  EXPECT_EQ(records[0].verb, "open");
  EXPECT_EQ(records[0].file, "https://tessaline.example/");
  EXPECT_EQ(EngineServer::Instance().use_count(), 0);
}

TEST_F(EngineRpcTest, AJobWhoseClientVanishesMidPageIsFinishedByTheRundown) {
  glib::BindImageFormats();
  tsl::testing::TempDir dir;
  tsl::testing::FakeDriver driver(dir.path());
  // The status is looked up by printer name further down, so this must match the name given to
  // PrinterStatus::Get.
  SetField(driver.settings.printer, 260, u"Rundown printer");
  RPC_BINDING_HANDLE b = Bind(false);
  tslrpc::JobHandle job = nullptr;
  ASSERT_EQ(tslrpc::JobCreate(b, &driver.settings, sizeof(JobSettings), &job), RPC_S_OK);
  ASSERT_NE(job, nullptr);
  PageRecord page{32, 64, 0, 0, 96, 96 * 32, 2};
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      page.band_bytes, nullptr);
  long result = 0;
  ASSERT_EQ(tslrpc::JobStartPage(job, &page, sizeof(page), section, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  // A page record of another length is refused; the job goes on.
  ASSERT_EQ(tslrpc::JobStartPage(job, &page, 27, nullptr, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(tslrpc::JobAddStripe(job, 96 * 32, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  CloseHandle(section);
  PrinterStatus& status = PrinterStatus::Get(u"Rundown printer");
  // Seeing the rendering state first makes the later ST_READY meaningful: it has to come from the
  // job being finished, not from a printer that was never busy.
  EXPECT_EQ(status.state(), ST_RENDERING);
  // The client goes away without ending the page or closing the job.
  rpc::FreeClientContext(job);
  // This is the binding `b`, the only one this test made. Popping it after the free keeps TearDown
  // from freeing the same handle again.
  RpcBindingFree(&bindings_.back());
  bindings_.pop_back();
  // Polls for the rundown; 60 s is the bound on one that never runs.
  for (int i = 0; i < 6000 && status.state() != ST_READY; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The poll also ends when its 6000 rounds of 10 ms run out, so the state is checked once more to
  // tell a finished job from a timeout.
  EXPECT_EQ(status.state(), ST_READY);
}

}  // namespace
}  // namespace engine
