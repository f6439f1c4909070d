// Output naming: reserved characters, folders, numbering, overwrite and append.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "engine/naming/OutputName.h"
#include "platform/shell/Path.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

std::u16string W(const std::string& s) {
  return win::WidePath(s);
}

TEST(Naming, ReservedCharactersFromTheThirdCharacter) {
  std::u16string path = u"C:\\Out\\Report: Q1?.tif";
  EXPECT_TRUE(ReplaceReservedCharacters(&path));
  EXPECT_EQ(path, u"C:\\Out\\Report_ Q1_.tif");
  std::u16string clean = u"/a/b.tif";
  EXPECT_FALSE(ReplaceReservedCharacters(&clean));
}

TEST(Naming, FoldersAreCreatedOrProbed) {
  tsl::testing::TempDir dir;
  std::u16string deepest;
  ASSERT_TRUE(CreateFolderPath(W(dir.path() + "/Sub/Deeper/doc.pdf"), true, &deepest));
  EXPECT_EQ(deepest, W(dir.path()));
  ASSERT_TRUE(CreateFolderPath(W(dir.path() + "/Sub/Deeper/doc.pdf"), false));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/Sub/Deeper"));
  ASSERT_TRUE(CreateFolderPath(W(dir.path() + "/Sub/Deeper/doc.pdf"), true, &deepest));
  EXPECT_EQ(deepest, W(dir.path() + "/Sub/Deeper"));
  EXPECT_FALSE(CreateFolderPath(u"nowhere/at/all/doc.pdf", false));
}

// An output gets 0666 less the submitter's mask, whatever the engine's own umask (here 022,
// as an engine started by the spooler inherits it); without a mask, 0666 less the umask.
TEST(Naming, OutputsTakeTheSubmittersCreationMask) {
  tsl::testing::TempDir dir;
  const mode_t before = umask(022);
  struct Case {
    std::optional<uint32_t> mask;
    mode_t mode;
  };
  int n = 0;
  for (Case c : {Case{077u, 0600}, Case{027u, 0640}, Case{002u, 0664}, Case{std::nullopt, 0644}}) {
    const std::string out = dir.File("page" + std::to_string(++n) + ".tif");
    auto taken = ReserveOutputName(W(out), false, false, c.mask);
    ASSERT_EQ(taken.error, 0u);
    ASSERT_EQ(taken.part->Commit(), 0u);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << out;
  }
  umask(before);
}

TEST(Naming, NumberingOverwriteAndAppend) {
  tsl::testing::TempDir dir;
  std::string doc = dir.File("doc.tif");
  std::ofstream(doc) << "page";
  auto first = ReserveOutputName(W(doc), false, false);
  ASSERT_EQ(first.error, 0u);
  EXPECT_EQ(first.name, W(dir.File("doc(1).tif")));
  // Nothing shows under the name until the output is complete: the job holds a hidden part,
  // and that holds the name against the next page.
  ASSERT_NE(first.part, nullptr);
  EXPECT_EQ(first.part->part_name(), W(dir.File(".doc(1).tif.part")));
  EXPECT_FALSE(fs::exists(dir.File("doc(1).tif")));
  auto second = ReserveOutputName(W(doc), false, false);
  EXPECT_EQ(second.name, W(dir.File("doc(2).tif")));
  second.part.reset();
  EXPECT_FALSE(fs::exists(dir.File(".doc(2).tif.part")));
  EXPECT_FALSE(fs::exists(dir.File("doc(2).tif")));

  // Overwrite and append leave the existing file as it is until the commit; a job that never
  // commits leaves it unchanged.
  auto overwrite = ReserveOutputName(W(doc), true, false);
  EXPECT_EQ(overwrite.name, W(doc));
  EXPECT_EQ(fs::file_size(doc), 4u);
  EXPECT_EQ(fs::file_size(dir.File(".doc.tif.part")), 0u);
  overwrite.part.reset();
  EXPECT_EQ(tsl::testing::ReadFile(doc), "page");

  auto append = ReserveOutputName(W(doc), false, true);
  EXPECT_TRUE(append.append);
  EXPECT_EQ(tsl::testing::ReadFile(dir.File(".doc.tif.part")), "page");
  std::ofstream(dir.File(".doc.tif.part"), std::ios::app) << "+next";
  ASSERT_EQ(append.part->Commit(), 0u);
  EXPECT_EQ(tsl::testing::ReadFile(doc), "page+next");
  EXPECT_FALSE(fs::exists(dir.File(".doc.tif.part")));

  std::string plain = dir.File("v2.d/report");
  fs::create_directories(dir.File("v2.d"));
  std::ofstream(plain) << "x";
  EXPECT_EQ(ReserveOutputName(W(plain), false, false).name, W(dir.File("v2.d/report(1)")));
}

