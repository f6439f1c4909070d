// Device capabilities and device-mode conversion.
#include "driver/iface/Capabilities.h"

#include <cstring>

#include "driver/shared/Forms.h"
#include "platform/win/Status.h"
#include "tests/driver/iface/IfaceTesting.h"

namespace {

// Checks capability queries, device-mode conversion and the print-queue entry points against exact
// expected values. The fixture binds the test link before each of its tests, and capability
// queries go through Cap, which fixes the printer name so that only the capability, the buffer and
// the device mode vary. Conversion is called directly, because its in-out size argument is part of
// what is tested. The print-queue test needs no link and uses no fixture.
class CapabilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override { iface_testing::BindTestLink(); }
  // Leaving out the buffer asks only for the count or value, and leaving out the device mode asks
  // for the printer's own answer without a user paper size.
  DWORD Cap(WORD capability, void* output = nullptr, const DEVMODEW* dm = nullptr) {
    return iface::DeviceCapabilities(nullptr, u"Tessaline", capability, output, dm);
  }
  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(CapabilitiesTest, FixedValuesAndOutputs) {
  struct Case {
    WORD capability;
    DWORD result;
  };
  // 0xFFFFFFFF is -1 as a DWORD, the failure result, expected for DC_TRUETYPE and for 40. The
  // extents pack two words: 0x00640064 is 100 by 100 tenths of a millimetre. DC_SIZE plus
  // DC_EXTRA, 220 + 5420, gives the 5640 bytes that the conversion test needs.
  const Case kCases[] = {
      {DC_FIELDS, 0x16D0F},
      {DC_MINEXTENT, 0x00640064},
      {DC_MAXEXTENT, 0x7FFF7FFF},
      {DC_BINS, 1},
      {DC_DUPLEX, 0},
      {DC_SIZE, 220},
      {DC_EXTRA, 5420},
      {DC_VERSION, 0x401},
      {DC_DRIVER, 0x504},
      {DC_BINNAMES, 1},
      {DC_ENUMRESOLUTIONS, 5},
      {DC_FILEDEPENDENCIES, 0},
      {DC_ORIENTATION, 90},
      {DC_COPIES, 32767},
      {DC_COLLATE, 1},
      {DC_PRINTRATEUNIT, 1},
      {DC_COLORDEVICE, 1},
      {DC_PRINTRATE, 12},
      {DC_PRINTRATEPPM, 12},
      {DC_PRINTERMEM, 0},
      {DC_STAPLE, 0},
      {DC_NUP, 1},
      {DC_TRUETYPE, 0xFFFFFFFF},
      {40, 0xFFFFFFFF},
  };
  for (const Case& c : kCases) {
    uint8_t output[256];
    std::memset(output, 0xCC, sizeof(output));
    EXPECT_EQ(Cap(c.capability), c.result) << c.capability;
    // The result must not depend on whether a buffer is passed. The contents are checked
    // separately below.
    EXPECT_EQ(Cap(c.capability, output), c.result) << c.capability << " with output";
  }
  uint32_t extent = 0;
  Cap(DC_MAXEXTENT, &extent);
  EXPECT_EQ(extent, 0x7FFF7FFFu);
  uint16_t bin = 0;
  Cap(DC_BINS, &bin);
  EXPECT_EQ(bin, 7);
  // A bin name takes a fixed slot of 24 characters, so the single bin needs exactly this array.
  char16_t names[24];
  Cap(DC_BINNAMES, names);
  EXPECT_EQ(std::u16string(names), u"Auto bin");
  // Five resolutions are five x, y pairs, hence ten integers. Only 296 by 192 has unequal axes, so
  // that pair also shows the order within a pair.
  int32_t resolutions[10];
  Cap(DC_ENUMRESOLUTIONS, resolutions);
  const int32_t kExpected[10] = {96, 96, 150, 150, 296, 192, 300, 300, 600, 600};
  EXPECT_EQ(std::memcmp(resolutions, kExpected, sizeof(kExpected)), 0);
}

TEST_F(CapabilitiesTest, PapersWithAndWithoutUserSize) {
  // The count is read at run time because the database may hold more than the built-in forms.
  DWORD forms = static_cast<DWORD>(FormDatabase::Instance().Forms().size());
  ASSERT_GE(forms, kBuiltInFormCount);
  EXPECT_EQ(Cap(DC_PAPERS), forms);

  std::vector<uint8_t> bytes(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
  dm->dmPaperSize = 256;
  dm->dmPaperWidth = 1234;
  dm->dmPaperLength = 2345;
  // The user size adds one entry after the forms. This must hold before the buffers below are
  // filled, since they are sized for forms + 1 entries.
  ASSERT_EQ(Cap(DC_PAPERS, nullptr, dm), forms + 1);
  std::vector<uint16_t> ids(forms + 1);
  Cap(DC_PAPERS, ids.data(), dm);
  EXPECT_EQ(ids.back(), 256);
  // Names lie in slots of 64 characters, so the user size's name starts at forms * 64.
  std::vector<char16_t> names((static_cast<size_t>(forms) + 1) * 64);
  EXPECT_EQ(Cap(DC_PAPERNAMES, names.data(), dm), forms + 1);
  EXPECT_EQ(std::u16string(names.data() + static_cast<size_t>(forms) * 64), u"Custom size");
  // Sizes are width, length pairs. With 10 forms the user size would be at indexes 20 and 21.
  std::vector<int32_t> sizes((static_cast<size_t>(forms) + 1) * 2);
  Cap(DC_PAPERSIZE, sizes.data(), dm);
  EXPECT_EQ(sizes[static_cast<size_t>(forms) * 2], 1234);
  EXPECT_EQ(sizes[static_cast<size_t>(forms) * 2 + 1], 2345);
  // A4 (form 9) is 2100 x 2970 tenths of a millimetre.
  Cap(DC_PAPERSIZE, sizes.data());
  // Both lists are refilled without the device mode and share one order, so ids[i] belongs to the
  // pair at i * 2. The last slot still holds the user size, which the loop leaves out.
  Cap(DC_PAPERS, ids.data());
  for (size_t i = 0; i < forms; ++i) {
    if (ids[i] == 9) {
      EXPECT_EQ(sizes[i * 2], 2100);
      EXPECT_EQ(sizes[i * 2 + 1], 2970);
    }
  }
}

TEST_F(CapabilitiesTest, ConvertDevMode) {
  std::vector<uint8_t> out(5640, 0xAB);
  auto* dm = reinterpret_cast<DEVMODEW*>(out.data());
  // One byte less than 220 + 5420. The call must report the full size and leave the 0xAB fill
  // untouched.
  LONG needed = 5639;
  EXPECT_FALSE(iface::ConvertDevMode(u"Tessaline", nullptr, dm, &needed, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 5640);
  EXPECT_EQ(out[0], 0xAB) << "nothing written";
  // The size is both input and output, so it is set again before each call. Here it is large
  // enough and only the missing buffer makes the call fail.
  needed = 5640;
  EXPECT_FALSE(iface::ConvertDevMode(u"Tessaline", nullptr, nullptr, &needed, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The modes are single values and not flags: 3 and 5 are refused although their bits would
  // combine valid modes.
  for (DWORD mode : {0u, 3u, 5u}) {
    needed = 5640;
    EXPECT_FALSE(iface::ConvertDevMode(u"Tessaline", nullptr, dm, &needed, mode)) << mode;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Landscape and four copies differ from the default, so finding them in the output shows that
  // the input was carried over.
  std::vector<uint8_t> in = iface_testing::PublicDevMode(DMORIENT_LANDSCAPE, 4);
  needed = 5640;
  ASSERT_TRUE(iface::ConvertDevMode(u"Tessaline", reinterpret_cast<DEVMODEW*>(in.data()), dm,
                                    &needed, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(dm->dmSize, 220);
  EXPECT_EQ(dm->dmDriverExtra, 5420);
  EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm->dmCopies, 4);
  // The driver's private part starts directly behind the 220 public bytes.
  EXPECT_EQ(std::memcmp(out.data() + 220, "LSTP", 4), 0);
  // The driver default without a reachable printer is the built-in default.
  needed = 5640;
  EXPECT_TRUE(iface::ConvertDevMode(u"No Such Printer", nullptr, dm, &needed, CDM_DRIVER_DEFAULT));
  // The buffer still held landscape from the conversion above, so portrait shows that it was
  // overwritten.
  EXPECT_EQ(dm->dmOrientation, DMORIENT_PORTRAIT);
}

TEST(PrintQueue, EveryJobPrintsAndUpgradesChangeNothing) {
  DEVQUERYPRINT_INFO info{};
  // A value other than zero, so that the call is seen to clear it.
  info.cchNeeded = 77;
  EXPECT_TRUE(iface::DevQueryPrintEx(&info));
  EXPECT_EQ(info.cchNeeded, 0u);
  EXPECT_TRUE(iface::UpgradePrinter(1, nullptr));
  EXPECT_TRUE(iface::UpgradePrinter(2, nullptr));
  EXPECT_FALSE(iface::UpgradePrinter(3, nullptr));
}

}  // namespace
