// Processes: command-line splitting, program lookup, image names, termination and sessions.
#include "platform/kernel/Process.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::TempDir;

TEST(CommandLine, DocumentedRules) {
  struct Case {
    const char16_t* line;
    std::vector<std::u16string> args;
  };
  const Case cases[] = {
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" -s", {u"C:\\Program Files\\x.exe", u"-s"}},
      {u"C:\\Program Files\\x.exe", {u"C:\\Program", u"Files\\x.exe"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\\\b", {u"p", u"a\\\\\\b"}},
      {u"p \"a\\\\\\\"b\"", {u"p", u"a\\\"b"}},
      {u"p \"hello\\\\\"", {u"p", u"hello\\"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p \"a\"\"b\" c", {u"p", u"a\"b c"}},  // "" ends the quoted part
      {u"p \t x  ", {u"p", u"x"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"\"C:\\a\\\" b", {u"C:\\a\\", u"b"}},
      {u" p", {u"", u"p"}},
  };
  for (const Case& c : cases) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line, &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::u16string> got(argv, argv + count);
    EXPECT_EQ(got, c.args) << win::Utf16ToUtf8(c.line);
    EXPECT_EQ(argv[count], nullptr);
    EXPECT_EQ(LocalFree(argv), nullptr);  // the block is LocalFree's own
  }
}

// A `sleep 30` with exactly the given environment; killed and reaped when it goes.
class SleepingChild {
 public:
  explicit SleepingChild(std::vector<std::string> environment) {
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (std::string& entry : environment)
      env.push_back(entry.data());
    env.push_back(nullptr);
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    if (posix_spawn(&pid_, program, nullptr, nullptr, argv, env.data()) != 0)
      pid_ = 0;
  }
  ~SleepingChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

bool Listed(DWORD pid) {
  std::vector<DWORD> pids(65536);
  DWORD bytes = 0;
  EXPECT_TRUE(EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * 4), &bytes));
  pids.resize(bytes / 4);
  bool in_list = std::find(pids.begin(), pids.end(), pid) != pids.end();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool in_snapshot = false;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
    in_snapshot = in_snapshot || entry.th32ProcessID == pid;
  CloseHandle(snapshot);
  EXPECT_EQ(in_list, in_snapshot) << pid;
  return in_list;
}

bool TokenIsInteractive(pid_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  EXPECT_NE(process, nullptr);
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  BOOL member = FALSE;
  EXPECT_TRUE(CreateWellKnownSid(WinInteractiveSid, nullptr, sid, &size));
  EXPECT_TRUE(CheckTokenMembership(token, sid, &member));
  CloseHandle(token);
  CloseHandle(process);
  return member != FALSE;
}

// Another machine root is another computer: its processes are not listed here. A process's
// token, opened from outside, carries the interactive flag the process itself sees, so a
// service's child in session 0 is not taken for an interactive user.
TEST(Process, ListsOnlyThisMachineAndTokensKeepTheirInteractiveFlag) {
  tsl::testing::ScopedMachineRoot here;
  TempDir elsewhere;
  const std::string home = "HOME=" + elsewhere.path();
  SleepingChild service({"TSL_ROOT=" + here.path(), "TSL_SESSION_ID=0", "TSL_INTERACTIVE=0", home});
  SleepingChild user({"TSL_ROOT=" + here.path() + "/", "TSL_SESSION_ID=1", home});
  SleepingChild other({"TSL_ROOT=" + elsewhere.path(), "TSL_SESSION_ID=0", home});
  SleepingChild by_home({"TSL_SESSION_ID=0", home});
  for (const SleepingChild* child : {&service, &user, &other, &by_home})
    ASSERT_GT(child->pid(), 0);
  EXPECT_TRUE(Listed(static_cast<DWORD>(service.pid())));
  EXPECT_TRUE(Listed(static_cast<DWORD>(user.pid())));
  EXPECT_FALSE(Listed(static_cast<DWORD>(other.pid())));
  EXPECT_FALSE(Listed(static_cast<DWORD>(by_home.pid())));  // its root is ~/.local/share/...
  EXPECT_TRUE(Listed(GetCurrentProcessId()));
  EXPECT_TRUE(win::IsProcessOfThisMachine(service.pid()));
  EXPECT_FALSE(win::IsProcessOfThisMachine(other.pid()));

  EXPECT_FALSE(TokenIsInteractive(service.pid()));
  EXPECT_TRUE(TokenIsInteractive(user.pid()));
  DWORD session = 7;
  EXPECT_TRUE(ProcessIdToSessionId(static_cast<DWORD>(service.pid()), &session));
  EXPECT_EQ(session, 0u);
}

// Copies /bin/sleep into a folder under another name.
std::string InstallSleep(const TempDir& dir, const std::string& name) {
  std::string path = dir.File(name);
  tsl::testing::WriteFile(path, tsl::testing::ReadFile("/bin/sleep"));
  chmod(path.c_str(), 0755);
  return path;
}

// A client's file-creation mask as the kernel reports it, for servers that create files for it.
TEST(Process, UmaskOfAnotherProcess) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  if (child == 0) {
    close(release[1]);
    umask(027);
    (void)!write(ready[1], "1", 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(win::ProcessUmask(child), std::optional<mode_t>(027));
  close(release[1]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(win::ProcessUmask(child), std::nullopt);  // gone
  close(ready[0]);
  close(ready[1]);
  close(release[0]);
}

TEST(Process, EnumerateNameAndTerminate) {
  TempDir dir;
  InstallSleep(dir, "x");
  // Windows form, upper case and ".exe": found in its folder ignoring case.
  std::u16string line = win::Utf8ToUtf16("\"C:" + dir.path() + "/X.EXE\" 30");
  for (char16_t& c : line) {
    if (c == u'/')
      c = u'\\';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info))
      << GetLastError();
  std::vector<DWORD> pids(8192);
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(pids.data(), static_cast<DWORD>(pids.size() * 4), &bytes));
  pids.resize(bytes / 4);
  EXPECT_NE(std::find(pids.begin(), pids.end(), info.dwProcessId), pids.end());
  HANDLE opened =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  WCHAR name[64];
  ASSERT_GT(GetModuleBaseNameW(opened, nullptr, name, 64), 0u);
  EXPECT_EQ(std::u16string(name), u"x.exe");
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == info.dwProcessId) {
      found = true;
      EXPECT_EQ(std::u16string(entry.szExeFile), u"x.exe");
      EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
    }
  }
  EXPECT_TRUE(found);
  CloseHandle(snapshot);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(opened, 9));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_NE(code, STILL_ACTIVE);
  for (HANDLE h : {info.hProcess, info.hThread, opened})
    CloseHandle(h);
}

