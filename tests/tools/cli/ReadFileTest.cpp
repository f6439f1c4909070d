#include "tools/cli/ReadFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

TEST(ReadFileTest, ReadsRegularFilesWholeAndEmptyFilesEmpty) {
  tsl::testing::TempDir dir;
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<char>(i * 7);
  }
  tsl::testing::WriteFile(dir.File("big"), big);
  tsl::testing::WriteFile(dir.File("empty"), "");
  std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(cli::ReadFile(dir.File("big"), &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
  ASSERT_TRUE(cli::ReadFile(dir.File("empty"), &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(cli::ReadFile(dir.File("missing"), &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(cli::ReadFile(dir.path(), &bytes));  // a folder cannot be read
}

// Files whose size fstat does not report (kernel files, pipes) are read to their end.
TEST(ReadFileTest, ReadsFilesOfUnknownSizeToTheirEnd) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(cli::ReadFile("/proc/self/status", &bytes));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("Name:"), std::string::npos);
  EXPECT_NE(text.find("VmRSS"), std::string::npos);  // past the first block
}

}  // namespace
