/*
 * Checks that the general settings and the per-rule settings survive the registry and the INI
 * format, and which values replace missing or unusable ones. General settings fall back to
 * defaults, while a rule in the registry must have its numbers or the load throws. An INI import
 * is lenient again, with defaults of its own. The rule tests save with one object and read with a
 * second one, and two tests use a separate program as an independent reader of the result.
 */
#include "hotfolder/shared/Settings.h"

#include <gtest/gtest.h>

#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using tsl::testing::ScopedMachineRoot;
using tsl::testing::TempDir;
using vcl::TRegistry;

// Writes raw values into the product key, then loads it.
struct GeneralCase {
  const char* name;
  // Fills the open product key for one case. A plain function pointer is enough because the
  // lambdas in the table capture nothing.
  void (*store)(TRegistry&);
  int32_t period, max_log, max_print, progress, errors, service;
  const char16_t* language;
  bool first_start;
};

TEST(Settings, GeneralSettingsLoadWithTheTableDefaults) {
  // A missing MaxLogFileSize gives 512, but a stored 0 or negative number gives 128.
  // ShowProgressWnd takes effect only together with ShowErrorMessages. A Period stored as text is
  // not converted: "5" counts as missing and gives 2.
  const GeneralCase cases[] = {
      {"empty key", [](TRegistry&) {}, 2, 512, 120, 0, 0, 0, u"English", true},
      {"log size 0", [](TRegistry& r) { r.WriteInteger(u"MaxLogFileSize", 0); }, 2, 128, 120, 0, 0,
       0, u"English", true},
      {"log size -5", [](TRegistry& r) { r.WriteInteger(u"MaxLogFileSize", -5); }, 2, 128, 120, 0,
       0, 0, u"English", true},
      {"progress without errors flag", [](TRegistry& r) { r.WriteInteger(u"ShowProgressWnd", 1); },
       2, 512, 120, 0, 0, 0, u"English", true},
      {"both flags",
       [](TRegistry& r) {
         r.WriteInteger(u"ShowProgressWnd", 1);
         r.WriteInteger(u"ShowErrorMessages", 1);
       },
       2, 512, 120, 1, 1, 0, u"English", true},
      {"language case", [](TRegistry& r) { r.WriteString(u"Language", u"gERMAN"); }, 2, 512, 120, 0,
       0, 0, u"German", true},
      {"mistyped number", [](TRegistry& r) { r.WriteString(u"Period", u"5"); }, 2, 512, 120, 0, 0,
       0, u"English", true},
      {"stored values",
       [](TRegistry& r) {
         r.WriteInteger(u"Period", 7);
         r.WriteInteger(u"MaxPrintTime", 30);
         r.WriteInteger(u"ServiceStartType", 1);
         r.WriteInteger(u"FirstStart", 0);
       },
       7, 512, 30, 0, 0, 1, u"English", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, so values stored by one row cannot reach the next.
    ScopedMachineRoot root;
    TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    ASSERT_TRUE(reg.OpenKey(kProductKey, true));
    c.store(reg);
    // The load opens the key by its path itself, so the key used for writing is closed first.
    reg.CloseKey();
    TSettings s;
    // Starts as true, so the false expected below proves that the load has set it.
    bool read_only = true;
    ASSERT_TRUE(s.LoadFromRegistry(reg, kProductKey, &read_only));
    EXPECT_FALSE(read_only);
    EXPECT_EQ(s.Period, c.period);
    EXPECT_EQ(s.MaxLogFileSize, c.max_log);
    EXPECT_EQ(s.MaxPrintTime, c.max_print);
    EXPECT_EQ(s.ShowProgressWnd, c.progress);
    EXPECT_EQ(s.ShowErrorMessages, c.errors);
    EXPECT_EQ(s.ServiceStartType, c.service);
    EXPECT_EQ(s.Language, c.language);
    // No case stores this value, so each row must show the default.
    EXPECT_EQ(s.DateTimeString, kDefaultDateTimeString);
    EXPECT_EQ(s.FirstStart, c.first_start);
    EXPECT_EQ(reg.CurrentKey(), nullptr);  // closed after the load
  }
}

TEST(Settings, SettersCutAndNormalise) {
  TSettings s;
  // 70 characters are cut to 64, and the first letter is raised as part of the same call. Folder
  // paths have the larger limit of 260.
  s.SetLanguage(String(70, u'x'));
  EXPECT_EQ(s.Language.size(), 64u);
  EXPECT_EQ(s.Language[0], u'X');
  s.SetNonConvertedFolder(String(300, u'a'));
  EXPECT_EQ(s.NonConvertedFolder.size(), 260u);

  TLocalSettings r;
  r.SetExStrings(u"PDF, Doc");
  // Extensions are stored in lower case; the blank after the comma is kept.
  EXPECT_EQ(r.ExStrings1, u"pdf, doc");
  r.SetRuleName(String(100, u'n'));
  EXPECT_EQ(r.RuleName.size(), 64u);
  r.SetInputFolder(String(400, u'i'));
  // The limit applies to the stored text as a whole, including a separator that the setter may
  // add.
  EXPECT_EQ(r.InputFolder.size(), 260u);

  // Blanks, tabs and line breaks are trimmed from both ends first. A path that then ends in either
  // kind of slash stays as it is, otherwise a backslash is added, even after forward slashes.
  // Empty text stays empty, since a lone backslash would name a root folder.
  struct {
    const char16_t* in;
    const char16_t* out;
  } paths[] = {{u"  C:\\In  ", u"C:\\In\\"},
               {u"C:\\In\\", u"C:\\In\\"},
               {u"   ", u""},
               {u"/srv/in/", u"/srv/in/"},
               {u"\t/srv/in\r\n", u"/srv/in\\"}};
  for (const auto& p : paths)
    EXPECT_EQ(NormalizeFolderPath(p.in), p.out);
}

TEST(Settings, RuleRoundTripsAndFailsOnAMissingNumber) {
  ScopedMachineRoot root;
  TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  TLocalSettings rule;
  // These are the values of a newly built rule. An INI import without these entries gives 3 and 9
  // instead, so the two sets of defaults must not be merged.
  EXPECT_EQ(rule.CompressionMethod, 4);
  EXPECT_EQ(rule.CompressionLevel, 8);
  rule.SetRuleName(u"Invoices");
  rule.SetInputFolder(u"/srv/in");
  rule.SetOutputFolder(u" /srv/out ");
  rule.PageWidth = 216;
  String key = String(kRulesKey) + u"\\Rule1";
  rule.SaveToRegistry(reg, key);
  // Saving clears the flag on the object itself, not just in the stored copy.
  EXPECT_FALSE(rule.FirstStart);

  TLocalSettings back;
  back.LoadFromRegistry(reg, key);
  EXPECT_EQ(back.KeyPath, key);
  EXPECT_EQ(back.RuleName, u"Invoices");
  // The setter has trimmed the path and added the backslash, so the loaded text differs from what
  // was passed in.
  EXPECT_EQ(back.InputFolder, u"/srv/in\\");
  EXPECT_EQ(back.OutputFolder, u"/srv/out\\");
  EXPECT_EQ(back.PageWidth, 216);
  EXPECT_FALSE(back.FirstStart);

  ASSERT_TRUE(reg.OpenKey(key, false));
  reg.DeleteValue(u"DeleteInputFile");
  reg.CloseKey();
  // Set to true beforehand to show that a missing flag is actively reset to false and not left at
  // its old value.
  back.DeleteInputFile = true;
  back.LoadFromRegistry(reg, key);
  EXPECT_FALSE(back.DeleteInputFile);

  ASSERT_TRUE(reg.OpenKey(key, false));
  // Unlike the flag above, a number has no fallback here: without PageWidth the load throws.
  reg.DeleteValue(u"PageWidth");
  reg.CloseKey();
  EXPECT_THROW(back.LoadFromRegistry(reg, key), vcl::ERegistryException);
  // The key must be closed on the error path too, or the next user of this registry object would
  // start inside the rule's key.
  EXPECT_EQ(reg.CurrentKey(), nullptr);
  EXPECT_THROW(back.LoadFromRegistry(reg, String(kRulesKey) + u"\\Missing"),
               vcl::ERegistryException);
}

TEST(Settings, ExportedRuleIsOneSectionInRegistryWriteOrder) {
  ScopedMachineRoot root;
  TempDir dir;
  TLocalSettings rule;
  // The umlaut shows whether the file's encoding is kept on the way out and back in.
  rule.SetRuleName(u"Räte 1");
  rule.SetInputFolder(u"C:\\In");
  rule.DeleteInputFile = true;
  String file = win::Utf8ToUtf16(dir.File("rule.ini"));
  rule.SaveToIniFile(file);

  // Python's parser reads the file independently of the code under test. Setting optionxform to
  // str keeps the case of the keys, which would otherwise be lowered; interpolation is off so that
  // percent signs stay literal; and utf-8-sig skips a byte order mark.
  const char* script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1], encoding='utf-8-sig')\n"
      "print(','.join(c.sections()))\n"
      "print(','.join(c['LocalSettings'].keys()))\n"
      "print(c['LocalSettings']['RuleName'])\n"
      "print(c['LocalSettings']['InputFolder'])\n"
      "print(c['LocalSettings']['DeleteInputFile'])\n";
  auto r =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, dir.File("rule.ini")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The keys are compared as one joined line, so a missing, added or moved entry fails the test.
  // The flag is written as 1.
  EXPECT_EQ(r.out,
            "LocalSettings\n"
            "RuleName,InputFolder,OutputFolder,DeleteInputFile,LocalNonConvertedFolder,"
            "LocalLogFileName,LocalErrLogFileName,ExStrings1,PageFormat,PageWidth,PageHeight,"
            "PageOrientation,PrintQualityX,PrintQualityY,CropImageMargins,ImageFileFormat,"
            "ImageFileColorDepth,DitherImage,MultiPageMode,CompressionMethod,JPEGQuality,"
            "CompressionLevel,Segmentation,PostPrintAction,PreDefinedAppPath,"
            "PreDefinedAppParameters,MaxInputFileSize\n"
            "Räte 1\nC:\\In\\\n1\n");

  TLocalSettings back;
  back.LoadFromIniFile(file);
  EXPECT_EQ(back.RuleName, u"Räte 1");
  EXPECT_TRUE(back.DeleteInputFile);
  // The flag is not among the exported keys, so an imported rule counts as not yet saved.
  EXPECT_TRUE(back.FirstStart);
}

