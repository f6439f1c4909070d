// The archive reader against Debian's zip and unzip: archives zip writes pass unzip's own test,
// and what we extract equals what unzip extracts from the same archive.
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/zip/Zip.h"
#include "gtest/gtest.h"
#include "platform/win/CodePage.h"
#include "tests/engine/zip/ZipTesting.h"
#include "tests/support/Testing.h"

namespace Zlib {
namespace {

namespace fs = std::filesystem;
using testing::CodeText;
using testing::kLegacyZip;
using tsl::testing::ReadFile;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;
using tsl::testing::WriteFile;

// Runs zip in `folder` with the arguments (a shell only changes the folder).
void Zip_(const std::string& folder, const std::string& args, const std::string& input = "") {
  const auto r = RunProgram({"/bin/sh", "-c", "cd '" + folder + "' && zip -q " + args}, input);
  ASSERT_EQ(r.exit_code, 0) << args << "\n" << r.err;
}

glib::ERetcode Extract(const std::string& archive,
                       const std::string& target,
                       const char16_t* wildcard = u"*.*",
                       const std::string& password = "") {
  Zip zip(win::Utf8ToUtf16(archive));
  zip.SetPassword(password);
  return zip.ExtractAll(wildcard, win::Utf8ToUtf16(target));
}

std::set<std::string> FilesUnder(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      names.insert(item.path().string().substr(folder.size() + 1));
    }
  }
  return names;
}

// A tree with folders (one empty), text, incompressible data and a zero-length file.
void MakeTree(const std::string& root) {
  fs::create_directories(root + "/sub/deeper");
  fs::create_directories(root + "/empty");
  std::mt19937 random(7);
  std::string noise(150000, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 4000; ++i)
    text += "<Setting id=\"" + std::to_string(i) + "\"/>\n";
  WriteFile(root + "/TSLDefault.xml", text);
  WriteFile(root + "/noise.bin", noise);
  WriteFile(root + "/sub/zero.txt", "");
  WriteFile(root + "/sub/deeper/Profile 1.xml", text.substr(0, 777));
}

TEST(ZipOracle, ExtractionEqualsUnzip) {
  for (const char* level : {"-0", "-9"}) {
    SCOPED_TRACE(level);
    TempDir dir;
    MakeTree(dir.File("tree"));
    // A comment for the archive and zip's own extra fields (times, owner) on every entry.
    Zip_(dir.File("tree"), std::string(level) + " -r -z ../a.zip .", "shipped profiles\n.\n");
    const std::string archive = dir.File("a.zip");
    const auto tested = RunProgram({"unzip", "-t", "-q", archive});
    ASSERT_EQ(tested.exit_code, 0) << tested.out << tested.err;
    const auto theirs = RunProgram({"unzip", "-q", "-d", dir.File("theirs"), archive});
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;

    EXPECT_EQ(CodeText(Extract(archive, dir.File("ours"))), "RCOK");
    const auto diff = RunProgram({"diff", "-r", dir.File("theirs"), dir.File("ours")});
    EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
    EXPECT_TRUE(fs::is_directory(dir.File("ours/empty")));

    // Times: each file's as zipinfo lists it (local time), to the 2 s of DOS times.
    const auto info = RunProgram({"zipinfo", "-T", archive});
    ASSERT_EQ(info.exit_code, 0);
    std::istringstream lines(info.out);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] != '-')
        continue;  // files only
      std::istringstream fields(line);
      std::string mode, version, system, size, kind, method, when, name;
      fields >> mode >> version >> system >> size >> kind >> method >> when;
      std::getline(fields >> std::ws, name);
      std::tm tm{};
      ASSERT_EQ(sscanf(when.c_str(), "%4d%2d%2d.%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                       &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
                6)
          << line;
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      tm.tm_isdst = -1;
      struct stat st {};
      ASSERT_EQ(::stat(dir.File("ours/" + name).c_str(), &st), 0) << name;
      EXPECT_LE(std::abs(static_cast<long>(st.st_mtime - std::mktime(&tm))), 2L) << name;
      ++checked;
    }
    EXPECT_EQ(checked, 4);
  }
}

TEST(ZipOracle, WildcardsChooseByNameAndExtension) {
  TempDir dir;
  fs::create_directories(dir.File("tree"));
  for (const char* name : {"a.xml", "B.XML", "c.Xml", "d.txt", "xml", "profile1.xml", "profile.xml",
                           "profile12.xml", "profile1.txt"}) {
    WriteFile(dir.File(std::string("tree/") + name), name);
  }
  Zip_(dir.File("tree"), "-r ../a.zip .");
  EXPECT_EQ(CodeText(Extract(dir.File("a.zip"), dir.File("xml"), u"*.XML")), "RCOK");
  EXPECT_EQ(FilesUnder(dir.File("xml")),
            (std::set<std::string>{"a.xml", "B.XML", "c.Xml", "profile1.xml", "profile.xml",
                                   "profile12.xml"}));
  EXPECT_EQ(CodeText(Extract(dir.File("a.zip"), dir.File("one"), u"PROFILE?.XML")), "RCOK");
  EXPECT_EQ(FilesUnder(dir.File("one")), (std::set<std::string>{"profile1.xml", "profile.xml"}));
}