TEST(Process, ExitCodeSessionAndDesktopReachTheChild) {
  TempDir dir;
  std::string script = dir.File("probe");
  tsl::testing::WriteFile(script,
                          "#!/bin/sh\n"
                          "[ \"$TSL_DESKTOP\" = \"WinSta0\\\\Hidden\" ] || exit 3\n"
                          "[ \"$TSL_SESSION_ID\" = \"7\" ] || exit 4\n"
                          "[ \"$1\" = \"a b\" ] || exit 5\n"
                          "exit 42\n");
  chmod(script.c_str(), 0755);
  tsl::testing::ScopedEnv session("TSL_SESSION_ID", "7");
  std::u16string line = win::Utf8ToUtf16("probe \"a b\"");
  std::u16string app = win::Utf8ToUtf16(script);
  std::u16string desktop = u"WinSta0\\Hidden";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION info{};
  win::RecordProcessStarts(true);
  ASSERT_TRUE(CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  std::vector<win::ProcessStart> starts = win::RecordedProcessStarts();
  win::RecordProcessStarts(false);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, script);
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"probe", "a b"}));
  // The child answers its session whether it still runs or has ended, while its handle is open.
  DWORD child_session = 0;
  EXPECT_TRUE(ProcessIdToSessionId(info.dwProcessId, &child_session));
  EXPECT_EQ(child_session, 7u);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
  child_session = 0;
  EXPECT_TRUE(ProcessIdToSessionId(info.dwProcessId, &child_session));
  EXPECT_EQ(child_session, 7u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST(Process, UnquotedPathsAreNotProbed) {
  TempDir dir;
  // "<dir>/Program" exists, but the unquoted "<dir>/Program Files/app" must not run it.
  InstallSleep(dir, "Program");
  std::u16string line = win::Utf8ToUtf16(dir.path() + "/Program Files/app 1");
  PROCESS_INFORMATION info{};
  win::RecordProcessStarts(true);
  bool started =
      CreateProcessW(win::Utf8ToUtf16(dir.path() + "/Program Files/app").c_str(), line.data(),
                     nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info);
  EXPECT_FALSE(started);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(win::RecordedProcessStarts().empty());
  win::RecordProcessStarts(false);
}

TEST(Process, NoShellInTheTrace) {
  ASSERT_TRUE(tsl::testing::HasOracle("strace")) << "strace missing (scripts/packages.txt)";
  if (std::getenv("TSL_UNDER_STRACE"))
    GTEST_SKIP() << "already traced";
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  TempDir dir;
  std::string log = dir.File("trace");
  tsl::testing::ScopedEnv traced("TSL_UNDER_STRACE", "1");
  // The leak checker cannot run under ptrace; in a sanitizer build it would fail the traced run.
  tsl::testing::ScopedEnv no_leak_check("ASAN_OPTIONS", "detect_leaks=0");
  tsl::testing::ProgramResult result = tsl::testing::RunProgram(
      {"strace", "-f", "-e", "trace=execve", "-o", log, std::string(self, length),
       "--gtest_filter=Process.EnumerateNameAndTerminate"});
  ASSERT_EQ(result.exit_code, 0) << result.out;
  std::string trace = tsl::testing::ReadFile(log);
  EXPECT_NE(trace.find("/x\"", 0), std::string::npos) << trace;
  EXPECT_EQ(trace.find("/bin/sh"), std::string::npos) << trace;
}

TEST(Process, AnotherAccountNeedsRoot) {
  HANDLE token = win::CreateTokenForIdentity(win::IdentityForUid(geteuid() == 0 ? 65534 : 0));
  std::u16string line = u"true";
  PROCESS_INFORMATION info{};
  BOOL ok = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, nullptr, &info);
  if (geteuid() != 0) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  } else {
    ASSERT_TRUE(ok);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  CloseHandle(token);
}

