// The rendering entry points without an engine: the version check and hook table, the band
// arithmetic, the device description, and the parallelogram blit's large-extent road.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/DriverEntry.h"
#include "driver/DriverPDev.h"
#include "tests/support/Testing.h"

namespace {

// Paper forms live in the registry: every test gets a fresh machine.
class HooksTest : public ::testing::Test {
 protected:
  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(HooksTest, EnableDriverChecksTheEngineAndReportsThirteenHooks) {
  DRVENABLEDATA data{};
  SetLastError(0);
  EXPECT_FALSE(EnableDriver(0x1FFFF, sizeof(data), &data));
  EXPECT_EQ(GetLastError(), 119u);
  EXPECT_FALSE(EnableDriver(0x20000, 15, &data));
  ASSERT_TRUE(EnableDriver(0x30100, sizeof(data), &data));
  EXPECT_EQ(data.iDriverVersion, 0x20000u);
  ASSERT_EQ(data.c, 13u);
  std::vector<ULONG> order;
  for (ULONG i = 0; i < data.c; ++i)
    order.push_back(data.pdrvfn[i].iFunc);
  EXPECT_EQ(order, (std::vector<ULONG>{0, 7, 1, 2, 3, 4, 35, 34, 33, 32, 57, 58, 70}));

  DWORD out = 0, needed = 0;
  EXPECT_TRUE(QueryDriverInfo(1, &out, 4, &needed));
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(needed, 4u);
  EXPECT_FALSE(QueryDriverInfo(1, &out, 3, &needed));
  EXPECT_FALSE(QueryDriverInfo(2, &out, 4, &needed));
}

TEST_F(HooksTest, BandArithmetic) {
  EXPECT_EQ(BandStride(24, 1), 4);  // 3 bytes rounded up to a multiple of 4
  EXPECT_EQ(BandStride(24, 1654), 4964);
  EXPECT_EQ(BandStride(32, 5), 20);
  // At most 64 MiB a band, equal bands.
  EXPECT_EQ(InitialBandRows(2339, 4964), 2339);
  EXPECT_EQ(InitialBandRows(6000, 12000), 3000);
  EXPECT_EQ(InitialBandRows(5593, 12000), 5592 / 2);
  EXPECT_EQ(InitialBandRows(0, 12000), 0);
}

TEST_F(HooksTest, EnablePdevDescribesTheDevice) {
  GDIINFO gdi;
  DEVINFO dev;
  std::memset(&gdi, 0xCC, sizeof(gdi));
  DHPDEV handle =
      DrvEnablePDEV(nullptr, nullptr, 0, nullptr, sizeof(gdi), reinterpret_cast<ULONG*>(&gdi),
                    sizeof(dev), &dev, nullptr, nullptr, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(gdi.ulVersion, 0x5005u);
  EXPECT_EQ(gdi.ulTechnology, 2u);
  EXPECT_EQ(gdi.ulHorzSize, 210u);
  EXPECT_EQ(gdi.ulVertSize, 297u);
  EXPECT_EQ(gdi.ulHorzRes, 1654u);
  EXPECT_EQ(gdi.ulVertRes, 2339u);
  EXPECT_EQ(gdi.cBitsPixel, 24u);
  EXPECT_EQ(gdi.ulLogPixelsX, 200u);
  EXPECT_EQ(gdi.ulAspectXY, 1414u);
  EXPECT_EQ(gdi.flHTFlags, 1u);
  EXPECT_EQ(gdi.ciDevice.AlignmentWhite.Y, 10000);
  EXPECT_EQ(gdi.ciDevice.MagentaInYellowDye, 248);
  EXPECT_EQ(gdi.pHTPatA, nullptr);
  EXPECT_EQ(dev.iDitherFormat, BMF_24BPP);
  EXPECT_NE(dev.hpalDefault, nullptr);
  EXPECT_EQ(dev.flGraphicsCaps, 0u);

  // Short records from the caller are written only as far as they reach.
  std::vector<uint8_t> small(16, 0xCC);
  DHPDEV second =
      DrvEnablePDEV(nullptr, nullptr, 0, nullptr, 8, reinterpret_cast<ULONG*>(small.data()), 0,
                    nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(small[8], 0xCC);
  DrvDisablePDEV(second);
  DrvDisablePDEV(handle);
}

class PlgBltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gdi::SetEngCallLog(
        [this](const std::string& line) { calls_.push_back(line.substr(0, line.find(' '))); });
  }
  void TearDown() override { gdi::SetEngCallLog(nullptr); }

  // Blits a small source onto a target of `size` pixels through the parallelogram of points
  // (in 28.4 fixed point); returns the Eng* calls made from the blit on.
  std::vector<std::string> Blit(LONG size, POINTFIX a, POINTFIX b, POINTFIX c) {
    HBITMAP target = EngCreateBitmap(SIZEL{size, size}, size * 4, BMF_32BPP, BMF_TOPDOWN, nullptr);
    HBITMAP source = EngCreateBitmap(SIZEL{4, 4}, 16, BMF_32BPP, BMF_TOPDOWN, nullptr);
    SURFOBJ* t = EngLockSurface(reinterpret_cast<HSURF>(target));
    SURFOBJ* s = EngLockSurface(reinterpret_cast<HSURF>(source));
    POINTFIX points[3] = {a, b, c};
    RECTL rect = {0, 0, 4, 4};
    calls_.clear();
    result_ = DrvPlgBlt(t, s, nullptr, nullptr, nullptr, nullptr, nullptr, points, &rect, nullptr,
                        HALFTONE);
    std::vector<std::string> calls = calls_;
    EngUnlockSurface(s);
    EngUnlockSurface(t);
    EngDeleteSurface(reinterpret_cast<HSURF>(source));
    EngDeleteSurface(reinterpret_cast<HSURF>(target));
    return calls;
  }

  std::vector<std::string> calls_;
  BOOL result_ = FALSE;
};

TEST_F(PlgBltTest, SmallExtentsGoStraightToTheEngine) {
  EXPECT_EQ(Blit(64, {0, 0}, {32 * 16, 0}, {0, 32 * 16}), (std::vector<std::string>{"EngPlgBlt"}));
  EXPECT_TRUE(result_);
}

TEST_F(PlgBltTest, ExtentsWhoseProductPassesTheLimitGoThroughAReducedBitmap) {
  // 47000 x 47000 in 28.4 units: the product passes 2^31 - 1, so the factor is 2.
  std::vector<std::string> calls = Blit(2938, {0, 0}, {47000, 0}, {0, 47000});
  std::vector<std::string> blits;
  for (const std::string& call : calls)
    if (call == "EngStretchBlt" || call == "EngPlgBlt" || call == "EngCreateBitmap" ||
        call == "EngDeleteSurface")
      blits.push_back(call);
  EXPECT_EQ(blits, (std::vector<std::string>{"EngCreateBitmap", "EngStretchBlt", "EngPlgBlt",
                                             "EngStretchBlt", "EngDeleteSurface"}));
  EXPECT_TRUE(result_);
}

}  // namespace
