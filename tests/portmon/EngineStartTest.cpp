// Finding a user's token among the running processes: the ranking by engine program and
// session, and the user's name in either form.
#include "portmon/EngineStart.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::TempDir;

// Starts a copy of /bin/sleep named `name` with TSL_SESSION_ID set to `session`.
PROCESS_INFORMATION StartSleeper(const TempDir& dir, const std::string& name, DWORD session) {
  std::string path = dir.File(name);
  tsl::testing::WriteFile(path, tsl::testing::ReadFile("/bin/sleep"));
  chmod(path.c_str(), 0755);
  std::u16string env = u"TSL_SESSION_ID=" + win::Utf8ToUtf16(std::to_string(session));
  env += u'\0';
  env += u'\0';
  std::u16string app = win::Utf8ToUtf16(path);
  std::u16string line = win::Utf8ToUtf16(name + " 30");
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, nullptr, &info))
      << GetLastError();
  return info;
}

TEST(EngineStart, ProcessTokenPrefersTheWantedSessionThenTheEngine) {
  TempDir dir;
  // Sessions nobody else uses, even with this test running twice at once.
  const DWORD base = 0x5EED0000u + static_cast<DWORD>(getpid() & 0xFFFF) * 4;
  const DWORD engine_session = base, helper_session = base + 1, empty_session = base + 2;
  PROCESS_INFORMATION engine = StartSleeper(dir, "TSLCORE", engine_session);
  PROCESS_INFORMATION helper = StartSleeper(dir, "helper", helper_session);
  const win::Identity self = win::CurrentIdentity();

  struct Case {
    std::string user;
    DWORD wanted;
    DWORD found;  // the session of the process whose token is returned
  };
  const Case cases[] = {
      {self.account, engine_session, engine_session},  // engine in the session: 7
      {self.account, helper_session, helper_session},  // the session (5) beats the engine (3)
      {self.user, engine_session, engine_session},     // a bare name is this computer's account
  };
  for (const Case& c : cases) {
    DWORD session = c.wanted;
    HANDLE token = FindProcessTokenOfUser(win::Utf8ToUtf16(c.user), &session);
    ASSERT_NE(token, nullptr) << c.user;
    EXPECT_EQ(session, c.found) << c.user << " wanting " << c.wanted;
    std::optional<win::Identity> identity = win::TokenIdentity(token);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->sid, self.sid);
    EXPECT_EQ(identity->session, c.found);
    CloseHandle(token);
  }
  // No session of ours: some process of the user is still found, in another session.
  DWORD session = empty_session;
  HANDLE token = FindProcessTokenOfUser(win::Utf8ToUtf16(self.account), &session);
  EXPECT_NE(token, nullptr);
  EXPECT_NE(session, empty_session);
  if (token)
    CloseHandle(token);
  // An unknown account finds nothing and says so in the session.
  session = engine_session;
  EXPECT_EQ(FindProcessTokenOfUser(u"no-such-account-tsl", &session), nullptr);
  EXPECT_EQ(session, win::kNoSession);

  for (PROCESS_INFORMATION* info : {&engine, &helper}) {
    TerminateProcess(info->hProcess, 0);
    WaitForSingleObject(info->hProcess, 5000);
    CloseHandle(info->hProcess);
    CloseHandle(info->hThread);
  }
}

// On a busy machine the engine is found however many processes run beside it: it is the
// newest, so it comes last in the list of processes.
TEST(EngineStart, TheEngineIsFoundAmongMoreProcessesThanTheFirstListHolds) {
  TempDir dir;
  std::vector<pid_t> crowd;
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_program, seconds, nullptr};
  for (int i = 0; i < 600; ++i) {
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, sleep_program, nullptr, nullptr, argv, environ), 0);
    crowd.push_back(pid);
  }
  const DWORD engine_session = 0x5EE00000u + static_cast<DWORD>(getpid() & 0xFFFF) * 4;
  PROCESS_INFORMATION engine = StartSleeper(dir, "TSLCORE", engine_session);
  DWORD session = engine_session;
  HANDLE token = FindProcessTokenOfUser(win::Utf8ToUtf16(win::CurrentIdentity().account), &session);
  EXPECT_NE(token, nullptr);
  EXPECT_EQ(session, engine_session);
  if (token)
    CloseHandle(token);
  TerminateProcess(engine.hProcess, 0);
  WaitForSingleObject(engine.hProcess, 5000);
  CloseHandle(engine.hProcess);
  CloseHandle(engine.hThread);
  for (pid_t pid : crowd) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

}  // namespace
