// The Office associations are logged as the document converter behind the stand-in: its
// product, version and path, as its installation's configuration gives them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "hotfolder/processor/ConverterDescription.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

namespace fs = std::filesystem;

std::string Describe(const std::string& program) {
  return win::Utf16ToUtf8(DescribeConverter(program));
}

// An installation of the converter's layout: program/soffice and share/registry/main.xcd,
// whose schema names the properties (with empty values) before the product's values.
TEST(ConverterDescription, ReadsTheProductAndVersionOfTheInstallation) {
  tsl::testing::TempDir dir;
  const std::string base = fs::canonical(dir.path()).string();
  fs::create_directories(base + "/program");
  fs::create_directories(base + "/share/registry");
  const std::string program = base + "/program/soffice";
  tsl::testing::WriteFile(program, "#!/bin/sh\n");
  const std::string schema =
      "<group oor:name=\"Product\"><prop oor:name=\"ooName\" oor:type=\"xs:string\"><value/>"
      "</prop><prop oor:name=\"ooSetupVersionAboutBox\" oor:type=\"xs:string\"><value/></prop>"
      "</group>\n";
  const std::string values =
      "<node oor:name=\"Product\"><prop oor:name=\"ooName\"><value>Writer Suite</value></prop>"
      "<prop oor:name=\"ooSetupVersionAboutBox\"><value>9.8.7.6</value></prop></node>\n";
  tsl::testing::WriteFile(base + "/share/registry/main.xcd", schema + values);
  EXPECT_EQ(Describe(program), "Writer Suite 9.8.7.6 (" + program + ")");
  // Without a version the path alone; without the program, that there is none.
  tsl::testing::WriteFile(base + "/share/registry/main.xcd", schema);
  EXPECT_EQ(Describe(program), program);
  EXPECT_EQ(Describe(base + "/program/missing"), "no document converter (soffice) found");
  EXPECT_EQ(Describe(""), "no document converter (soffice) found");
}

// The converter installed here, against what it says of itself.
TEST(ConverterDescription, AgreesWithTheInstalledConverter) {
  const std::string soffice = tsl::testing::OracleTool("soffice");
  const tsl::testing::ProgramResult r = tsl::testing::RunProgram({soffice, "--version"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // "LibreOffice 7.4.7.2 40(Build:2)": product and version.
  const std::string said = r.out.substr(0, r.out.find(' ', r.out.find(' ') + 1));
  const std::string text = Describe(soffice);
  EXPECT_EQ(text.rfind(said + " (/", 0), 0u) << text << " / " << r.out;
  EXPECT_EQ(text.substr(text.size() - 9), "/soffice)") << text;
}

TEST(ConverterDescription, KnowsTheOfficeStandInByItsTarget) {
  tsl::testing::TempDir dir;
  const std::string target = dir.File("tsloffice"), link = dir.File("WINWORD.EXE");
  tsl::testing::WriteFile(target, "");
  fs::create_symlink(target, link);
  EXPECT_TRUE(IsOfficeStandIn(win::Utf8ToUtf16(link)));
  EXPECT_TRUE(IsOfficeStandIn(win::Utf8ToUtf16(target)));
  tsl::testing::WriteFile(dir.File("reader"), "");
  EXPECT_FALSE(IsOfficeStandIn(win::Utf8ToUtf16(dir.File("reader"))));
  EXPECT_FALSE(IsOfficeStandIn(win::Utf8ToUtf16(dir.File("nothing"))));
}

}  // namespace
}  // namespace sg
