// The start-up information names the system this machine runs, not a Windows version.
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "hotfolder/shared/SystemDescription.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

TEST(SystemDescription, NamesTheKernelAndTheDistribution) {
  struct {
    const char* os_release;
    const char* distribution;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# a comment\nNAME='Alpine Linux'\nVERSION=3.19\n", "Alpine Linux 3.19"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ there\"\n", "Say \"hi\" \\ there"},
      {"", "unknown distribution"},
      {"garbage without an equals sign\n", "unknown distribution"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_release);
    EXPECT_EQ(win::Utf16ToUtf8(
                  DescribeSystem("Linux", "6.1.0-9-amd64", "#1 SMP", "x86_64", c.os_release)),
              std::string("Linux 6.1.0-9-amd64 (#1 SMP, x86_64), ") + c.distribution);
  }
}

TEST(SystemDescription, DescribesThisMachine) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const std::string text = win::Utf16ToUtf8(SystemDescription());
  EXPECT_EQ(text.rfind(std::string(names.sysname) + " " + names.release + " (", 0), 0u) << text;
  const std::string os_release = tsl::testing::ReadFile("/etc/os-release");
  const size_t at = os_release.find("PRETTY_NAME=\"");
  ASSERT_NE(at, std::string::npos) << os_release;
  const std::string pretty = os_release.substr(at + 13, os_release.find('"', at + 13) - (at + 13));
  EXPECT_EQ(text.substr(text.size() - pretty.size()), pretty) << text;
  EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
}

}  // namespace
}  // namespace sg
