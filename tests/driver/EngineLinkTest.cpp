// The engine link against the fake engine started directly: binding by named pipe and by
// ncalrpc, the check of who serves the endpoint, and the job calls' results.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "driver/EngineConnection.h"
#include "driver/EngineLink.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

std::string ReadFile(const std::string& path) {
  return std::filesystem::exists(path) ? tsl::testing::ReadFile(path) : std::string();
}

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

class EngineLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() + "/fake-engine.log";
    setenv("TSL_FAKE_ENGINE_LOG", log_.c_str(), 1);
    setenv("TSL_FAKE_ENGINE_LIFETIME_MS", "20000", 1);
  }
  void TearDown() override {
    for (pid_t pid : engines_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts the fake engine on `endpoint` as `uid` and waits until it is ready. Another user
  // runs a copy it can reach wherever the checkout lies.
  void StartEngine(const std::string& endpoint, uid_t uid) {
    std::string program = Bin("fake_engine");
    if (uid != getuid()) {
      programs_ = std::make_unique<tsl::testing::ReachablePrograms>(
          std::vector<std::string>{"fake_engine"});
      program = programs_->Program("fake_engine");
    }
    std::u16string event_name = u"EngineLinkTest_" + win::Utf8ToUtf16(endpoint);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(event, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != getuid()) {
        passwd* pw = getpwuid(uid);
        if (!pw || setgid(pw->pw_gid) != 0 || setuid(uid) != 0)
          _exit(100);
      }
      std::string name = win::Utf16ToUtf8(event_name);
      execl(program.c_str(), program.c_str(), name.c_str(), endpoint.c_str(), nullptr);
      _exit(127);
    }
    engines_.push_back(pid);
    // Another user cannot open our event: wait for the log instead.
    for (int i = 0; i < 250; ++i) {
      if (WaitForSingleObject(event, 20) == WAIT_OBJECT_0 ||
          ReadFile(log_).find("ready") != std::string::npos)
        break;
    }
    CloseHandle(event);
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string log_;
  std::unique_ptr<tsl::testing::ReachablePrograms> programs_;
  std::vector<pid_t> engines_;
};

TEST_F(EngineLinkTest, BindsTheUsersEngineByPipeAndByLocalCall) {
  StartEngine("TSL1_1_test_00000005", getuid());
  for (bool pipe : {true, false}) {
    JobEngineLink link;
    ASSERT_TRUE(BindEngine(&link, u"TSL1_1_test_00000005", pipe, getuid())) << GetLastError();
    EXPECT_EQ(link.ProcessId(), static_cast<DWORD>(engines_[0]));
    EXPECT_TRUE(link.Release());
    EXPECT_EQ(link.binding, nullptr);
  }
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("EngineAddRef 1"), std::string::npos) << log;
  EXPECT_NE(log.find("EngineRelease 0"), std::string::npos) << log;
}

TEST_F(EngineLinkTest, AnEngineOfAnotherUserIsNotBoundAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run the squatter as another user (CI runs as root)";
  // The squatter writes the shared log and serves in this machine's run folder.
  chmod(root_.path().c_str(), 0755);
  for (const char* folder : {"/run", "/run/rpc", "/run/rpc/lrpc", "/run/rpc/np"}) {
    std::string path = root_.path() + folder;
    mkdir(path.c_str(), 0755);
    chmod(path.c_str(), std::string(folder).size() > 8 ? 01777 : 0755);
  }
  { std::ofstream(log_.c_str()); }
  chmod(log_.c_str(), 0666);
  StartEngine("TSL1_1_squat_00000005", 65534);
  ASSERT_NE(ReadFile(log_).find("ready"), std::string::npos) << ReadFile(log_);
  JobEngineLink link;
  EXPECT_FALSE(BindEngine(&link, u"TSL1_1_squat_00000005", true, getuid()));
  EXPECT_EQ(link.binding, nullptr);
  EXPECT_EQ(ReadFile(log_).find("EngineAddRef"), std::string::npos);
  // The same endpoint is bound when its server is the expected user.
  JobEngineLink own;
  EXPECT_TRUE(BindEngine(&own, u"TSL1_1_squat_00000005", true, 65534));
  own.Release();
}

TEST_F(EngineLinkTest, AnEngineThatRefusesTheUseCountIsNotBound) {
  setenv("TSL_FAKE_ENGINE_REFUSE_ADDREF", "1", 1);
  StartEngine("TSL1_1_refuse_00000005", getuid());
  unsetenv("TSL_FAKE_ENGINE_REFUSE_ADDREF");
  JobEngineLink link;
  EXPECT_FALSE(BindEngine(&link, u"TSL1_1_refuse_00000005", true, getuid()));
  EXPECT_NE(ReadFile(log_).find("EngineAddRef refused"), std::string::npos);
}

TEST_F(EngineLinkTest, JobCallsWithoutAJobReportZero) {
  JobEngineLink link;
  EXPECT_FALSE(link.Release());
  EXPECT_TRUE(link.Close());  // no job was open
  EXPECT_EQ(link.AddStripe(4), 0);
  EXPECT_EQ(link.EndPage(), 0);
  EXPECT_EQ(link.ReportResult(0), 0);
}

// The printer-interface half's connection starts the caller's engine from the engine folder,
// binds it once for any number of users and releases it once.
TEST_F(EngineLinkTest, EngineConnectionBindsOnceAndReleasesOnce) {
  std::filesystem::path folder = root_.path() + "/spool/drivers/x64/3";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(Bin("fake_engine"), folder / "tslcore");
  EngineConnection* first = EngineConnection::Acquire();
  ASSERT_TRUE(first->bound()) << ReadFile(log_);
  EngineConnection* second = EngineConnection::Acquire();
  EXPECT_EQ(first, second);
  EXPECT_GT(first->GetProcessId(), 0);
  char16_t text[64];
  EXPECT_EQ(first->GetDescription(text, 64), 1);
  EXPECT_EQ(std::u16string(text), u"Fake engine");
  first->OpenWebPage(2);
  second->Release();
  EXPECT_TRUE(first->bound());
  first->Release();
  EXPECT_FALSE(first->bound());
  std::string log = ReadFile(log_);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("EngineAddRef"), 1u) << log;
  EXPECT_EQ(count("EngineRelease"), 1u) << log;
  EXPECT_EQ(count("EngineOpenWebPage 2"), 1u) << log;
  const ProcessIdentity& me = GetProcessIdentity();
  EXPECT_NE(log.find("ready " + win::Utf16ToUtf8(EngineReadyEventName(me.user, me.session_id))),
            std::string::npos)
      << log;
  std::string pid = log.substr(0, log.find(' '));
  kill(std::atoi(pid.c_str()), SIGKILL);
}

}  // namespace
