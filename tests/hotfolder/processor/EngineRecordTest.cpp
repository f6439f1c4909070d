// A processor that is killed leaves the engine started for it running with no parent. The
// record the processors keep lets the next one find that engine, and only that one, and end it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "hotfolder/processor/EngineProcess.h"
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

  record.Add({engine}, processor);
  EXPECT_TRUE(record.TakeOrphans("/bin/sleep").empty()) << "its processor still runs";
  kill(processor, SIGKILL);
  waitpid(processor, nullptr, 0);
  const std::vector<pid_t> orphans = record.TakeOrphans("/bin/sleep");
  EXPECT_EQ(orphans, std::vector<pid_t>{engine});
  EndChildren(orphans, 5000);
  EXPECT_EQ(ProcessStartTime(engine), 0u) << "the orphaned engine runs on";
  EXPECT_NE(ProcessStartTime(bystander), 0u) << "a process the record does not name was ended";
  EXPECT_TRUE(record.TakeOrphans("/bin/sleep").empty()) << "an ended engine stays recorded";

  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
  if (ProcessStartTime(engine) != 0)
    kill(engine, SIGKILL);
}

}  // namespace
}  // namespace sg