// The entries of an environment: "NAME=value" lines split from `text` at `separator`.
std::map<std::string, std::string> EnvironmentMap(const std::string& text, char separator) {
  std::map<std::string, std::string> env;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos)
      end = text.size();
    std::string entry = text.substr(start, end - start);
    if (size_t eq = entry.find('='); eq != std::string::npos)
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return env;
}

// The starter's home, settings, loader variables and private switches stay with it; the
// account's own home and XDG folders and the machine's TSL_ROOT reach the child.
void ExpectAccountEnvironment(const std::map<std::string, std::string>& env,
                              const passwd& account,
                              const std::string& root) {
  EXPECT_EQ(env.count("LD_LIBRARY_PATH"), 0u);
  EXPECT_EQ(env.count("LD_PRELOAD"), 0u);
  EXPECT_EQ(env.count("TSL_TEST_PRIVATE"), 0u);
  const std::string home = account.pw_dir;
  EXPECT_EQ(env.count("HOME") ? env.at("HOME") : "", home);
  EXPECT_EQ(env.count("USER") ? env.at("USER") : "", account.pw_name);
  EXPECT_EQ(env.count("LOGNAME") ? env.at("LOGNAME") : "", account.pw_name);
  EXPECT_EQ(env.count("XDG_CONFIG_HOME") ? env.at("XDG_CONFIG_HOME") : "",
            (home == "/" ? "" : home) + "/.config");
  EXPECT_EQ(env.count("XDG_DATA_HOME") ? env.at("XDG_DATA_HOME") : "",
            (home == "/" ? "" : home) + "/.local/share");
  EXPECT_EQ(env.count("PATH") ? env.at("PATH") : "", "/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(env.count("TSL_ROOT") ? env.at("TSL_ROOT") : "", root);
  EXPECT_EQ(env.count("TSL_SESSION_ID") ? env.at("TSL_SESSION_ID") : "", "7");
}

TEST(Process, AnotherAccountGetsItsOwnEnvironment) {
  const passwd* found = getpwuid(65534);
  ASSERT_NE(found, nullptr) << "no account for uid 65534";
  const passwd account = *found;
  TempDir dir;
  tsl::testing::ScopedEnv home("HOME", dir.path().c_str());
  tsl::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.File("config").c_str());
  tsl::testing::ScopedEnv loader("LD_LIBRARY_PATH", dir.File("lib").c_str());
  tsl::testing::ScopedEnv hook("TSL_TEST_PRIVATE", "secret");
  tsl::testing::ScopedEnv root("TSL_ROOT", dir.File("root").c_str());
  win::Identity identity = win::IdentityForUid(65534);
  identity.session = 7;

  // The block a caller builds for the account.
  HANDLE token = win::CreateTokenForIdentity(identity);
  LPVOID block = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&block, token, TRUE));
  std::string text;
  for (auto* p = static_cast<const char16_t*>(block); *p; p += std::u16string(p).size() + 1)
    text += win::Utf16ToUtf8(p) + '\n';
  DestroyEnvironmentBlock(block);
  ExpectAccountEnvironment(EnvironmentMap(text, '\n'), account, dir.File("root"));

  // A child started as the account without a block (only root may switch accounts).
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::u16string line =
        win::Utf8ToUtf16("/bin/sh -c \"cat /proc/self/environ > " + dir.File("env") + "\"");
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, nullptr, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    std::map<std::string, std::string> env =
        EnvironmentMap(tsl::testing::ReadFile(dir.File("env")), '\0');
    ExpectAccountEnvironment(env, account, dir.File("root"));
  }
  CloseHandle(token);
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or 0 when the pid is gone.
char ProcessState(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Children that end, are ended, or lose their last handle while running are reaped without
// anyone waiting, and the handles that remain still report how each one ended.
TEST(Process, EndedChildrenAreReapedAndKeepTheirExitCodes) {
  struct Child {
    const char16_t* line;
    bool close_at_once;       // every handle closed right after the start
    bool end_through_opened;  // ended through an OpenProcess handle with code 9
    DWORD expected;           // the exit code the kept handles report
    PROCESS_INFORMATION info{};
    HANDLE opened = nullptr;
  };
  // The sleeps live until killed; their 30 s only bound a child the test fails to end.
  Child children[] = {
      {u"/bin/sh -c \"exit 42\"", false, false, 42},
      {u"/bin/sh -c \"exit 7\"", true, false, 0},
      {u"/bin/sleep 30", false, true, 9},
      {u"/bin/sleep 30", true, false, 0},
  };
  for (Child& child : children) {
    std::u16string line = child.line;
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               nullptr, &child.info))
        << GetLastError();
    if (child.end_through_opened) {
      child.opened = OpenProcess(PROCESS_TERMINATE, FALSE, child.info.dwProcessId);
      ASSERT_NE(child.opened, nullptr);
      EXPECT_TRUE(TerminateProcess(child.opened, 9));
    }
    if (child.close_at_once) {
      // A sleeping child is ended first, and its handles go before it has died.
      if (std::u16string(child.line).find(u"sleep") != std::u16string::npos) {
        EXPECT_TRUE(TerminateProcess(child.info.hProcess, 1));
      }
      CloseHandle(child.info.hProcess);
      CloseHandle(child.info.hThread);
    }
  }
  // Nobody waits: every child is gone within a few seconds (a pid that shows again belongs to
  // a newer process), and none is left a zombie.
  for (int round = 0; round < 100; ++round) {
    bool left = false;
    for (const Child& child : children)
      left = left || ProcessState(child.info.dwProcessId) != 0;
    if (!left)
      break;
    // Poll pause; the count of rounds is the bound.
    usleep(50 * 1000);
  }
  for (const Child& child : children) {
    EXPECT_NE(ProcessState(child.info.dwProcessId), 'Z')
        << win::Utf16ToUtf8(child.line) << " stayed a zombie";
  }
  for (Child& child : children) {
    if (child.close_at_once)
      continue;
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, child.expected) << win::Utf16ToUtf8(child.line);
    if (child.opened) {
      ASSERT_TRUE(GetExitCodeProcess(child.opened, &code));
      EXPECT_EQ(code, child.expected) << "through the opened handle";
      CloseHandle(child.opened);
    }
    CloseHandle(child.info.hProcess);
    CloseHandle(child.info.hThread);
  }
}

