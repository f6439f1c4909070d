#include "platform/vcl/Registry.h"

#include <gtest/gtest.h>

#include "platform/vcl/Classes.h"
#include "platform/vcl/IniFiles.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace vcl {
namespace {

using tsl::testing::ScopedMachineRoot;

TEST(Registry, ReadsStringsOfBothTextTypesAndIntegersOnlyAsDword) {
  ScopedMachineRoot root;
  TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  ASSERT_TRUE(reg.OpenKey(u"\\.DEFAULT\\Software\\Test", true));
  reg.WriteString(u"Plain", u"text");
  reg.WriteExpandString(u"Expand", u"%TEMP%\\x");
  reg.WriteInteger(u"Number", -5);
  uint8_t bytes[3] = {1, 2, 3};
  reg.WriteBinaryData(u"Bytes", bytes, 3);
  reg.CloseKey();

  ASSERT_TRUE(reg.OpenKeyReadOnly(u"\\.DEFAULT\\Software\\Test"));
  EXPECT_EQ(reg.ReadString(u"Plain"), u"text");
  EXPECT_EQ(reg.ReadString(u"Expand"), u"%TEMP%\\x");
  EXPECT_EQ(reg.ReadString(u"Missing"), u"");
  EXPECT_EQ(reg.ReadInteger(u"Number"), -5);
  EXPECT_THROW(reg.ReadInteger(u"Plain"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger(u"Missing"), ERegistryException);
  EXPECT_THROW(reg.ReadString(u"Number"), ERegistryException);
  EXPECT_EQ(reg.GetDataSize(u"Bytes"), 3);
  EXPECT_EQ(reg.GetDataSize(u"Missing"), -1);
  uint8_t small[2];
  EXPECT_THROW(reg.ReadBinaryData(u"Bytes", small, 2), ERegistryException);
  uint8_t back[8] = {};
  EXPECT_EQ(reg.ReadBinaryData(u"Bytes", back, 8), 3);
  EXPECT_EQ(back[2], 3);
  // A read-only key refuses writes.
  EXPECT_THROW(reg.WriteInteger(u"Number", 1), ERegistryException);
}

TEST(Registry, RelativePathsContinueFromTheOpenKeyAndKeysEnumerate) {
  ScopedMachineRoot root;
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\T", true));
  ASSERT_TRUE(reg.OpenKey(u"Rules\\Rule1", true));
  EXPECT_EQ(reg.CurrentPath(), u"Software\\T\\Rules\\Rule1");
  reg.CloseKey();
  ASSERT_TRUE(reg.CreateKey(u"\\Software\\T\\Rules\\Rule2"));
  EXPECT_FALSE(reg.OpenKey(u"\\Software\\T\\Nope", false));
  EXPECT_TRUE(reg.KeyExists(u"\\Software\\T\\Rules"));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\T\\Rules", false));
  TStringList names;
  reg.GetKeyNames(&names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], u"Rule1");
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey(u"\\Software\\T"));
  EXPECT_FALSE(reg.KeyExists(u"\\Software\\T\\Rules"));
}

TEST(IniFile, ReadsWithDefaultsAndWritesSections) {
  ScopedMachineRoot root;
  tsl::testing::TempDir dir;
  String file = win::Utf8ToUtf16(dir.File("rule.ini"));
  TIniFile ini(file);
  ini.WriteString(u"LocalSettings", u"RuleName", u"Name with = sign");
  ini.WriteInteger(u"LocalSettings", u"Width", 210);
  ini.WriteString(u"LocalSettings", u"Bad", u"12x");
  EXPECT_EQ(ini.ReadString(u"LocalSettings", u"RuleName", u"d"), u"Name with = sign");
  EXPECT_EQ(ini.ReadString(u"LocalSettings", u"Missing", u"d"), u"d");
  EXPECT_EQ(ini.ReadInteger(u"LocalSettings", u"Width", 1), 210);
  EXPECT_EQ(ini.ReadInteger(u"LocalSettings", u"Bad", 9), 9);
  EXPECT_EQ(ini.ReadInteger(u"LocalSettings", u"Missing", 9), 9);
  EXPECT_TRUE(ini.ValueExists(u"LocalSettings", u"Width"));
  EXPECT_FALSE(ini.ValueExists(u"LocalSettings", u"Nope"));
  TStringList keys;
  ini.ReadSection(u"LocalSettings", &keys);
  ASSERT_EQ(keys.Count(), 3);
  EXPECT_EQ(keys[1], u"Width");
  // A line break in a value would forge another entry: refused.
  EXPECT_THROW(ini.WriteString(u"LocalSettings", u"X", u"a\r\nEvil=1"), EIniFileException);
}

}  // namespace
}  // namespace vcl
