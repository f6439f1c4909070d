// tslcore as a process, driven by jobfeed as the driver would drive it: readiness, page files,
// private endpoints and named objects, stepping aside, the idle rule, the rundown of a job
// whose driver died, and the exit procedure. Page files are judged by ImageMagick.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/shared/rpc/EngineRpc.h"
#include "gtest/gtest.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Rpc.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tsl::testing::BuiltFile;

// A sanitizer build starts processes several times slower; timing bounds grow with it.
// The sanitizer's runtime is linked into the test binary whenever the programs carry it.
const int kSlowdown = tsl::testing::Sanitized() ? 5 : 1;
// A program that ends by itself is given this long: on a loaded machine a start alone can take
// seconds, and a program that serves instead of ending never ends on its own.
constexpr int kEndsByItselfMs = 60000;

using Child = tsl::testing::ChildProcess;

class TslcoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(driver_);
    fs::copy_file(BuiltFile("tslcore"), driver_ + "/tslcore");
    fs::copy_file(BuiltFile("tslcore.tlb"), driver_ + "/tslcore.tlb");
    fs::copy_file(TSL_MACRO_SCRIPT, driver_ + "/tsl.us");
    for (const char* sub : {"out", "tmp", "in"})
      fs::create_directories(work_.File(sub));
  }

  // Starts the engine as the driver does: the starter makes the ready event, then waits.
  std::unique_ptr<Child> StartEngine(const std::string& event, const std::string& endpoint) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, win::Utf8ToUtf16(event).c_str());
    EXPECT_NE(ready, nullptr);
    auto child =
        std::make_unique<Child>(std::vector<std::string>{driver_ + "/tslcore", event, endpoint});
    EXPECT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "the engine got ready";
    CloseHandle(ready);
    return child;
  }

  tsl::testing::ProgramResult Feed(const std::string& endpoint, std::vector<std::string> extra) {
    std::vector<std::string> argv = {BuiltFile("jobfeed"),
                                     "--endpoint",
                                     endpoint,
                                     "--temp",
                                     work_.File("tmp"),
                                     "--output",
                                     work_.File("out") + "/page&[PageNo].bmp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return tsl::testing::RunProgram(argv);
  }

  // The folder's files, without the automation server's endpoints ("com.<pid>.<n>").
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().rfind("com.", 0) != 0)
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir work_;
  std::string driver_;
};

TEST_F(TslcoreTest, ServesAJobOverRpcAndEndsOnExit) {
  const std::string event = "TSLCORE_SE_1_e2e_00000001", endpoint = "TSL1_1_e2e_00000001";
  auto engine = StartEngine(event, endpoint);
  // The endpoints and the ready event are private to the engine's user: each socket is in a
  // folder of that user's under the endpoint's name, where nobody else can put a name.
  EXPECT_EQ(Files(root_.path() + "/run/rpc/np").size(), 1u);
  for (const char* protseq : {"lrpc", "np"}) {
    const std::string folder = root_.path() + "/run/rpc/" + protseq + "/" + endpoint;
    EXPECT_EQ(Mode(folder), 0711u) << folder;
    EXPECT_EQ(Mode(folder + "/endpoint"), 0600u) << folder;
  }
  EXPECT_EQ(Mode(win::NamedObjectPath(win::Utf8ToUtf16(event))), 0600u);

  auto fed = Feed(endpoint, {"--pages", "3", "--format", "bmp", "--write-input", work_.File("in")});
  ASSERT_EQ(fed.exit_code, 0) << fed.out << fed.err;
  auto pages = Files(work_.File("out"));
  auto inputs = Files(work_.File("in"));
  ASSERT_EQ(pages.size(), 3u) << fed.out;
  ASSERT_EQ(inputs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto id = tsl::testing::RunProgram({tsl::testing::OracleTool("identify"), pages[i]});
    EXPECT_EQ(id.exit_code, 0) << id.err;
    EXPECT_NE(id.out.find("BMP"), std::string::npos) << id.out;
    auto cmp = tsl::testing::RunProgram(
        {tsl::testing::OracleTool("compare"), "-metric", "AE", inputs[i], pages[i], "null:"});
    EXPECT_EQ(cmp.exit_code, 0) << pages[i] << ": " << cmp.err;
    EXPECT_EQ(cmp.err.substr(0, 1), "0") << pages[i] << ": " << cmp.err;
  }

  std::u16string text = u"ncalrpc:[" + win::Utf8ToUtf16(endpoint) + u"]";
  RPC_BINDING_HANDLE binding = nullptr;
  ASSERT_EQ(RpcBindingFromStringBindingW(text.data(), &binding), RPC_S_OK);
  EXPECT_NE(tslrpc::EngineExit(binding), RPC_S_OK) << "the call does not come back";
  RpcBindingFree(&binding);
  ASSERT_TRUE(engine->Wait(kEndsByItselfMs));
  EXPECT_EQ(engine->code(), 0);
}

