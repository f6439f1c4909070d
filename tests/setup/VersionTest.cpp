#include <gtest/gtest.h>

#include "imaging/base/system/OSVersion.h"
#include "imaging/base/system/PlatformSeam.h"
#include "setup/Exports.h"
#include "tests/setup/NtVersion.h"

namespace {

using setuptest::NtVersion;

TEST(OSVersion, CompareWithWindowsXp) {
  struct Case {
    glib::seam::OsVersionSource source;
    char expected;
  } cases[] = {
      {NtVersion(5, 0, 4, false), '<'}, {NtVersion(5, 1, 0, false), '='},
      {NtVersion(5, 1, 2, false), '>'}, {NtVersion(6, 0, 0, false), '>'},
      {NtVersion(6, 1, 1, true), 'E'},  {NtVersion(5, 2, 0, true), 'E'},
  };
  for (const Case& c : cases) {
    COSVersion version;
    ASSERT_TRUE(version.Detect(c.source));
    EXPECT_EQ(version.Compare(0x10007000), c.expected)
        << c.source.major << "." << c.source.minor << " sp" << c.source.service_pack_major;
    EXPECT_FALSE(version.IsWin9x());
  }
}

TEST(Restart, IsRefusedAndRecorded) {
  const int before = setup::RebootRequests();
  EXPECT_FALSE(tslRebootPC());
  EXPECT_EQ(setup::RebootRequests(), before + 1);
}

}  // namespace
