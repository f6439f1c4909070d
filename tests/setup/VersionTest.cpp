#include <gtest/gtest.h>

#include "imaging/base/system/OSVersion.h"
#include "imaging/base/system/PlatformSeam.h"
#include "setup/Exports.h"

namespace {

glib::seam::OsVersionSource Nt(uint32_t major, uint32_t minor, uint16_t sp, bool wow64) {
  glib::seam::OsVersionSource s;
  s.version = major | (minor << 8);
  s.wow64 = wow64;
  s.have_extended = true;
  s.major = major;
  s.minor = minor;
  s.platform_id = 2;
  s.service_pack_major = sp;
  s.product_type = 1;
  return s;
}

TEST(OSVersion, CompareWithWindowsXp) {
  struct Case {
    glib::seam::OsVersionSource source;
    char expected;
  } cases[] = {
      {Nt(5, 0, 4, false), '<'}, {Nt(5, 1, 0, false), '='}, {Nt(5, 1, 2, false), '>'},
      {Nt(6, 0, 0, false), '>'}, {Nt(6, 1, 1, true), 'E'},  {Nt(5, 2, 0, true), 'E'},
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
