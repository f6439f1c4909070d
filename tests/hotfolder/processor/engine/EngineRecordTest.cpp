// A processor that is killed leaves the engine started for it running with no parent. The
// record the processors keep lets the next one find that engine, and only that one, and end it.
//
// Without an interactive session, the engines of the processor's account that are not
// interactive serve only that account's unattended printing, whoever started them: they are
// found by that rule, and no engine of another account or of an interactive session is.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/processor/engine/EngineProcess.h"
#include "tests/hotfolder/SecondAccount.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

// A child that runs `sleep 600`.
pid_t StartSleep() {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(EngineRecord, AnEngineLeftByAKilledProcessorIsFoundByTheRecordAndEnded) {
  tsl::testing::TempDir dir;
  TEngineRecord record(dir.File("state/engines"));
  // The "processor" starts its "engine" and reports its number.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t processor = fork();
  ASSERT_GE(processor, 0);
  if (processor == 0) {
    const pid_t engine = StartSleep();
    const bool sent = write(report[1], &engine, sizeof engine) == sizeof engine;
    if (sent)
      for (;;)
        pause();
    _exit(1);
  }
  close(report[1]);
  pid_t engine = 0;
  ASSERT_EQ(read(report[0], &engine, sizeof engine), static_cast<ssize_t>(sizeof engine));
  close(report[0]);
  // The same program, started for nobody the record knows.
  const pid_t bystander = StartSleep();
  ASSERT_GT(bystander, 0);

  {
    std::vector<win::HeldProcess> engines;
    engines.push_back(std::move(*win::HeldProcess::Open(engine)));
    record.Add(engines, processor);
  }
  EXPECT_TRUE(record.TakeOrphans("/bin/sleep").empty()) << "its processor still runs";
  kill(processor, SIGKILL);
  waitpid(processor, nullptr, 0);
  const std::vector<win::HeldProcess> orphans = record.TakeOrphans("/bin/sleep");
  EXPECT_EQ(PidsOf(orphans), std::vector<pid_t>{engine});
  EndChildren(orphans, 5000);
  EXPECT_EQ(ProcessStartTime(engine), 0u) << "the orphaned engine runs on";
  EXPECT_NE(ProcessStartTime(bystander), 0u) << "a process the record does not name was ended";
  EXPECT_TRUE(record.TakeOrphans("/bin/sleep").empty()) << "an ended engine stays recorded";

  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
  if (ProcessStartTime(engine) != 0)
    kill(engine, SIGKILL);
}

// Starts `program` ("sleep"-like) with `session` entries added to this process's environment,
// as nobody when `as_nobody`; waits until the child runs it.
pid_t StartWith(const std::string& program,
                const std::vector<std::string>& session,
                bool as_nobody) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TSL_SESSION_ID=", 15) != 0 &&
        std::strncmp(*e, "TSL_INTERACTIVE=", 16) != 0)
      entries.emplace_back(*e);
  entries.insert(entries.end(), session.begin(), session.end());
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  char seconds[] = "600";
  std::string name = program;
  char* argv[] = {name.data(), seconds, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    if (as_nobody && !testing::BecomeNobody())
      _exit(3);
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  const auto real = std::filesystem::canonical(program);
  while (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != real &&
         std::chrono::steady_clock::now() < deadline) {
    // Poll pause; the deadline is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

TEST(EngineRecord, OnlyTheAccountsEnginesWithoutAnInteractiveSessionAreUnattendedAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  tsl::testing::TempDir dir;
  // The "engine": a program of its own, which nobody may run too.
  const std::string engine = dir.File("engine");
  std::filesystem::copy_file("/bin/sleep", engine);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
  const std::vector<std::string> unattended = {"TSL_SESSION_ID=0", "TSL_INTERACTIVE=0"};
  const std::vector<std::string> interactive = {"TSL_SESSION_ID=3", "TSL_INTERACTIVE=1"};
  // Not this process's: started by a child that ends at once, as the spooler starts one.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t starter = fork();
  if (starter == 0) {
    const pid_t engine_pid = StartWith(engine, unattended, false);
    _exit(write(report[1], &engine_pid, sizeof engine_pid) == sizeof engine_pid ? 0 : 1);
  }
  pid_t served = 0;
  ASSERT_EQ(read(report[0], &served, sizeof served), static_cast<ssize_t>(sizeof served));
  close(report[0]);
  close(report[1]);
  waitpid(starter, nullptr, 0);
  const pid_t users = StartWith(engine, interactive, false);
  const pid_t others = StartWith(engine, unattended, true);
  const pid_t other_program = StartWith("/bin/sleep", unattended, false);
  // One started by a child of this process, as COM starts the processor's own engine.
  const pid_t own = fork();
  if (own == 0) {
    const pid_t engine_child = StartWith(engine, unattended, false);
    waitpid(engine_child, nullptr, 0);
    _exit(0);
  }
  const std::vector<pid_t> started = {served, users, others, other_program, own};
  ASSERT_TRUE(std::all_of(started.begin(), started.end(), [](pid_t pid) { return pid > 0; }));

  // Four run the engine once the child's own start has seen it run.
  EXPECT_TRUE(
      tsl::testing::WaitUntil([&] { return tsl::testing::ProcessesRunning(engine).size() == 4; },
                              std::chrono::seconds(20)));
  EXPECT_EQ(PidsOf(UnattendedEngines(engine)), std::vector<pid_t>{served});

  for (pid_t pid : started) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (int pid : tsl::testing::ProcessesRunning(engine))
    kill(pid, SIGKILL);
}

}  // namespace
}  // namespace sg
