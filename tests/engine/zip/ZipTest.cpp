// The archive reader against hostile archives that Python's zipfile writes (and the byte
// patches applied to them): every refusal must leave nothing outside the target and keep the
// file already in place.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/zip/EntryName.h"
#include "engine/zip/Wildcard.h"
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
using tsl::testing::TempDir;
using tsl::testing::WriteFile;

// Builds archives with a generated Python script, extracts them through Zip and checks three
// things: the four-letter code, the files in the target and whatever else appeared around it. An
// ArchiveSpec carries Python text that MakeArchives joins into a single script; Target supplies
// the folders, the archive path and the check for strays. An archive has to be written to the
// target's path before Extract is called. Two tests skip the archives and call the wildcard and
// entry name functions directly.
struct ArchiveSpec {
  std::string path;
  // Pasted inside the script's "with" block, so a line without the four spaces would end the block
  // early.
  std::string body;   // lines indented by four that write entries to the open ZipFile `z`
  // Runs after the block has closed the archive, when the central directory and end record are on
  // disk and can be found.
  std::string after;  // lines that change the written file with patch(offset, bytes), find(bytes)
};

// Writes the archives with one run of Python's zipfile.
void MakeArchives(const std::vector<ArchiveSpec>& specs) {
  // Both helpers read the global "path", which is set anew for each archive, so they act on the
  // one just written. patch overwrites in place, which leaves the other offsets valid.
  std::string script =
      "import sys, zipfile, struct, zlib\n"
      "def patch(offset, data):\n"
      "    b = bytearray(open(path, 'rb').read())\n"
      "    b[offset:offset + len(data)] = data\n"
      "    open(path, 'wb').write(bytes(b))\n"
      "def find(sig, start=0):\n"
      "    return open(path, 'rb').read().index(sig, start)\n";
  // The empty third argument holds the place of the script, which is complete only after the loop.
  std::vector<std::string> argv = {tsl::testing::OraclePython(), "-c", ""};
  for (size_t i = 0; i < specs.size(); ++i) {
    // With -c, sys.argv[0] is "-c" itself, so spec 0 finds its path in sys.argv[1]. The "pass"
    // keeps the block valid when the body is empty, as for the empty archive.
    script += "path = sys.argv[" + std::to_string(i + 1) +
              "]\n"
              "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    pass\n" +
              specs[i].body + "\n" + specs[i].after + "\n";
    argv.push_back(specs[i].path);
  }
  argv[2] = script;
  const auto made = tsl::testing::RunProgram(argv);
  ASSERT_EQ(made.exit_code, 0) << made.err;
}

void MakeArchive(const std::string& path, const std::string& body, const std::string& after = "") {
  MakeArchives({{path, body, after}});
}

// A target with a file in place, beside a marker folder that nothing may touch.
struct Target {
  // Must be declared first: the two paths below are made from it.
  TempDir dir;
  std::string folder = dir.File("target");
  std::string archive = dir.File("a.zip");
  Target() {
    fs::create_directories(folder);
    fs::create_directories(dir.File("outside"));
    WriteFile(folder + "/keep.xml", "old");
  }
  // Without an argument a new Zip with its default settings is used; a caller passes its own to
  // keep a write limit in force.
  glib::ERetcode Extract(Zip* zip = nullptr) {
    Zip own(win::Utf8ToUtf16(archive));
    return (zip != nullptr ? zip : &own)->ExtractAll(u"*.*", win::Utf8ToUtf16(folder));
  }
  // Everything under the temporary folder apart from the archive, the target's "keep.xml"
  // and the empty marker folder.
  std::vector<std::string> Strays() const {
    // The walk does not enter linked folders. Only the name of keep.xml is excused here, so
    // callers must check its contents themselves.
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      const std::string p = item.path().string();
      if (p != archive && p != folder && p != folder + "/keep.xml" && p != dir.File("outside")) {
        // Keeps the leading slash, so a file that escaped shows up as "/outside/x".
        found.push_back(p.substr(dir.path().size()));
      }
    }
    return found;
  }
};

