// Sony specifics: the key offsets checked against the file, and the keystream kept per decode
// (two decodes on two threads give what two decodes in turn give).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "imaging/tiff/camera/SonyKeystream.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::DecodeCamera;
using tsl::testing::RawFile;
using tsl::testing::RawPage;

std::vector<uint8_t> Fixture(const std::string& name) {
  const std::string bytes =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("imaging/tiff/camera/" + name));
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(SonyDecode, KeyOffsetsPastTheFileAreABadImage) {
  // A DSC-V3 directory that already has its strip: the set-up leaves it, and the key table at
  // 200896 lies past this small file's end.
  RawFile f;
  RawPage page;
  page.tags = f.Base(64, 2, 16, 1, 32803);
  page.tags.push_back(f.Ascii(271, "SONY"));
  page.tags.push_back(f.Ascii(272, "DSC-V3"));
  page.strips.emplace_back(size_t{64} * 2 * 2, 7);
  CameraDecoded d;
  DecodeCamera(&d, f.Build({page}));
  EXPECT_EQ(d.rc, kBADI);
  EXPECT_FALSE(d.raw.called);
}

TEST(SonyDecode, KeystreamIsSymmetricAndRestartable) {
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> once = data;
  SonyKeystream a;
  a.Apply(0x1234, once.data(), 8, true);
  a.Apply(0x1234, once.data() + 32, 8, false);
  EXPECT_NE(once, data);
  // The same stream in one call, then undone by a fresh object.
  std::vector<uint8_t> whole = data;
  SonyKeystream b;
  b.Apply(0x1234, whole.data(), 16, true);
  EXPECT_EQ(whole, once);
  SonyKeystream c;
  c.Apply(0x1234, whole.data(), 16, true);
  EXPECT_EQ(whole, data);
}

TEST(SonyDecode, TwoThreadsGiveTheSerialResults) {
  const auto v3 = Fixture("sony_dsc_v3.tif");
  const auto a700 = Fixture("sony_a700.tif");
  CameraDecoded serial_v3;
  CameraDecoded serial_a700;
  DecodeCamera(&serial_v3, v3);
  DecodeCamera(&serial_a700, a700);
  ASSERT_EQ(serial_v3.rc, kRCOK);
  ASSERT_EQ(serial_a700.rc, kRCOK);
  for (int round = 0; round < 4; ++round) {
    CameraDecoded t1;
    CameraDecoded t2;
    CameraDecoded t3;
    std::thread first([&] { DecodeCamera(&t1, v3); });
    std::thread second([&] { DecodeCamera(&t2, v3); });
    std::thread third([&] { DecodeCamera(&t3, a700); });
    first.join();
    second.join();
    third.join();
    for (const CameraDecoded* d : {&t1, &t2}) {
      ASSERT_EQ(d->rc, kRCOK);
      EXPECT_EQ(d->raw.buffer, serial_v3.raw.buffer);
      EXPECT_EQ(tsl::testing::BitmapChecksum(d->bitmap),
                tsl::testing::BitmapChecksum(serial_v3.bitmap));
    }
    ASSERT_EQ(t3.rc, kRCOK);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(t3.raw.multipliers[i], serial_a700.raw.multipliers[i]);
  }
}

}  // namespace
}  // namespace glib::Libtiff
