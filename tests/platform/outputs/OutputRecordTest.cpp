// The account's record of committed outputs: where it is, who adds to it, and that a prune
// loses no line an engine appends meanwhile.
#include "platform/outputs/OutputRecord.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ScopedEnv;
using tsl::testing::TempDir;

outputs::MadeOutput Made(int64_t job, const std::string& document) {
  outputs::MadeOutput made;
  made.job_id = job;
  made.device = 2049;
  made.inode = static_cast<uint64_t>(job) + 10;
  made.made_ns = 5;
  made.document = document;
  made.path = "/out/" + document + ".pdf";
  return made;
}

std::vector<outputs::MadeOutput> ReadAll(const std::string& file) {
  std::vector<outputs::MadeOutput> made;
  std::string error;
  EXPECT_TRUE(outputs::ReadRecord(file, &made, &error)) << error;
  return made;
}

// Any name survives its line; an engine adds to the account's record only once the account's
// processor made it, and never to another account's file or a link.
TEST(OutputRecord, LinesHoldAnyNameAndOnlyAMadeRecordIsAddedTo) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  const std::string file = outputs::AccountRecordFile();
  EXPECT_EQ(file, dir.File(".local/state/sluicegate/outputs"));
  const outputs::MadeOutput odd = Made(3, "new\nline \xFF.pdf");
  EXPECT_FALSE(outputs::AppendRecord(file, odd, false));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(outputs::CreateRecord(file));
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(outputs::AppendRecord(file, odd, false));
  const auto made = ReadAll(file);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].document, odd.document);
  EXPECT_EQ(made[0].path, odd.path);
  EXPECT_EQ(made[0].job_id, 3);
  outputs::MadeOutput back;
  EXPECT_FALSE(outputs::ParseRecordLine("3 2049 13 5 zz 2f", &back));
  EXPECT_FALSE(outputs::ParseRecordLine("3 2049 13 5 - 61", &back));  // a relative path
  // A link in the record's place is neither followed nor read.
  ASSERT_EQ(symlink(file.c_str(), dir.File("linked").c_str()), 0);
  EXPECT_FALSE(outputs::AppendRecord(dir.File("linked"), odd, true));
  std::vector<outputs::MadeOutput> none;
  std::string error;
  EXPECT_FALSE(outputs::ReadRecord(dir.File("linked"), &none, &error));
  EXPECT_EQ(ReadAll(file).size(), 1u);
}

// Engines append while the processor prunes: every line appended is either kept or was one the
// prune dropped; none is lost to the new file taking the record's name.
TEST(OutputRecord, APruneLosesNoLineAppendedMeanwhile) {
  TempDir dir;
  const std::string file = dir.File("outputs");
  ASSERT_TRUE(outputs::CreateRecord(file));
  constexpr int kWriters = 3, kLines = 120;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kLines; ++i) {
        const int64_t job = w * kLines + i;
        // Odd jobs are of documents done: the prune drops them.
        if (!outputs::AppendRecord(file, Made(job, std::to_string(job)), false))
          _exit(1);
      }
      _exit(0);
    }
    writers.push_back(child);
  }
  int prunes = 0;
  for (bool running = true; running; ++prunes) {
    std::string error;
    ASSERT_TRUE(outputs::PruneRecord(
        file, [](const outputs::MadeOutput& m) { return m.job_id % 2 == 0; }, &error))
        << error;
    running = false;
    for (pid_t& writer : writers) {
      int status = 0;
      if (writer > 0 && waitpid(writer, &status, WNOHANG) == 0) {
        running = true;
      } else if (writer > 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        writer = 0;
      }
    }
  }
  std::set<int64_t> jobs;
  for (const auto& m : ReadAll(file)) {
    EXPECT_TRUE(jobs.insert(m.job_id).second) << m.job_id;
    EXPECT_EQ(m.document, std::to_string(m.job_id));
  }
  for (int64_t job = 0; job < int64_t{kWriters} * kLines; job += 2)
    EXPECT_EQ(jobs.count(job), 1u) << job << " after " << prunes << " prunes";
  std::string error;
  ASSERT_TRUE(outputs::PruneRecord(
      file, [](const outputs::MadeOutput& m) { return m.job_id % 2 == 0; }, &error));
  EXPECT_EQ(ReadAll(file).size(), static_cast<size_t>(kWriters * kLines / 2));
}

}  // namespace
