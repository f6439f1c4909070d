// The wait of the programs that print (tslimgprint, tslpdfprint) against a scripted spooler: a
// job is reported printed only when the spooler showed it printed, whatever moment it left the
// queue at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/cli/FakeSpooler.h"
#include "tools/cli/JobWait.h"

namespace {

using fake_spooler::Change;

constexpr DWORD kError = JOB_STATUS_ERROR;
constexpr DWORD kGone = JOB_STATUS_DELETED;
constexpr DWORD kPrinted = JOB_STATUS_PRINTED;
const std::u16string kReason = u"ERROR_GEN_FAILURE";
const std::string kFailed = "the job stopped with an error: ERROR_GEN_FAILURE";
const std::string kNotPrinted = "the job left the queue without being printed";

struct Case {
  const char* what;
  std::vector<Change> changes;
  DWORD delivery_ms;  // how long after a change its notification arrives
  std::string error;  // "" when the wait ends well
};

TEST(JobEnd, AJobIsPrintedOnlyWhenTheSpoolerShowedItPrinted) {
  const Case cases[] = {
      {"printed while followed",
       {{0, JOB_STATUS_PRINTING, u""}, {900, kPrinted, u""}, {900, kPrinted | kGone, u""}},
       100,
       ""},
      {"printed and removed before the first look, its notifications late",
       {{0, kPrinted, u""}, {0, kPrinted | kGone, u""}},
       3000,
       ""},
      {"failed, then restarted and printed before the first look",
       {{0, kError, kReason}, {0, JOB_STATUS_PRINTING, u""}, {0, kPrinted | kGone, u""}},
       0,
       ""},
      {"failed while followed",
       {{0, JOB_STATUS_PRINTING, u""}, {700, kError, kReason}},
       100,
       kFailed},
      {"failed and removed before the first look",
       {{0, kError, kReason}, {0, kError | kGone, kReason}},
       0,
       kFailed},
      {"failed and removed before the first look, its notifications late",
       {{0, kError, kReason}, {0, kError | kGone, kReason}},
       3000,
       kFailed},
      {"deleted unprinted while followed",
       {{0, JOB_STATUS_PRINTING, u""}, {500, JOB_STATUS_DELETING | kGone, u""}},
       100,
       kNotPrinted},
      {"gone before the first look and never reported",
       {{0, kError, kReason}, {0, kError | kGone, kReason}},
       10 * cli::kEndSettleMs,
       kNotPrinted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_spooler::Play(c.changes, c.delivery_ms);
    cli::JobFollower follower;
    ASSERT_TRUE(follower.Open(u"Tessaline"));
    std::string error;
    const bool printed = follower.Wait(fake_spooler::kJob, 60000, nullptr, &error);
    EXPECT_EQ(printed, c.error.empty());
    EXPECT_EQ(error, c.error);
    // The end is known as soon as the job's removal arrives, not at the end of the bound.
    if (c.delivery_ms < cli::kEndSettleMs) {
      EXPECT_LT(fake_spooler::Now(), 5000u);
    }
  }
}

// A spooler without notifications is only polled: a job gone from the queue has printed, and
// one seen in error has failed.
TEST(JobEnd, WithoutNotificationsTheQueueAloneTells) {
  fake_spooler::Play({{0, JOB_STATUS_PRINTING, u""}, {500, kPrinted | kGone, u""}}, 0, false);
  std::string error;
  {
    cli::JobFollower follower;
    ASSERT_TRUE(follower.Open(u"Tessaline"));
    EXPECT_TRUE(follower.Wait(fake_spooler::kJob, 60000, nullptr, &error)) << error;
  }
  fake_spooler::Play({{0, JOB_STATUS_PRINTING, u""}, {500, kError, kReason}}, 0, false);
  cli::JobFollower follower;
  ASSERT_TRUE(follower.Open(u"Tessaline"));
  EXPECT_FALSE(follower.Wait(fake_spooler::kJob, 60000, nullptr, &error));
  EXPECT_EQ(error, kFailed);
}

}  // namespace