TEST(ZipOracle, PasswordsAndMethods) {
  TempDir dir;
  fs::create_directories(dir.File("tree"));
  std::string text;
  for (int i = 0; i < 500; ++i)
    text += "line " + std::to_string(i) + "\n";
  WriteFile(dir.File("tree/p.xml"), text);
  Zip_(dir.File("tree"), "-P secret ../enc.zip p.xml");
  Zip_(dir.File("tree"), "-0 -P secret ../enc0.zip p.xml");
  Zip_(dir.File("tree"), "-Z bzip2 ../bz.zip p.xml");
  for (const char* name : {"enc.zip", "enc0.zip"}) {
    SCOPED_TRACE(name);
    const std::string archive = dir.File(name);
    {
      // zip writes the sizes after the data, so the password check uses the time's byte.
      Zip zip(win::Utf8ToUtf16(archive));
      EXPECT_EQ(CodeText(zip.ExtractAll(u"*.*", win::Utf8ToUtf16(dir.File("none")))), "BADD");
      ASSERT_EQ(zip.entries().size(), 1u);
      EXPECT_NE(zip.entries()[0].flags & 0x08, 0);
    }
    EXPECT_FALSE(fs::exists(dir.File("none/p.xml")));
    EXPECT_EQ(CodeText(Extract(archive, dir.File("ok"), u"*.*", "secret")), "RCOK");
    EXPECT_EQ(ReadFile(dir.File("ok/p.xml")), text);
    fs::remove(dir.File("ok/p.xml"));
    // One check byte: a wrong password passes it once in 256 times and then fails the CRC.
    int refused = 0;
    for (const char* wrong : {"Secret", "secret1", "x"}) {
      const std::string code = CodeText(Extract(archive, dir.File("ok"), u"*.*", wrong));
      EXPECT_TRUE(code == "WRPS" || code == "BADD") << wrong << ": " << code;
      refused += code == "WRPS";
    }
    EXPECT_GE(refused, 1);
    EXPECT_FALSE(fs::exists(dir.File("ok/p.xml")));
  }
  EXPECT_EQ(CodeText(Extract(dir.File("bz.zip"), dir.File("bz"))), "IERR");
}

// Shrunk entries from the test's encoder: unzip's unshrink and ours agree on a text that
// defines 6,400 codes (widened to 13 bits), on noise, on runs (codes used as they are
// defined), on empty and one-byte files; and on a hand-made stream with a partial clearing.
// (The encoder never fills the table: unzip expects a clearing before that.)
TEST(ZipOracle, ShrinkAgreesWithUnzip) {
  TempDir dir;
  fs::create_directories(dir.File("in"));
  std::mt19937 random(11);
  std::string text;
  for (int i = 0; i < 4200; ++i)
    text += "w" + std::to_string(i * 7919 % 5000) + " ";
  std::string noise(4000, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  WriteFile(dir.File("in/text.txt"), text);
  WriteFile(dir.File("in/noise.bin"), noise);
  WriteFile(dir.File("in/run.txt"), std::string(5000, 'a'));
  WriteFile(dir.File("in/empty.txt"), "");
  WriteFile(dir.File("in/one.txt"), "x");
  std::vector<std::string> args = {tsl::testing::OraclePython(), kLegacyZip,
                                   dir.File("shrunk.zip")};
  for (const char* name : {"text.txt", "noise.bin", "run.txt", "empty.txt", "one.txt"}) {
    args.push_back(std::string("sub/") + name + "=" + dir.File(std::string("in/") + name));
  }
  const auto made = RunProgram(args);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto tested = RunProgram({"unzip", "-t", "-q", dir.File("shrunk.zip")});
  ASSERT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  ASSERT_EQ(RunProgram({"unzip", "-q", "-d", dir.File("theirs"), dir.File("shrunk.zip")}).exit_code,
            0);
  EXPECT_EQ(CodeText(Extract(dir.File("shrunk.zip"), dir.File("ours"))), "RCOK");
  const auto diff = RunProgram({"diff", "-r", dir.File("in"), dir.File("ours/sub")});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_EQ(RunProgram({"diff", "-r", dir.File("theirs"), dir.File("ours")}).exit_code, 0);

  // a, b (257 = ab), partial clearing (257 is a leaf and goes), a (257 = ba), 257.
  const auto vector =
      RunProgram({tsl::testing::OraclePython(), kLegacyZip, "--codes", dir.File("clear.zip"),
                  "c.txt", "9:97,9:98,9:256,9:2,9:97,9:257", "ababa"});
  ASSERT_EQ(vector.exit_code, 0) << vector.err;
  const auto printed = RunProgram({"unzip", "-p", dir.File("clear.zip")});
  EXPECT_EQ(printed.out, "ababa") << printed.err;
  EXPECT_EQ(CodeText(Extract(dir.File("clear.zip"), dir.File("clear"))), "RCOK");
  EXPECT_EQ(ReadFile(dir.File("clear/c.txt")), "ababa");
}

// The archive the build writes (deflate with data descriptors): unzip accepts it and ours
// extracts what unzip does.
TEST(ZipOracle, TheShippedProfilesArchive) {
  const std::string archive = tsl::testing::BuiltFile("tsl_profiles.zip");
  const auto tested = RunProgram({"unzip", "-t", "-q", archive});
  ASSERT_EQ(tested.exit_code, 0) << tested.out << tested.err;
  TempDir dir;
  ASSERT_EQ(RunProgram({"unzip", "-q", "-d", dir.File("theirs"), archive}).exit_code, 0);
  EXPECT_EQ(CodeText(Extract(archive, dir.File("ours"))), "RCOK");
  const auto diff = RunProgram({"diff", "-r", dir.File("theirs"), dir.File("ours")});
  EXPECT_EQ(diff.exit_code, 0) << diff.out << diff.err;
  EXPECT_TRUE(fs::exists(dir.File("ours/TSLDefault.xml")));
}

}  // namespace
}  // namespace Zlib