// A part nobody holds was left by an engine that was killed: the next job takes its name over
// instead of numbering around it, and starts from an empty part.
TEST(Naming, StalePartIsTakenOver) {
  tsl::testing::TempDir dir;
  std::ofstream(dir.File(".out.pdf.part")) << "half a document";
  auto taken = ReserveOutputName(W(dir.File("out.pdf")), false, false);
  ASSERT_EQ(taken.error, 0u);
  EXPECT_EQ(taken.name, W(dir.File("out.pdf")));
  EXPECT_EQ(fs::file_size(dir.File(".out.pdf.part")), 0u);
  EXPECT_FALSE(fs::exists(dir.File("out.pdf")));
  std::ofstream(dir.File(".out.pdf.part")) << "whole";
  ASSERT_EQ(taken.part->Commit(), 0u);
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("out.pdf")), "whole");
  // A committed part is no longer deleted when it goes.
  taken.part.reset();
  EXPECT_TRUE(fs::exists(dir.File("out.pdf")));
}

// Writes `text` into the part through the path the savers get.
void WritePart(const OutputPart& part, const std::string& text) {
  std::ofstream(win::NativePath(part.write_path()), std::ios::trunc) << text;
}

// The folder is held from the moment the name is taken: renamed away and replaced by a link to
// another folder, it still gets the pages and the final name, and the other folder nothing.
TEST(Naming, ThePartStaysInTheFolderItWasTakenIn) {
  tsl::testing::TempDir dir;
  fs::create_directories(dir.File("out"));
  fs::create_directories(dir.File("elsewhere"));
  auto taken = ReserveOutputName(W(dir.File("out/doc.pdf")), false, false);
  ASSERT_EQ(taken.error, 0u);
  fs::rename(dir.File("out"), dir.File("moved"));
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("out"));
  WritePart(*taken.part, "whole");
  ASSERT_EQ(taken.part->Commit(), 0u);
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("moved/doc.pdf")), "whole");
  EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
}

// A link at the output's name is never followed: appending to it would copy the file it
// points at into the output; overwriting replaces the link itself.
TEST(Naming, ALinkAtTheOutputNameIsNeverFollowed) {
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("secret"), "not for the output");
  ASSERT_EQ(chmod(dir.File("secret").c_str(), 0600), 0);
  fs::create_symlink(dir.File("secret"), dir.File("doc.tif"));
  auto append = ReserveOutputName(W(dir.File("doc.tif")), false, true);
  EXPECT_NE(append.error, 0u);
  EXPECT_EQ(append.part, nullptr);
  EXPECT_FALSE(fs::exists(dir.File(".doc.tif.part")));

  auto overwrite = ReserveOutputName(W(dir.File("doc.tif")), true, false);
  ASSERT_EQ(overwrite.error, 0u);
  WritePart(*overwrite.part, "new page");
  ASSERT_EQ(overwrite.part->Commit(), 0u);
  EXPECT_FALSE(fs::is_symlink(dir.File("doc.tif")));
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("doc.tif")), "new page");
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("secret")), "not for the output");
}

