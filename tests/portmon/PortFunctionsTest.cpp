// The port functions and the XcvData commands that need no spooler, called in-process, and the
// input checks of the commands that carry names and records.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/Status.h"
#include "portmon/EngineNames.h"
#include "portmon/PortMonitor.h"
#include "portmon/XcvCommands.h"
#include "portmon/XcvInput.h"

namespace {

std::vector<uint8_t> Wide(const std::u16string& text, bool terminate = true) {
  std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(text.data()),
                           reinterpret_cast<const uint8_t*>(text.data() + text.size()));
  if (terminate)
    out.insert(out.end(), {0, 0});
  return out;
}

TEST(PortFunctions, EnumPortsNeedsExactSizesAndPacksStringsAtTheEnd) {
  DWORD needed = 0, returned = 7;
  std::vector<uint8_t> buffer(200, 0xCC);
  EXPECT_FALSE(TslEnumPorts(nullptr, nullptr, 2, buffer.data(), 91, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, 92u);
  EXPECT_EQ(returned, 0u);
  ASSERT_TRUE(TslEnumPorts(nullptr, nullptr, 2, buffer.data(), 92, &needed, &returned));
  EXPECT_EQ(returned, 1u);
  auto* info = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pPortName), u"TSL");
  EXPECT_EQ(std::u16string(info->pMonitorName), u"TSL Port Monitor");
  EXPECT_EQ(std::u16string(info->pDescription), u"TSL Port");
  EXPECT_EQ(info->fPortType, 0u);
  // All three strings lie in the 60 bytes after the record, inside the 92-byte buffer.
  for (LPWSTR s : {info->pPortName, info->pMonitorName, info->pDescription}) {
    auto* p = reinterpret_cast<uint8_t*>(s);
    EXPECT_GE(p, buffer.data() + sizeof(PORT_INFO_2W));
    EXPECT_LT(p, buffer.data() + 92);
  }
  EXPECT_EQ(buffer[92], 0xCC);  // nothing written past the size given

  EXPECT_FALSE(TslEnumPorts(nullptr, nullptr, 1, buffer.data(), 15, &needed, &returned));
  EXPECT_EQ(needed, 16u);
  ASSERT_TRUE(TslEnumPorts(nullptr, nullptr, 1, buffer.data(), 16, &needed, &returned));
  EXPECT_EQ(std::u16string(reinterpret_cast<PORT_INFO_1W*>(buffer.data())->pName), u"TSL");
  EXPECT_FALSE(TslEnumPorts(nullptr, nullptr, 3, buffer.data(), 200, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  EXPECT_EQ(PortMonitorTable()->cbSize, 152u);
}

TEST(XcvCommands, TableOfSimpleCommands) {
  struct Case {
    const char16_t* command;
    DWORD out_size;
    bool with_needed;
    DWORD status;
  };
  const Case cases[] = {
      {nullptr, 0, true, ERROR_INVALID_PARAMETER},
      {u"MonitorUI", 24, true, ERROR_SUCCESS},
      {u"MonitorUI", 23, true, ERROR_INSUFFICIENT_BUFFER},
      {u"MonitorUI", 24, false, ERROR_INVALID_PARAMETER},
      {u"A", 0, true, 1},
      {u"AB", 0, true, ERROR_NOT_SUPPORTED},
      {u"Z", 0, true, ERROR_NOT_SUPPORTED},
      {u"", 0, true, ERROR_NOT_SUPPORTED},
      {u"8", 512, true, 0},
      {u"8", 514, true, 1},
      {u"7", 0, true, 1},  // the test runs as an ordinary (non-guest) account
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command ? std::string(c.command,
                                         c.command + std::char_traits<char16_t>::length(c.command))
                           : "null");
    std::vector<uint8_t> out(c.out_size + 1, 0);
    DWORD needed = 0;
    EXPECT_EQ(RunXcvCommand(c.command, nullptr, 0, out.data(), c.out_size,
                            c.with_needed ? &needed : nullptr),
              c.status);
    if (c.command && std::u16string_view(c.command) == u"MonitorUI" && c.with_needed) {
      EXPECT_EQ(needed, 24u);
      if (c.status == ERROR_SUCCESS) {
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out.data())), u"localui.dll");
      }
    }
    if (c.command && std::u16string_view(c.command) == u"8" && c.status == 1) {
      std::u16string account(reinterpret_cast<char16_t*>(out.data()));
      EXPECT_NE(account.find(u'\\'), std::u16string::npos);
    }
  }
}

