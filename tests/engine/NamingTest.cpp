// Output naming: reserved characters, folders, numbering, overwrite and append.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/naming/OutputName.h"
#include "platform/shell/Path.h"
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

TEST(Naming, NumberingOverwriteAndAppend) {
  tsl::testing::TempDir dir;
  std::string doc = dir.File("doc.tif");
  std::ofstream(doc) << "page";
  auto first = ReserveOutputName(W(doc), false, false);
  ASSERT_EQ(first.error, 0u);
  EXPECT_EQ(first.name, W(dir.File("doc(1).tif")));
  // The reservation holds the name against the next page until it is saved over or released.
  auto second = ReserveOutputName(W(doc), false, false);
  EXPECT_EQ(second.name, W(dir.File("doc(2).tif")));
  ReleaseReservedName(second.name);
  EXPECT_FALSE(fs::exists(dir.File("doc(2).tif")));

  auto overwrite = ReserveOutputName(W(doc), true, false);
  EXPECT_EQ(overwrite.name, W(doc));
  EXPECT_EQ(fs::file_size(doc), 0u);

  std::ofstream(doc) << "page";
  auto append = ReserveOutputName(W(doc), false, true);
  EXPECT_TRUE(append.append);
  EXPECT_EQ(fs::file_size(doc), 4u);
  ReleaseReservedName(append.name);  // a written file is never given back
  EXPECT_TRUE(fs::exists(doc));

  std::string plain = dir.File("v2.d/report");
  fs::create_directories(dir.File("v2.d"));
  std::ofstream(plain) << "x";
  EXPECT_EQ(ReserveOutputName(W(plain), false, false).name, W(dir.File("v2.d/report(1)")));
}

}  // namespace
