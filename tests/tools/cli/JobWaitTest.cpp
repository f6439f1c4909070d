#include "tools/cli/JobWait.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only a spooler's "no such job" means the job has left the queue: a query that fails for any
// other reason must not read as a printed job.
TEST(JobWaitTest, AQueryTheSpoolerRefusesIsAFailureNotAPrintedJob) {
  std::string error;
  EXPECT_FALSE(cli::WaitForJobToLeave(nullptr, 1, 5000, nullptr, &error));
  EXPECT_EQ(error.rfind("the job could not be followed: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("the job could not be followed: ").size()) << error;
}

}  // namespace
