// imgtool convert over the known-bad images of public test suites (Debian's gdk-pixbuf-tests
// and checkit-tiff): every file must end by itself, within a bound of processor time, without a
// crash or a sanitizer report, and without more than 1 GiB resident. Files run two at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/BoundedRuns.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;

const char* const kFolders[] = {
    "/usr/libexec/installed-tests/gdk-pixbuf/test-images/fail",
    "/usr/libexec/installed-tests/gdk-pixbuf/test-images/randomly-modified",
    "/usr/share/checkit_tiff/tiffs_should_fail",
};

TEST(ImgtoolSweep, KnownBadImagesEndQuicklyAndCleanly) {
  std::vector<std::string> files;
  for (const char* folder : kFolders) {
    std::error_code ec;
    ASSERT_TRUE(fs::is_directory(folder, ec))
        << folder << " is missing (gdk-pixbuf-tests and checkit-tiff, scripts/packages.txt)";
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
      if (entry.is_regular_file())
        files.push_back(entry.path().string());
  }
  ASSERT_GT(files.size(), 50u) << "too few known-bad images found";
  std::sort(files.begin(), files.end());

  const std::string tool = tsl::testing::BuiltFile("imgtool");
  ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
  tsl::testing::TempDir dir;
  std::vector<tsl::testing::BoundedRun> runs;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string output = dir.File(std::to_string(i) + ".png");
    runs.push_back({{tool, "convert", files[i], output}, files[i], output});
  }
  tsl::testing::BoundedLimits limits;
  limits.workers = 2;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 10.0 : 2.0;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  EXPECT_EQ(tsl::testing::RunBounded(runs, limits, dir.path()), files.size());
}

}  // namespace
