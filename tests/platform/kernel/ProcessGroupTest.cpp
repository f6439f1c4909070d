// Programs started in a group of their own: their exit reaches the starter as before, and a
// starter killed outright takes the whole group with it, the program's own children included.
#include "platform/kernel/ProcessGroup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/Testing.h"

namespace win {
namespace {

// True while the process exists and is not a zombie.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// The leader's exit as the starter sees it, within five seconds; -2 when it did not end.
int EndOf(pid_t leader) {
  int code = -2;
  for (int i = 0; i < 500; ++i) {
    if (GroupLeaderEnded(leader, &code))
      return code;
    // Poll pause; the count of rounds is the bound.
    usleep(10000);
  }
  EndGroup(leader);
  return -2;
}

TEST(ProcessGroup, TheProgramsExitReachesTheStarter) {
  const struct {
    const char* script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", -1}, {"kill -TERM $$", -1}};
  for (const auto& c : cases) {
    const pid_t leader = StartInOwnGroup({"/bin/sh", "-c", c.script});
    ASSERT_GT(leader, 0);
    EXPECT_EQ(EndOf(leader), c.code) << c.script;
  }
  const pid_t missing = StartInOwnGroup({"/nonexistent/program"});
  ASSERT_GT(missing, 0);
  EXPECT_EQ(EndOf(missing), 127);
}

// A starter killed with SIGKILL: the program and the child it started in the background end
// with it (a parent-death signal alone reaches only the program).
TEST(ProcessGroup, AKilledStarterLeavesNoDescendants) {
  tsl::testing::TempDir dir;
  const std::string pid_file = dir.File("child.pid");
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // The descendant lives until killed; its 30 s only bound one the test fails to end.
    const std::string script =
        "sleep 30 & echo $! > " + pid_file + ".tmp; mv " + pid_file + ".tmp " + pid_file + "; wait";
    if (StartInOwnGroup({"/bin/sh", "-c", script}) < 0)
      _exit(1);
    for (;;)
      pause();
  }
  pid_t child = 0;
  for (int i = 0; i < 500 && child <= 0; ++i) {
    std::ifstream in(pid_file);
    in >> child;
    if (child <= 0)
      // Poll pause for the pid file; the count of rounds is the bound.
      usleep(10000);
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(Running(child));
  kill(starter, SIGKILL);
  waitpid(starter, nullptr, 0);
  // Polls for the child's end; 3 s is the bound on one that outlives the starter.
  for (int i = 0; i < 300 && Running(child); ++i)
    usleep(10000);
  EXPECT_FALSE(Running(child)) << "the program's child outlived the killed starter";
  if (Running(child))
    kill(child, SIGKILL);
}

}  // namespace
}  // namespace win
