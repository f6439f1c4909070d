/*
 * Plants Office keys in the registry, runs the processor's application detection and Office user
 * setup against them, and checks the flags, the version, the message text and the values written
 * back. One helper creates keys or string values and the other reads back binary UTF-16 text. The
 * registry is the state shared by helpers, tests and processor, so each test fills it before
 * calling the processor.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/Registry.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"

namespace sg {
namespace {

using testing::ProcessorFixture;

// With name and value both empty only the key itself is created, which is how a bare
// ProductVersion key is planted. A failed ASSERT_TRUE leaves this helper only; the calling test
// runs on.
void WriteKey(HKEY root, const String& key, const String& name, const String& value) {
  vcl::TRegistry reg;
  reg.SetRootKey(root);
  ASSERT_TRUE(reg.OpenKey(key, true));
  if (!name.empty() || !value.empty())
    reg.WriteString(name, value);
  reg.CloseKey();
}

String ReadBinaryText(const String& key, const String& name) {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(key))
    return u"<no key>";
  char16_t buffer[300] = {};
  // The size is in bytes and holds back one char16_t, so the zeroed buffer stays terminated even
  // when the value fills it. The text "SG" with its terminator is 6 bytes, so the check below
  // looks at buffer[2].
  int n = reg.ReadBinaryData(name, buffer, sizeof buffer - 2);
  reg.CloseKey();
  EXPECT_EQ(n % 2, 0);
  EXPECT_EQ(buffer[n / 2 - 1], 0) << "terminating zero";
  return String(buffer);
}

// The Office key's versions detect applications installed without an association and raise
// the Office version; keys without ProductVersion or not starting with a digit are no
// versions. Nothing associated is reported missing.
TEST(Applications, OfficeVersionsOfTheRegistry) {
  ProcessorFixture f;
  f.Save();
  const String office = u"\\Software\\Microsoft\\Office\\";
  WriteKey(HKEY_LOCAL_MACHINE, office + u"14.0\\Common\\ProductVersion", u"", u"");
  WriteKey(HKEY_LOCAL_MACHINE, office + u"14.0\\Excel\\InstallRoot", u"Path", u"/x");
  WriteKey(HKEY_LOCAL_MACHINE, office + u"16.0\\Word\\InstallRoot", u"Path", u"/w");
  WriteKey(HKEY_LOCAL_MACHINE, office + u"Common\\ProductVersion", u"", u"");
  WriteKey(HKEY_LOCAL_MACHINE, office + u"Common\\PowerPoint\\InstallRoot", u"", u"");
  auto p = f.Start();
  TProcessor::Detected d = p->Applications();
  EXPECT_TRUE(d.excel);
  EXPECT_FALSE(d.word) << "16.0 has no ProductVersion";
  EXPECT_FALSE(d.powerpoint);
  EXPECT_TRUE(d.office);
  EXPECT_EQ(d.office_version, 14);
  EXPECT_EQ(p->Apps().MissingText(),
            u" \"MS Office Word\"  \"MS Office PowerPoint\"  \"MS Office VISIO\"  "
            u"\"Acrobat Reader\" is not detected!");
}

// An associated Visio prepares its shapes folder, first-run flag and the user information:
// values present keep theirs, short ones are replaced by the common or the default texts.
TEST(Applications, VisioPreparesTheOfficeUserInformation) {
  ProcessorFixture f;
  f.Save();
  const String visio_key = u"\\Software\\Microsoft\\Office\\16.0\\Visio\\Application";
  String shapes = f.WideDir("shapes/mine");
  WriteKey(HKEY_CURRENT_USER, visio_key, u"MyShapesPath", shapes);
  {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_CURRENT_USER);
    // Passing false creates nothing, so this relies on WriteKey having made the key above.
    ASSERT_TRUE(reg.OpenKey(visio_key, false));
    reg.WriteInteger(u"FirstRun", 1);
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Microsoft\\Office\\16.0\\Common\\UserInfo", true));
    const char16_t kept[] = u"Kept Name";
    reg.WriteBinaryData(u"UserName", kept, sizeof kept);
    // Two bytes are the letter alone without its terminator: the short value that must give way to
    // the default. The name above is stored whole, 10 characters in 20 bytes.
    reg.WriteBinaryData(u"UserInitials", u"X", 2);
    reg.CloseKey();
  }
  WriteKey(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Office\\Common\\UserInfo", u"Company",
           u"Acme Works");
  TProcessor p(MakeStandInLinks());
  p.Apps().PrepareOfficeUserInfo(16);
  EXPECT_TRUE(std::filesystem::is_directory(f.Dir("shapes/mine")));
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKeyReadOnly(visio_key));
  EXPECT_EQ(reg.ReadInteger(u"FirstRun"), 0);
  reg.CloseKey();
  const String info = u"\\Software\\Microsoft\\Office\\16.0\\Common\\UserInfo";
  // Found only under the Common key without a version; CompanyName is in neither key and so gets
  // the default.
  EXPECT_EQ(ReadBinaryText(info, u"Company"), u"Acme Works");
  EXPECT_EQ(ReadBinaryText(info, u"CompanyName"), u"Sluicgate");
  EXPECT_EQ(ReadBinaryText(info, u"UserName"), u"Kept Name");
  EXPECT_EQ(ReadBinaryText(info, u"UserInitials"), u"SG");
}

}  // namespace
}  // namespace sg
