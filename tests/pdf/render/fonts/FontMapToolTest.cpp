// pdftool fontmap over the installed faces and renamed copies that fontTools makes at test
// time: alias groups reach the bundled stand-ins, symbolic fonts a symbol face, and faces
// whose only character set is Thai or whose family begins with "@" are never chosen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

std::string Pdftool() {
  const char* dir = std::getenv("TSL_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin/pdftool";
}

class FontMapTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    faces_ = new tsl::testing::TempDir();
    const char* source = std::getenv("TSL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const tsl::testing::ProgramResult r = tsl::testing::RunProgram(
        {tsl::testing::OraclePython(), std::string(source) + "/scripts/make-font-map-faces",
         faces_->path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete faces_;
    faces_ = nullptr;
  }

  // The fields pdftool prints, and its exit code under "exit".
  static std::map<std::string, std::string> Map(std::vector<std::string> args) {
    std::vector<std::string> argv = {Pdftool(), "fontmap"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--font-dir");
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

TEST_F(FontMapTool, StagesOverLocalAndFixtureFaces) {
  auto f = Map({"Arial", "--flags", "a0", "--ascent", "718", "--descent", "-207"});
  EXPECT_EQ(f["stage"], "name");
  EXPECT_EQ(f["face"], "Nimbus Sans");
  EXPECT_EQ(f["charset"], "238");
  // TimesNewRomanPS-BoldMT: its family's alias group reaches "Times New Roman".
  f = Map({"TimesNewRomanPS", "--flags", "91", "--ascent", "683", "--descent", "-217"});
  EXPECT_EQ(f["face"], "Nimbus Roman");
  EXPECT_EQ(f["lfWeight"], "700");
  // A symbolic font: only faces with the symbol character set.
  f = Map({"Wingdings", "--flags", "404", "--charset", "2"});
  EXPECT_EQ(f["charset"], "2");
  EXPECT_TRUE(f["face"] == "Standard Symbols PS" || f["face"] == "D050000L" ||
              f["face"] == "Symbolish")
      << f["face"];
  f = Map({"Symbolish", "--charset", "2"});
  EXPECT_EQ(f["stage"], "name");
  EXPECT_EQ(f["face"], "Symbolish");
  // A script face is found by its name.
  f = Map({"Scripty", "--flags", "100"});
  EXPECT_EQ(f["face"], "Scripty");
  // Width selection without a name: the widths give the average the metrics stage uses.
  f = Map({"NoSuchFamily", "--flags", "a0", "--ascent", "700", "--descent", "-200", "--widths",
           "32:278,278,355"});
  EXPECT_EQ(f["stage"], "metrics");
  EXPECT_EQ(f["found"], "2");
  // No face at all (nothing supports Thai here): error 68.
  f = Map({"NoSuchFamily", "--charset", "222"});
  EXPECT_EQ(f["exit"], "1");
  EXPECT_NE(f["err"].find("error 68"), std::string::npos) << f["err"];
  // A face whose only character set is Thai, or whose family begins with "@", is not in the
  // table: neither its name nor its metrics (a copy of DejaVu Sans's) choose it.
  for (const char* name : {"Thaionly Sans", "@Vertical Sans"}) {
    f = Map({name, "--charset", "0", "--ascent", "760", "--descent", "-240", "--avgwidth", "520"});
    EXPECT_NE(f["face"], name);
    EXPECT_NE(f["stage"], "name") << name;
  }
}

}  // namespace