// A link planted at the part's name is no job's part: it is taken away as a link at the final
// name is, and the page keeps its own name instead of the next number; what the link points at
// is untouched.
TEST(Naming, ALinkPlantedAtThePartsNameIsReplaced) {
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("victim"), "not for the output");
  for (bool overwrite : {true, false}) {
    fs::create_symlink(dir.File("victim"), dir.File(".page.png.part"));
    auto taken = ReserveOutputName(W(dir.File("page.png")), overwrite, false);
    ASSERT_EQ(taken.error, 0u) << overwrite;
    EXPECT_EQ(taken.name, W(dir.File("page.png"))) << overwrite;
    WritePart(*taken.part, "page");
    ASSERT_EQ(taken.part->Commit(), 0u);
    EXPECT_EQ(tsl::testing::ReadFile(dir.File("page.png")), "page");
    EXPECT_EQ(tsl::testing::ReadFile(dir.File("victim")), "not for the output");
    ASSERT_TRUE(fs::remove(dir.File("page.png")));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Outputs made for the hot-folder processor are readable by their owner alone from the part's
// creation through the commit, whatever the umask; other jobs keep 0666 less the umask.
TEST(Naming, OwnerOnlyOutputsAreNeverOpenToOthers) {
  tsl::testing::TempDir dir;
  const mode_t umask_before = umask(0);
  struct Case {
    bool owner_only;
    mode_t mode;
  };
  for (const Case& c : {Case{true, 0600}, Case{false, 0666}}) {
    SCOPED_TRACE(c.owner_only);
    KeepOutputsOwnerOnly(c.owner_only);
    const std::string name = c.owner_only ? "private.pdf" : "usual.pdf";
    auto taken = ReserveOutputName(W(dir.File(name)), false, false);
    ASSERT_EQ(taken.error, 0u);
    EXPECT_EQ(ModeOf(win::NativePath(taken.part->part_name())), c.mode);
    WritePart(*taken.part, "whole");
    ASSERT_EQ(taken.part->Commit(), 0u);
    EXPECT_EQ(ModeOf(dir.File(name)), c.mode);
  }
  KeepOutputsOwnerOnly(false);
  umask(umask_before);
}

// Runs `act` as the other account (uid 65534) in a child; true when it succeeded.
bool AsOtherAccount(const std::function<bool()>& act) {
  const pid_t child = fork();
  if (child == 0) {
    _exit(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0 && act() ? 0
                                                                                              : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder the job's account may write to and search but not list (mode -wx) takes outputs:
// nothing on the way to an output needs the folder's names read.
TEST(Naming, AWriteOnlyFolderTakesOutputsAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test acts as a second account (uid 65534): run it as root";
  tsl::testing::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string drop = dir.File("drop");
  fs::create_directories(drop);
  ASSERT_EQ(chmod(drop.c_str(), 0733), 0);
  tsl::testing::WriteFile(dir.File("drop/doc.pdf"), "older");
  ASSERT_EQ(chmod(dir.File("drop/doc.pdf").c_str(), 0644), 0);
  EXPECT_TRUE(AsOtherAccount([&] {
    auto taken = ReserveOutputName(W(drop + "/doc.pdf"), false, false);
    if (taken.error != 0 || taken.name != W(drop + "/doc(1).pdf"))
      return false;
    WritePart(*taken.part, "whole");
    return taken.part->Commit() == 0;
  }));
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("drop/doc(1).pdf")), "whole");
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("drop/doc.pdf")), "older");
  EXPECT_FALSE(fs::exists(dir.File("drop/.doc(1).pdf.part")));
}

// An existing output with a second name may be a hard link its folder's owner made to a file
// they may not read (where the system lets anyone link any file): appending would copy that
// file into the output. It is refused; overwriting replaces the name alone.
TEST(Naming, AnOutputWithASecondNameIsNotAppendedTo) {
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("secret"), "not for the output");
  ASSERT_EQ(chmod(dir.File("secret").c_str(), 0600), 0);
  fs::create_directories(dir.File("out"));
  fs::create_hard_link(dir.File("secret"), dir.File("out/doc.tif"));
  auto append = ReserveOutputName(W(dir.File("out/doc.tif")), false, true);
  EXPECT_EQ(append.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(append.part, nullptr);
  EXPECT_FALSE(fs::exists(dir.File("out/.doc.tif.part")));

  auto overwrite = ReserveOutputName(W(dir.File("out/doc.tif")), true, false);
  ASSERT_EQ(overwrite.error, 0u);
  WritePart(*overwrite.part, "new page");
  ASSERT_EQ(overwrite.part->Commit(), 0u);
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("out/doc.tif")), "new page");
  EXPECT_EQ(tsl::testing::ReadFile(dir.File("secret")), "not for the output");
}

}  // namespace