TEST(Settings, IniImportTakesTheIniDefaults) {
  ScopedMachineRoot root;
  TempDir dir;
  // One entry is valid, one is no number and one is too large for 32 bits. The last two must fall
  // back to defaults without spoiling the rest of the import.
  tsl::testing::WriteFile(dir.File("only.ini"),
                          "[LocalSettings]\r\nRuleName=Only\r\nPageWidth=wide\r\n"
                          "JPEGQuality=99999999999\r\n");
  TLocalSettings rule;
  rule.LoadFromIniFile(win::Utf8ToUtf16(dir.File("only.ini")));
  EXPECT_EQ(rule.RuleName, u"Only");
  EXPECT_EQ(rule.ImageFileFormat, 7);
  EXPECT_EQ(rule.CompressionMethod, 3);
  EXPECT_EQ(rule.CompressionLevel, 9);
  EXPECT_EQ(rule.PageWidth, 210);   // unparsable
  EXPECT_EQ(rule.JPEGQuality, 80);  // does not fit
  EXPECT_EQ(rule.PageFormat, u"A4");
  EXPECT_TRUE(rule.FirstStart);
}

TEST(Settings, CopyToCurrentUserKeepsRulesDeletedFromTheHomeCopy) {
  ScopedMachineRoot root;
  TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  TSettings general;
  general.Period = 9;
  general.SaveToRegistry(reg, kProductKey);
  TLocalSettings one, two;
  one.SetRuleName(u"One");
  two.SetRuleName(u"Two");
  one.SaveToRegistry(reg, String(kRulesKey) + u"\\Rule1");
  two.SaveToRegistry(reg, String(kRulesKey) + u"\\Rule2");
  CopySettingsToCurrentUser(reg);
  // The copy has to write below the current user, but must give the registry object back with the
  // root key it came with.
  EXPECT_EQ(reg.RootKey(), HKEY_USERS);

  // Rule2 is removed from the source only. The second copy then shows that copying adds and
  // overwrites but does not delete what the source no longer has.
  ASSERT_TRUE(reg.DeleteKey(String(kRulesKey) + u"\\Rule2"));
  CopySettingsToCurrentUser(reg);

  // A separate program queries the registry, so the answer comes from the stored data and not from
  // this process's objects.
  std::string tslreg = tsl::testing::BuiltFile("tslreg");
  auto r = tsl::testing::RunProgram(
      {tslreg, "query", "HKCU\\Software\\Norvane\\Sluicegate\\Rules", "/s"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Rule1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Rule2"), std::string::npos) << r.out;
  auto period = tsl::testing::RunProgram(
      {tslreg, "query", "HKCU\\Software\\Norvane\\Sluicegate", "/v", "Period"});
  EXPECT_NE(period.out.find("0x9"), std::string::npos) << period.out;
  auto home = tsl::testing::RunProgram(
      {tslreg, "query", "HKU\\.DEFAULT\\Software\\Norvane\\Sluicegate\\Rules", "/s"});
  // Rule2 is really gone from the source, so the one found for the current user must stem from the
  // first copy.
  EXPECT_EQ(home.out.find("Rule2"), std::string::npos) << home.out;
}

}  // namespace
}  // namespace sg