// The pairs fix these rules: case is ignored, "*.*" also takes a name without a dot, and "?"
// stands for one character or none before the dot but not for "\" or ":". So PROFILE?.XML takes
// profile.xml and profile1.xml but not profile12.xml.
TEST(ZipNames, MatchWildcard) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"profile.xml", u"*.*", true},
      {u"README", u"*.*", true},
      {u"sub\\a.b.c", u"*.*", true},
      {u"a.xml", u"*.XML", true},
      {u"B.XmL", u"*.xml", true},
      {u"a.xmlx", u"*.XML", false},
      {u"a.txt", u"*.XML", false},
      {u"profile1.xml", u"PROFILE?.XML", true},
      {u"profile.xml", u"PROFILE?.XML", true},
      {u"profile12.xml", u"PROFILE?.XML", false},
      {u"prof.xml", u"PROFILE?.XML", false},
      {u"a\\b.xml", u"a?b.xml", false},
      {u"a:b.xml", u"a?b.xml", false},
      {u"a\\b.xml", u"A\\B.*", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match)
        << win::Utf16ToUtf8(c.name) << " ~ " << win::Utf16ToUtf8(c.pattern);
  }
}

// A name is refused as a whole, not repaired: "a/../../b" and the harmless looking "./a" fail
// alike, as do empty components, drive letters and control characters including 0x7f.
TEST(ZipNames, UnsafeNamesAreRefused) {
  for (const char* bad : {"", "/abs", "\\abs", "C:evil", "c:\\evil", "..", "../evil", "a/../../b",
                          "a\\..\\b", "a//b", "./a", "a/./b", "tab\tname", "del\x7f", "/"}) {
    EntryPath path;
    EXPECT_FALSE(ParseEntryName(bad, &path)) << bad;
  }
  EntryPath path;
  // Both slashes separate components, and two dots inside a longer name are allowed.
  ASSERT_TRUE(ParseEntryName("dir\\sub/file..xml", &path));
  EXPECT_EQ(path.components, (std::vector<std::string>{"dir", "sub", "file..xml"}));
  EXPECT_FALSE(path.directory);
  // The trailing slash marks a folder and adds no empty component, unlike the "//" refused above.
  ASSERT_TRUE(ParseEntryName("dir/", &path));
  EXPECT_TRUE(path.directory);
}