TEST_F(TslcoreTest, ASecondInstanceWithoutNamesStepsAside) {
  tsl::testing::ScopedEnv session("TSL_SESSION_ID", "5");
  Child first({driver_ + "/tslcore"});
  // The first instance builds its names and serves.
  std::string lrpc = root_.path() + "/run/rpc/lrpc";
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && (!fs::exists(lrpc) || Files(lrpc).empty()))
    // Poll pause; the deadline is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Files(lrpc).size(), 1u);

  Child second({driver_ + "/tslcore"});
  EXPECT_FALSE(second.Wait(1000)) << "it keeps its main loop without a server";
  EXPECT_EQ(Files(lrpc).size(), 1u);

  // In listener mode a user without printer connections needs no engine at all.
  Child listener({driver_ + "/tslcore", "-PM"});
  ASSERT_TRUE(listener.Wait(kEndsByItselfMs));
  EXPECT_EQ(listener.code(), 0);
  EXPECT_FALSE(first.Wait(0));
}

TEST_F(TslcoreTest, RegistrationSwitchesEndTheStartWithoutServing) {
  for (const char* item : {"-regserver", "/UnregServer"}) {
    Child child({driver_ + "/tslcore", item});
    ASSERT_TRUE(child.Wait(kEndsByItselfMs)) << item;
    EXPECT_EQ(child.code(), 0);
  }
  EXPECT_FALSE(fs::exists(root_.path() + "/run/rpc/lrpc") &&
               !fs::is_empty(root_.path() + "/run/rpc/lrpc"));
}

TEST_F(TslcoreTest, EndsOneTickAfterTheLastReleaseOnceTheGracePeriodIsOver) {
  tsl::testing::ScopedEnv tick("TSL_ENGINE_TICK_MS", "10");
  const std::string endpoint = "TSL1_1_idle_00000001";
  auto engine = StartEngine("TSLCORE_SE_1_idle_00000001", endpoint);
  // Idle from its start, it outlives the 1000 "seconds".
  EXPECT_FALSE(engine->Wait(10500));
  auto fed = Feed(endpoint, {"--pages", "1"});
  auto released = Clock::now();
  ASSERT_EQ(fed.exit_code, 0) << fed.out << fed.err;
  ASSERT_TRUE(engine->Wait(2000 * kSlowdown));
  EXPECT_EQ(engine->code(), 0);
  EXPECT_LT(Clock::now() - released, std::chrono::seconds(2 * kSlowdown));
}

TEST_F(TslcoreTest, AJobWhoseDriverDiesIsRunDownAndTheEngineServesOn) {
  const std::string endpoint = "TSL1_1_abort_00000001";
  auto engine = StartEngine("TSLCORE_SE_1_abort_00000001", endpoint);
  auto aborted = Feed(endpoint, {"--pages", "2", "--abort-after-bands", "2", "--height", "300"});
  EXPECT_EQ(aborted.exit_code, 3) << aborted.out << aborted.err;
  // The rundown finishes the job once the engine notices the connection has gone; nothing
  // stays in the job's temporary folder.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline && !Files(work_.File("tmp")).empty())
    // Poll pause; the deadline is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Files(work_.File("tmp")).empty());
  auto fed = Feed(endpoint, {"--pages", "1"});
  EXPECT_EQ(fed.exit_code, 0) << fed.out << fed.err;
  EXPECT_FALSE(engine->Wait(0));
}

}  // namespace
