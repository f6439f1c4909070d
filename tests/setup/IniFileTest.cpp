#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "setup/Exports.h"
#include "setup/IniFile.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ReadFile;
using tsl::testing::WriteFile;

class IniExports : public ::testing::Test {
 protected:
  tsl::testing::TempDir temp_;
  tsl::testing::ScopedEnv tmpdir_{"TMPDIR", temp_.path().c_str()};
  std::string Path(const std::string& name) { return temp_.File(name); }
};

TEST_F(IniExports, IntegersAreWrittenInHexAndReadInBothForms) {
  ASSERT_TRUE(tslWriteIntToINI("a.ini", "S", "k", 255));
  EXPECT_EQ(ReadFile(Path("a.ini")), "[S]\nk=#FF\n\n");
  EXPECT_EQ(tslReadIntFromINI("a.ini", "S", "k"), 255);
  WriteFile(Path("b.ini"), "[S]\nk=255\n");
  EXPECT_EQ(tslReadIntFromINI("b.ini", "S", "k"), 255);
  EXPECT_EQ(tslReadIntFromINI("b.ini", "S", "missing"), 0);
}

TEST_F(IniExports, TextWithACommaReadsBackWhole) {
  tslWriteStrToINI("t.ini", "S", "k", "one, two");
  char buffer[64];
  EXPECT_EQ(tslReadStrFromINI("t.ini", "S", "k", buffer, sizeof(buffer)), 8u);
  EXPECT_STREQ(buffer, "one, two");
}

TEST_F(IniExports, TextBufferIsCutToItsSizeAndTheFullLengthReturned) {
  tslWriteStrToINI("t.ini", "S", "k", "abcdefgh");
  char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(tslReadStrFromINI("t.ini", "S", "k", buffer, 4), 8u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], '#');
  buffer[0] = '#';
  EXPECT_EQ(tslReadStrFromINI("t.ini", "S", "k", buffer, 0), 8u);
  EXPECT_EQ(buffer[0], '#');
}

TEST_F(IniExports, NumbersAndTextsKeepTheirTypes) {
  tslWriteIntToINI("m.ini", "S", "n", 7);
  const std::string before = ReadFile(Path("m.ini"));
  tslWriteStrToINI("m.ini", "S", "n", "text");
  EXPECT_EQ(ReadFile(Path("m.ini")), before);
  char buffer[16] = "x";
  EXPECT_EQ(tslReadStrFromINI("m.ini", "S", "n", buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "");
  // Section names compare with letter case.
  tslWriteStrToINI("m.ini", "s", "n", "lower");
  EXPECT_EQ(tslReadIntFromINI("m.ini", "S", "n"), 7);
  EXPECT_EQ(tslReadStrFromINI("m.ini", "s", "n", buffer, sizeof(buffer)), 5u);
}

TEST_F(IniExports, ClearEmptiesTheFile) {
  tslWriteStrToINI("c.ini", "S", "k", "v");
  EXPECT_TRUE(tslClearINI("c.ini"));
  EXPECT_EQ(ReadFile(Path("c.ini")), "");
  char buffer[8];
  EXPECT_EQ(tslReadStrFromINI("c.ini", "S", "k", buffer, sizeof(buffer)), 0u);
}

TEST_F(IniExports, NamesWithSeparatorsAndLinksAreRefused) {
  const std::string outside = temp_.File("outside");
  std::filesystem::create_directory(outside);
  for (const char* name : {"../x.ini", "sub/x.ini", "..", "a\\b.ini"}) {
    tslWriteStrToINI(name, "S", "k", "v");
    EXPECT_EQ(IniFile::PathOf(name), "") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.path() + "/../x.ini"));
  // A link planted under the file's name is not followed: the target keeps its content.
  WriteFile(outside + "/victim", "keep");
  ASSERT_EQ(symlink((outside + "/victim").c_str(), Path("l.ini").c_str()), 0);
  tslWriteStrToINI("l.ini", "S", "k", "v");
  tslClearINI("l.ini");
  EXPECT_EQ(ReadFile(outside + "/victim"), "keep");
  // Another user's file is neither read nor replaced.
  WriteFile(Path("o.ini"), "[S]\nk=\"theirs\"\n");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("o.ini").c_str(), 1, 1), 0);
    char buffer[16];
    EXPECT_EQ(tslReadStrFromINI("o.ini", "S", "k", buffer, sizeof(buffer)), 0u);
    tslWriteStrToINI("o.ini", "S", "k", "mine");
    EXPECT_EQ(ReadFile(Path("o.ini")), "[S]\nk=\"theirs\"\n");
  }
}

TEST(IniFile, ReadingRules) {
  IniFile ini;
  // A key before any section is dropped; comments and blank-led lines are skipped; a mark
  // without a value ends the key's values.
  ini.Parse("early=1\n; note\n[ S ]\n  indented=2\nk=1,,#1F,^2_5,\"t\",#,9\n");
  ASSERT_EQ(ini.sections().size(), 1u);
  EXPECT_EQ(ini.sections()[0].name, "S");
  const IniFile::_INI_Item* item = ini.FindItem("S", "k");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->values.size(), 4u);
  EXPECT_EQ(item->values[1].integer, 0x1F);
  EXPECT_EQ(item->values[2].real, 2.5);
  EXPECT_EQ(item->values[3].text, "t");
  EXPECT_EQ(ini.FindItem("S", "early"), nullptr);
  EXPECT_EQ(ini.FindItem("S", "indented"), nullptr);
}

TEST(IniFile, RealsAreWrittenInTheShortestExactForm) {
  IniFile ini;
  IniFile::_INI_Value value;
  value.type = IniFile::_INI_Value::kReal;
  value.real = 0.1 + 0.2;
  ini.AddItem("S", "r", value);
  const std::string text = ini.Serialize();
  EXPECT_EQ(text, "[S]\nr=^0_30000000000000004\n\n");
  IniFile back;
  back.Parse(text);
  EXPECT_EQ(back.FirstValue("S", "r")->real, 0.1 + 0.2);
}

TEST(IniFile, LongLinesAreReadWholeAndPlantNoKey) {
  const std::string text(5000, 'x');
  IniFile ini;
  ini.Parse("[S]\nk=\"" + text + "evil=1\"\n");
  ASSERT_NE(ini.FirstValue("S", "k"), nullptr);
  EXPECT_EQ(ini.ReadStr("S", "k"), text + "evil=1");
  EXPECT_EQ(ini.FindItem("S", "evil"), nullptr);
  EXPECT_EQ(ini.sections()[0].items.size(), 1u);
}

TEST(IniFile, FilesAboveTheLimitAreRefused) {
  tsl::testing::TempDir temp;
  WriteFile(temp.File("big.ini"), "[S]\nk=1\n" + std::string(IniFile::kMaxFileSize, ';'));
  IniFile ini;
  EXPECT_FALSE(ini.Load(temp.File("big.ini")));
  EXPECT_TRUE(ini.sections().empty());
}

}  // namespace