// Each hostile archive gives its code, writes nothing and keeps the old file.
TEST(ZipHostile, RefusedArchivesWriteNothing) {
  // Patches at PK\x01\x02 change the directory's copy of a field, leaving the local header as it
  // was: + 20 is the compressed size, + 24 the full size, + 42 the local header's offset. The
  // damaged data case writes at 30 + 8 = 38, just after the fixed local header and the name
  // "keep.xml".
  struct Case {
    const char* what;
    // Most bodies use the name keep.xml, so a write that came too early would destroy the old
    // file. In the first case good.xml comes before the bad name and still must not appear.
    const char* body;
    const char* after;
    // BADD stands for damaged or refused input, IERR for features that are not supported such as
    // zip64 sizes, bzip2 and links, OMEM for too large a declared size and BADA for an archive
    // with nothing to extract.
    const char* code;
  } cases[] = {
      {"parent name", "    z.writestr('good.xml', 'x')\n    z.writestr('../evil', 'x')", "",
       "BADD"},
      {"absolute name", "    z.writestr('/tmp/evil', 'x')", "", "BADD"},
      {"drive letter", "    z.writestr('C:evil', 'x')", "", "BADD"},
      {"parent directory entry", "    z.mkdir('../d')", "", "BADD"},
      {"control character", "    z.writestr('a\\x01b', 'x')", "", "BADD"},
      {"long name", "    z.writestr('n' * 1024, 'x')", "", "BADD"},
      {"stored size lies", "    z.writestr('keep.xml', 'new contents', zipfile.ZIP_STORED)",
       "patch(find(b'PK\\x01\\x02') + 24, struct.pack('<I', 3))", "BADD"},
      {"deflated size too small", "    z.writestr('keep.xml', 'new contents' * 10)",
       "patch(find(b'PK\\x01\\x02') + 24, struct.pack('<I', 20))", "BADD"},
      {"deflated size too large", "    z.writestr('keep.xml', 'new contents' * 10)",
       "patch(find(b'PK\\x01\\x02') + 24, struct.pack('<I', 200))", "BADD"},
      {"impossible ratio", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x01\\x02') + 24, struct.pack('<I', 10000000))", "BADD"},
      {"bad crc over an existing file", "    z.writestr('keep.xml', 'new contents')",
       "patch(find(b'PK\\x01\\x02') + 16, b'\\0\\0\\0\\0')", "BADD"},
      {"damaged deflate data", "    z.writestr('keep.xml', 'new contents' * 10)",
       "patch(30 + len('keep.xml'), b'\\xff\\xff\\xff')", "BADD"},
      {"local header outside the file", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x01\\x02') + 42, struct.pack('<I', 0x7fff0000))", "BADD"},
      {"no local header there", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x01\\x02') + 42, struct.pack('<I', 1))", "BADD"},
      {"data past the file", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x01\\x02') + 20, struct.pack('<I', 0x100000))", "BADD"},
      {"count past the directory", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x05\\x06') + 8, struct.pack('<HH', 40, 40))", "BADD"},
      {"directory past the end record", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x05\\x06') + 16, struct.pack('<I', 0x10000))", "BADD"},
      {"no end record", "    z.writestr('keep.xml', 'x')", "patch(find(b'PK\\x05\\x06'), b'XX')",
       "BADD"},
      {"cut to ten bytes", "    z.writestr('keep.xml', 'x')", "open(path, 'r+b').truncate(10)",
       "BADD"},
      {"end record cut", "    z.writestr('keep.xml', 'x')",
       "open(path, 'r+b').truncate(find(b'PK\\x05\\x06') + 20)", "BADD"},
      {"directory cut", "    z.writestr('keep.xml', 'x')",
       "open(path, 'r+b').truncate(find(b'PK\\x01\\x02') + 20)", "BADD"},
      {"zip64 size", "    z.writestr('keep.xml', 'x')",
       "patch(find(b'PK\\x01\\x02') + 20, b'\\xff' * 4)", "IERR"},
      {"bzip2", "    z.writestr('keep.xml', 'new', zipfile.ZIP_BZIP2)", "", "IERR"},
      {"squashed (method 9) data that is no Squash stream",
       "    z.writestr('keep.xml', 'new', zipfile.ZIP_STORED)",
       "patch(find(b'PK\\x01\\x02') + 10, b'\\x09')", "BADD"},
      {"link entry",
       "    i = zipfile.ZipInfo('keep.xml')\n    i.create_system = 3\n"
       "    i.external_attr = 0o120777 << 16\n    z.writestr(i, '../outside/x')",
       "", "IERR"},
      // A megabyte of zeros said to be 100 MB: refused before any inflating.
      {"100 MB of zeros", "    z.writestr('keep.xml', bytes(1 << 20))",
       "patch(find(b'PK\\x01\\x02') + 24, struct.pack('<I', 100 << 20))", "OMEM"},
      {"encrypted without password", "    z.writestr('keep.xml', 'x' * 40, zipfile.ZIP_STORED)",
       "patch(find(b'PK\\x01\\x02') + 8, b'\\x01')", "BADD"},
      {"empty archive", "", "", "BADA"},
  };
  // One target per case, so leftovers of one cannot hide or cause a failure in another. They exist
  // before the specs because the archive paths come from them.
  std::vector<Target> targets(std::size(cases));
  std::vector<ArchiveSpec> specs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    specs.push_back({targets[i].archive, cases[i].body, cases[i].after});
  }
  MakeArchives(specs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(CodeText(targets[i].Extract()), cases[i].code);
    EXPECT_EQ(ReadFile(targets[i].folder + "/keep.xml"), "old");
    // Also catches temporary files left behind inside the target, not just files that escaped from
    // it.
    EXPECT_EQ(targets[i].Strays(), std::vector<std::string>{});
  }
}

TEST(ZipHostile, LinksInTheTargetAreNotFollowed) {
  Target target;
  // Two kinds of link: "sub" leads to an existing folder, while file.xml points at a file that
  // does not exist and would be created if the link were followed.
  fs::create_symlink(target.dir.File("outside"), target.folder + "/sub");
  fs::create_symlink(target.dir.File("outside/file.xml"), target.folder + "/file.xml");
  MakeArchive(target.archive, "    z.writestr('file.xml', 'new')");
  EXPECT_EQ(CodeText(target.Extract()), "RCOK");
  // The link itself is replaced by the extracted file; its old destination stays absent.
  EXPECT_FALSE(fs::is_symlink(target.folder + "/file.xml"));
  EXPECT_EQ(ReadFile(target.folder + "/file.xml"), "new");
  EXPECT_TRUE(fs::is_empty(target.dir.File("outside")));

  // The links stay in place while the archive is rewritten. A link in the middle of a path is an
  // error, unlike one in the last position, which was replaced above.
  MakeArchive(target.archive, "    z.writestr('sub/x.xml', 'x')");
  EXPECT_EQ(CodeText(target.Extract()), "WERR");
  // A folder entry takes the same refusal, though it has no data to write.
  MakeArchive(target.archive, "    z.mkdir('sub/d')");
  EXPECT_EQ(CodeText(target.Extract()), "WERR");
  EXPECT_TRUE(fs::is_empty(target.dir.File("outside")));
}

TEST(ZipExtract, FoldersAttributesAndTimes) {
  Target target;
  // The upper 16 bits of external_attr hold a Unix mode when create_system is 3; with 0 the low
  // byte holds DOS attributes, where 0x21 includes read-only. No entry exists for deep/er, so
  // extraction has to create those folders itself.
  MakeArchive(target.archive,
              "    z.mkdir('empty')\n"
              "    i = zipfile.ZipInfo('run.sh', (2020, 2, 29, 13, 14, 16))\n"
              "    i.create_system = 3\n"
              "    i.external_attr = 0o104755 << 16\n"
              "    z.writestr(i, '#!/bin/sh')\n"
              "    i = zipfile.ZipInfo('deep/er/ro.xml')\n"
              "    i.create_system = 3\n"
              "    i.external_attr = 0o100444 << 16\n"
              "    z.writestr(i, 'ro')\n"
              "    i = zipfile.ZipInfo('dos.xml')\n"
              "    i.create_system = 0\n"
              "    i.external_attr = 0x21\n"
              "    z.writestr(i, 'dos')\n"
              "    z.writestr('keep.xml', 'new')\n");
  EXPECT_EQ(CodeText(target.Extract()), "RCOK");
  // lstat reports on the entry itself, not on what a link leads to, and the mask keeps the set-id
  // bits visible.
  const auto mode = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat((target.folder + "/" + name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  EXPECT_TRUE(fs::is_directory(target.folder + "/empty"));
  // The archive says 04755; only the owner's read and write bits survive. In the same way 0444
  // becomes 0400.
  EXPECT_EQ(mode("run.sh"), 0600u) << "no execute or set-id bits";
  EXPECT_EQ(mode("deep/er/ro.xml"), 0400u);
  EXPECT_EQ(mode("dos.xml"), 0400u);
  EXPECT_EQ(mode("keep.xml"), 0600u);
  EXPECT_EQ(ReadFile(target.folder + "/keep.xml"), "new");
  EXPECT_EQ(ReadFile(target.folder + "/deep/er/ro.xml"), "ro");
  std::tm tm{};
  // Years count from 1900 and months from 0, so this is 29 February 2020. The seconds are even
  // because DOS times step by two, which permits an exact comparison.
  tm.tm_year = 120;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 13;
  tm.tm_min = 14;
  tm.tm_sec = 16;
  // Lets mktime work out daylight saving, as the archive stores local time without a zone.
  tm.tm_isdst = -1;
  struct stat st {};
  ASSERT_EQ(::stat((target.folder + "/run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::mktime(&tm));
  // A second extraction replaces even the read-only file.
  EXPECT_EQ(CodeText(target.Extract()), "RCOK");
}

TEST(ZipExtract, OnlyFoldersOrNoMatchGiveBadArgument) {
  Target target;
  MakeArchive(target.archive, "    z.mkdir('a')\n    z.mkdir('a/b')");
  // The code reports that no file was extracted, yet the folders are still made.
  EXPECT_EQ(CodeText(target.Extract()), "BADA");
  EXPECT_TRUE(fs::is_directory(target.folder + "/a/b"));

  MakeArchive(target.archive, "    z.writestr('a.txt', 'x')");
  Zip zip(win::Utf8ToUtf16(target.archive));
  EXPECT_EQ(CodeText(zip.ExtractAll(u"*.XML", win::Utf8ToUtf16(target.folder))), "BADA");
  // The folder part of the pattern is not matched against the entry, which sits at the archive's
  // root as a.txt; it is put in front of the output path instead.
  EXPECT_EQ(CodeText(zip.ExtractAll(u"sub\\*.TXT", win::Utf8ToUtf16(target.folder))), "RCOK");
  EXPECT_EQ(ReadFile(target.folder + "/sub/a.txt"), "x");
  // That folder part obeys the rule for entry names: it may not lead out of the target.
  EXPECT_EQ(CodeText(zip.ExtractAll(u"..\\*.*", win::Utf8ToUtf16(target.folder))), "BADA");
}

// An end record inside the archive comment is not taken for the real one.
TEST(ZipExtract, AnEndRecordInTheCommentIsPassedOver) {
  Target target;
  // The comment opens with a full 22-byte record, 4 bytes of signature and 18 zeros, followed by 5
  // more bytes. A search from the end of the file meets it first, but its comment length of 0 does
  // not reach the end of the file, while the real record's 27 does. Its entry count is 0, so using
  // it would lose keep.xml.
  MakeArchive(target.archive,
              "    z.writestr('keep.xml', 'new')\n"
              "    z.comment = b'PK\\x05\\x06' + bytes(18) + b' tail'");
  EXPECT_EQ(CodeText(target.Extract()), "RCOK");
  EXPECT_EQ(ReadFile(target.folder + "/keep.xml"), "new");
}

TEST(ZipExtract, TheWriteLimitCoversAllEntries) {
  Target target;
  MakeArchive(target.archive,
              "    z.writestr('a.xml', 'a' * 600)\n    z.writestr('b.xml', 'b' * 600)");
  Zip zip(win::Utf8ToUtf16(target.archive));
  // The first entry takes 600 and leaves 400, too little for the second. What was already
  // extracted stays.
  zip.SetWriteLimit(1000);
  EXPECT_EQ(CodeText(target.Extract(&zip)), "OMEM");
  EXPECT_EQ(fs::file_size(target.folder + "/a.xml"), 600u);
  EXPECT_FALSE(fs::exists(target.folder + "/b.xml"));
  // Exactly 600 + 600, so the limit itself is still allowed. The count starts again with each
  // ExtractAll, or the 600 bytes of the first call would make this one fail.
  zip.SetWriteLimit(1200);
  EXPECT_EQ(CodeText(target.Extract(&zip)), "RCOK");
}

TEST(ZipExtract, APathWithoutADotFindsTheArchiveIgnoringCase) {
  Target target;
  MakeArchive(target.dir.File("Profiles.zip"), "    z.writestr('p.xml', 'p')");
  // Both the missing ".zip" and the different case have to be bridged to reach Profiles.zip.
  Zip zip(win::Utf8ToUtf16(target.dir.File("PROFILES")));
  EXPECT_EQ(CodeText(zip.ExtractAll(u"*.*", win::Utf8ToUtf16(target.folder))), "RCOK");
  Zip windows_path(u"Z:\\no\\such\\folder\\archive");
  EXPECT_EQ(CodeText(windows_path.ExtractAll(u"*.*", win::Utf8ToUtf16(target.folder))), "MISS");
}

// Shrunk code streams that break the method's rules: each gives "BADD" and writes nothing.
TEST(ZipHostile, DamagedShrinkStreams) {
  // Codes are written as width:code. 256 announces a control: 1 widens the codes by a bit, 2
  // clears part of the table. Four widenings lead from 9 to 13 bits, so the fifth in the second
  // case goes too far. In the last case the clearing frees 257, the code just read, and the stream
  // then carries on from it.
  struct Case {
    const char* what;
    const char* codes;
    // The text the entry claims to hold. In the size case the codes yield "abb", one byte more
    // than "ab".
    const char* expected;
  } cases[] = {
      {"control other than 1 or 2", "9:97,9:256,9:3", "a"},
      {"width over 13", "9:97,9:256,9:1,10:256,10:1,11:256,11:1,12:256,12:1,13:256,13:1,14:98",
       "ab"},
      {"undefined code", "9:97,9:300", "a"},
      {"a first code that is no literal", "9:257", "a"},
      {"control cut off", "9:97,9:98,9:256", "ab"},
      {"more than the declared size", "9:97,9:98,9:98", "ab"},
      {"a freed code continued", "9:97,9:98,9:257,9:256,9:2,9:97,9:257", "abab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made afresh in each round, so keep.xml starts as "old" whatever the case before did.
    Target target;
    const auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), kLegacyZip, "--codes",
                                                target.archive, "keep.xml", c.codes, c.expected});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(CodeText(target.Extract()), "BADD");
    EXPECT_EQ(ReadFile(target.folder + "/keep.xml"), "old");
    EXPECT_EQ(target.Strays(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace Zlib