TEST(XcvInput, NamesMustEndInsideTheInput) {
  std::u16string name;
  uint32_t share = 0;
  std::vector<uint8_t> three = {1, 0, 0, 0};
  auto printer = Wide(u"Printer");
  three.insert(three.end(), printer.begin(), printer.end());
  ASSERT_TRUE(ParseAddPrinterInput(three.data(), three.size(), &share, &name));
  EXPECT_EQ(share, 1u);
  EXPECT_EQ(name, u"Printer");
  // Without its terminator, or cut anywhere, the name is refused.
  for (size_t cut = 0; cut < three.size(); ++cut)
    EXPECT_FALSE(ParseAddPrinterInput(three.data(), cut, &share, &name)) << cut;
  auto unterminated = Wide(u"Printer", false);
  EXPECT_FALSE(ParsePrinterNameInput(unterminated.data(), unterminated.size(), &name));
  EXPECT_FALSE(ParsePrinterNameInput(nullptr, 10, &name));
}

TEST(XcvInput, DevModeSizesMustFitTheRest) {
  auto in = Wide(u"P");
  std::vector<uint8_t> dm(220, 0);
  uint16_t size = 220, extra = 0;
  std::memcpy(dm.data() + 68, &size, 2);
  std::memcpy(dm.data() + 70, &extra, 2);
  std::vector<uint8_t> good = in;
  good.insert(good.end(), dm.begin(), dm.end());
  std::u16string name;
  const uint8_t* devmode = nullptr;
  size_t devmode_size = 0;
  ASSERT_TRUE(ParseDevModeInput(good.data(), good.size(), &name, &devmode, &devmode_size));
  EXPECT_EQ(devmode_size, 220u);
  EXPECT_EQ(devmode, good.data() + 4);
  // A driver-extra count past the input, a size below the fields it holds, a short record.
  std::vector<uint8_t> bad_extra = good;
  extra = 1;
  std::memcpy(bad_extra.data() + 4 + 70, &extra, 2);
  EXPECT_FALSE(
      ParseDevModeInput(bad_extra.data(), bad_extra.size(), &name, &devmode, &devmode_size));
  std::vector<uint8_t> tiny = good;
  size = 10;
  std::memcpy(tiny.data() + 4 + 68, &size, 2);
  EXPECT_FALSE(ParseDevModeInput(tiny.data(), tiny.size(), &name, &devmode, &devmode_size));
  EXPECT_FALSE(ParseDevModeInput(good.data(), 4 + 71, &name, &devmode, &devmode_size));
}

TEST(XcvInput, JobContextStoresOnlyAFullRecord) {
  auto in = Wide(u"P");
  uint32_t job = 0x2a;
  in.insert(in.end(), reinterpret_cast<uint8_t*>(&job), reinterpret_cast<uint8_t*>(&job) + 4);
  JobContextInput input;
  ASSERT_TRUE(ParseJobContextInput(in.data(), in.size(), 2112, &input));
  EXPECT_EQ(input.job_id, 0x2au);
  EXPECT_EQ(input.context, nullptr);  // ends right after the job id: delete
  in.resize(in.size() + 2112, 7);
  ASSERT_TRUE(ParseJobContextInput(in.data(), in.size(), 2112, &input));
  EXPECT_EQ(input.context, in.data() + 8);
  EXPECT_FALSE(ParseJobContextInput(in.data(), 6, 2112, &input));  // job id cut
}

TEST(XcvInput, UniqueNamesTakeTheFirstFreeSuffixAndMustFit) {
  std::u16string out;
  ASSERT_TRUE(MakeUniquePrinterName(u"N", {u"n", u"N(1)", u"Other"}, 100, &out));
  EXPECT_EQ(out, u"N(2)");
  ASSERT_TRUE(MakeUniquePrinterName(u"N", {u"Other"}, 2, &out));
  EXPECT_EQ(out, u"N");
  EXPECT_FALSE(MakeUniquePrinterName(u"N", {u"N"}, 4, &out));  // "N(1)" needs 5 characters
}

TEST(EngineNames, ReplaceBlanksAndBackslashesAndCutTheUser) {
  EXPECT_EQ(EngineEndpointName(u"HOST\\A B", 5), u"TSL1_1_HOST_A_B_00000005");
  EXPECT_EQ(ReadyEventName(u"HOST\\A B", 0xFFFFFFFF), u"Global\\TSLCORE_SE_1_HOST_A_B_ffffffff");
  std::u16string long_user(40, u'x');
  std::u16string endpoint = EngineEndpointName(long_user, 1);
  EXPECT_EQ(endpoint.size(), 52u);
  EXPECT_EQ(endpoint, u"TSL1_1_" + std::u16string(36, u'x') + u"_00000001");
}

}  // namespace
