// imgtool convert on small hostile or damaged files that cost far more than their data: each
// run ends within a bound of processor time (uninstrumented 2 s) and 1 GiB resident, and says
// what the file lacked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/BoundedRuns.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace {

TEST(BoundedCost, SmallFilesEndWithinTheirBoundAndSaySo) {
  struct Case {
    const char* name;   // under imaging/
    const char* ext;    // of the output
    const char* words;  // in the run's messages; empty: none asked for
  };
  const Case cases[] = {
      // Page 2's BitsPerSample values lie past the end: every page was loaded on its own,
      // each load parsing all 500 directories again.
      {"hostile/tiff-500-pages-bad-entry.tif", ".tif",
       "page 2: the values of 1 directory entries (the first of tag 258) cannot be read"},
      // A generic region 64M pixels wide on a 64 x 40 page was decoded whole.
      {"hostile/pdf-jbig2-generic-wider-than-page.pdf", ".png", ""},
      // The only directory names itself as the next one.
      {"damaged/tiff-directory-loop.tif", ".png", "the chain of pages loops"},
      // Three frames, cut after the second without the trailer.
      {"damaged/gif-animation-cut.gif", ".tif",
       "file ends after frame 2 without its trailer; what followed it is lost"},
  };
  const std::string tool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  std::vector<tsl::testing::BoundedRun> runs;
  for (const Case& c : cases) {
    const std::string out = dir.File(std::to_string(runs.size()) + c.ext);
    runs.push_back(
        {{tool, "convert", tsl::testing::TestDataPath(std::string("imaging/") + c.name), out},
         c.name,
         out});
  }
  tsl::testing::BoundedLimits limits;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 20 : 2;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << run.input << ": " << result.log;
        for (const Case& c : cases) {
          if (run.input == c.name) {
            EXPECT_NE(result.log.find(c.words), std::string::npos)
                << run.input << ": " << result.log;
          }
        }
      });
  EXPECT_EQ(finished, runs.size());
}

}  // namespace
