// pdftool fontmap over the installed faces and renamed copies that fontTools makes at test
// time (the mapper's other cases over those faces run in-process in FontMappingTest).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pdf/render/FixtureScript.h"
#include "tests/support/Testing.h"

namespace {

std::string Pdftool() {
  return tsl::testing::BuiltFile("pdftool");
}

class FontMapTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    faces_ = new tsl::testing::TempDir();
    ASSERT_NO_FATAL_FAILURE(rendertest::RunFixtureScript("make-font-map-faces", {faces_->path()}));
  }
  static void TearDownTestSuite() {
    delete faces_;
    faces_ = nullptr;
  }

  // The fields pdftool prints, and its exit code under "exit".
  static std::map<std::string, std::string> Map(std::vector<std::string> args) {
    std::vector<std::string> argv = {Pdftool(), "fontmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.emplace_back("--font-dir");
    argv.push_back(faces_->path());
    const tsl::testing::ProgramResult r = tsl::testing::RunProgram(argv);
    std::map<std::string, std::string> fields;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos)
        fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    fields["exit"] = std::to_string(r.exit_code);
    fields["err"] = r.err;
    return fields;
  }

  static tsl::testing::TempDir* faces_;
};

tsl::testing::TempDir* FontMapTool::faces_ = nullptr;

TEST_F(FontMapTool, MapsByNameSkipsThaiOnlyFacesAndFailsWithoutAFace) {
  auto f = Map({"Arial", "--flags", "a0", "--ascent", "718", "--descent", "-207"});
  EXPECT_EQ(f["stage"], "name");
  EXPECT_EQ(f["found"], "1");
  EXPECT_EQ(f["face"], "Nimbus Sans");
  EXPECT_EQ(f["charset"], "238");
  EXPECT_EQ(f["lfWeight"], "400");
  // A face whose only character set is Thai is not in the table: neither its name nor its
  // metrics (a copy of DejaVu Sans's) choose it.
  f = Map({"Thaionly Sans", "--charset", "0", "--ascent", "760", "--descent", "-240", "--avgwidth",
           "520"});
  EXPECT_NE(f["face"], "Thaionly Sans");
  EXPECT_NE(f["stage"], "name");
  // No face at all (nothing supports Thai here): error 68.
  f = Map({"NoSuchFamily", "--charset", "222"});
  EXPECT_EQ(f["exit"], "1");
  EXPECT_NE(f["err"].find("error 68"), std::string::npos) << f["err"];
}

// The mapping cases of the in-process tests, through the tool: an alias group's stand-in, a
// symbolic font, and faces that are never chosen.
TEST_F(FontMapTool, AliasGroupsSymbolicFontsAndExcludedFaces) {
  auto f = Map({"TimesNewRomanPS", "--flags", "91", "--ascent", "683", "--descent", "-217",
                "--charset", "238"});
  EXPECT_EQ(f["face"], "Nimbus Roman");
  EXPECT_EQ(f["lfWeight"], "700");
  f = Map({"Wingdings", "--flags", "404", "--ascent", "900", "--descent", "-200", "--avgwidth",
           "1000", "--charset", "2"});
  EXPECT_EQ(f["charset"], "2");
  EXPECT_TRUE(f["face"] == "Standard Symbols PS" || f["face"] == "D050000L" ||
              f["face"] == "Symbolish")
      << f["face"];
  f = Map({"Symbolish", "--flags", "400", "--charset", "2"});
  EXPECT_EQ(f["stage"], "name");
  EXPECT_EQ(f["face"], "Symbolish");
  for (const char* name : {"@Vertical Sans", "Thaionly Sans"}) {
    f = Map({name, "--flags", "a0", "--ascent", "760", "--descent", "-240", "--avgwidth", "520",
             "--charset", "238"});
    EXPECT_EQ(f["exit"], "0") << name;
    EXPECT_NE(f["face"], name);
    EXPECT_NE(f["stage"], "name") << name;
  }
}

}  // namespace