// The descriptors a child holds: never one of ours above the standard three; our standard
// streams only when it shares our console, /dev/null when it has none of its own (a server that
// outlives us must not hold the pipe our caller reads to its end).
TEST(Process, ChildrenHoldNoDescriptorOfOursAndWithoutAConsoleNoStreams) {
  int inheritable[2];
  ASSERT_EQ(pipe(inheritable), 0);
  auto target = [](const std::string& link) {
    char text[4096];
    ssize_t length = readlink(link.c_str(), text, sizeof text - 1);
    return length < 0 ? std::string("(none)") : std::string(text, length);
  };
  const std::string ours = target("/proc/self/fd/1");
  const std::pair<DWORD, const char*> cases[] = {
      {0, "shares our console"},
      {CREATE_NO_WINDOW, "no window"},
      {DETACHED_PROCESS, "detached"},
  };
  for (const auto& [flags, name] : cases) {
    SCOPED_TRACE(name);
    std::u16string line = u"/bin/sleep 30";
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                               nullptr, nullptr, &info))
        << GetLastError();
    // The program's loader opens and closes its libraries: what the child holds once they are
    // loaded, it keeps.
    const std::string fds = "/proc/" + std::to_string(info.dwProcessId) + "/fd";
    std::map<int, std::string> held;
    for (int round = 0; round < 100 && (held.empty() || held.rbegin()->first > 2); ++round) {
      if (round > 0)
        usleep(50 * 1000);  // poll pause; the count of rounds is the bound
      held.clear();
      for (const auto& entry : std::filesystem::directory_iterator(fds))
        held[std::stoi(entry.path().filename().string())] = target(entry.path().string());
    }
    EXPECT_EQ(held.size(), 3u) << ::testing::PrintToString(held);
    EXPECT_EQ(held.rbegin()->first, 2) << ::testing::PrintToString(held);
    for (int fd = 0; fd <= 2; ++fd) {
      const std::string stream = target(fds + "/" + std::to_string(fd));
      if (flags & (CREATE_NO_WINDOW | DETACHED_PROCESS)) {
        EXPECT_EQ(stream, "/dev/null") << "stream " << fd;
      } else if (fd == 1) {
        EXPECT_EQ(stream, ours);
      }
    }
    EXPECT_TRUE(TerminateProcess(info.hProcess, 1));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 5000), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  close(inheritable[0]);
  close(inheritable[1]);
}

}  // namespace
