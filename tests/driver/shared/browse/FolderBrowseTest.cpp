// The folder-browse operations over a temporary home folder.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "driver/shared/browse/FolderBrowse.h"
#include "platform/shell/ShellItems.h"
#include "tests/support/BrowseTree.h"
#include "tests/support/Testing.h"

namespace {

using namespace browse;
using tslrpc::FolderItem;
using tslrpc::FolderItemId;
namespace fs = std::filesystem;

using BrowseTest = tsl::testing::BrowseTreeTest;

TEST_F(BrowseTest, NullFolderGivesTheDesktopAloneAndTheDesktopListsTheRootFolders) {
  std::vector<FolderItem> items;
  ASSERT_TRUE(FolderEnumItems(nullptr, nullptr, &items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].id.empty());
  EXPECT_EQ(items[0].display_name, u"Desktop");

  FolderItemId desktop;
  ASSERT_TRUE(FolderEnumItems(&desktop, nullptr, &items));
  std::vector<std::string> names = Names(items);
  EXPECT_NE(std::find(names.begin(), names.end(), "Home"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "File System"), names.end());
  // Every listed id is one level: its bytes parse as a list of one name.
  for (const FolderItem& item : items) {
    std::vector<std::string> parsed;
    ASSERT_TRUE(shell::ParseItemIdList(item.id.data(), item.id.size(), &parsed));
    EXPECT_EQ(parsed.size(), 1u);
  }
}

TEST_F(BrowseTest, FilterListsMatchingFilesAndFoldersWithoutHiddenOnes) {
  std::vector<FolderItem> items;
  FolderItemId tree = Id({"home", "tree"});
  const std::u16string filter = u"BMP:PNG";
  ASSERT_TRUE(FolderEnumItems(&tree, &filter, &items));
  EXPECT_EQ(Names(items), (std::vector<std::string>{"a.png", "b.pngx", "d.PNG", "empty", "sub"}));
  for (const FolderItem& item : items) {
    const bool file = item.display_name.find(u'.') != std::u16string::npos;
    EXPECT_EQ(item.flags, file ? tslrpc::kFolderItemMatchedFile : tslrpc::kFolderItemExpandable);
    EXPECT_EQ(item.icon.not_a_file, 1);
  }
  // Without a filter: folders only, expandable only when they hold a folder.
  ASSERT_TRUE(FolderEnumItems(&tree, nullptr, &items));
  ASSERT_EQ(Names(items), (std::vector<std::string>{"empty", "sub"}));
  EXPECT_EQ(items[0].flags, 0);
  EXPECT_EQ(items[1].flags, tslrpc::kFolderItemExpandable);
  // A folder that does not exist is replaced by the desktop.
  FolderItemId gone = Id({"home", "no such folder"});
  ASSERT_TRUE(FolderEnumItems(&gone, nullptr, &items));
  EXPECT_NE(std::find(Names(items).begin(), Names(items).end(), "Home"), Names(items).end());
}

TEST(BrowseFilter, ExtensionMatching) {
  struct Case {
    const char16_t* filter;
    const char16_t* path;
    bool match;
  } cases[] = {
      {u"BMP:PNG", u"/a/x.png", true},   {u"BMP:PNG", u"/a/x.pngx", true},
      {u"BMP:PNG", u"/a/x.txt", false},  {u"TIF", u"/a/x.TIFF", true},
      {u"TIFF", u"/a/x.tif", false},     {u"PNG", u"/a/noext", false},
      {u"PNG", u"/a/.png", false},       {u"PNG", u"/a.png/file", false},
      {u"", u"/a/anything", true},       {u"BMP::", u"/a/x.txt", false},
      {u"JPG:JPEG", u"/a/x.jpeg", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchExtensionFilter(c.filter, c.path), c.match)
        << std::string(c.filter, c.filter + std::char_traits<char16_t>::length(c.filter));
}

TEST_F(BrowseTest, CreateNewNumbersPastExistingFolders) {
  fs::create_directories(Path("tree/New Folder"));
  fs::create_directories(Path("tree/New Folder(1)"));
  FolderItem item;
  ASSERT_TRUE(FolderCreateNew(Id({"home", "tree"}), &item));
  EXPECT_TRUE(fs::is_directory(Path("tree/New Folder(2)")));
  EXPECT_EQ(item.display_name, u"New Folder(2)");
  EXPECT_EQ(item.id, Id({"New Folder(2)"}));
  EXPECT_EQ(item.flags, 0);
  EXPECT_FALSE(FolderCreateNew(FolderItemId{}, &item));  // the desktop has no path
}

TEST_F(BrowseTest, RenameKeepsTheItemInItsFolder) {
  const FolderItemId sub = Id({"home", "tree", "sub"});
  for (const char16_t* bad : {u"../x", u"a/b", u"..", u".", u"", u"a\\b", u"/"}) {
    EXPECT_FALSE(FolderRenameItem(sub, bad));
    EXPECT_TRUE(fs::is_directory(Path("tree/sub/deeper")));
  }
  EXPECT_FALSE(FolderRenameItem(sub, std::u16string(u"x\0y", 3)));
  EXPECT_FALSE(fs::exists(Path("x")));
  EXPECT_EQ(Entries("tree"), 8u);
  // A root folder of the desktop is not renamed.
  EXPECT_FALSE(FolderRenameItem(Id({"home"}), u"other"));
  ASSERT_TRUE(FolderRenameItem(sub, u"renamed"));
  EXPECT_TRUE(fs::is_directory(Path("tree/renamed/deeper")));
  // An existing name is not overwritten.
  EXPECT_FALSE(FolderRenameItem(Id({"home", "tree", "renamed"}), u"empty"));
  EXPECT_TRUE(fs::is_directory(Path("tree/renamed/deeper")));
}

TEST_F(BrowseTest, PathAndWritabilityTest) {
  std::u16string path;
  ASSERT_TRUE(FolderGetPath(Id({"home", "tree"}), 260, &path));
  EXPECT_EQ(path, Wide(Path("tree")));
  EXPECT_FALSE(FolderGetPath(Id({"home", "tree"}), 5, &path));  // does not fit
  EXPECT_FALSE(FolderGetPath(FolderItemId{}, 260, &path));      // the desktop

  const size_t before = Entries("tree");
  EXPECT_TRUE(FolderGetPath(Id({"home", "tree"}), 0, nullptr));
  EXPECT_EQ(Entries("tree"), before);

  // Writability is the kernel's answer for the caller's account: a folder of mode 0500 is not
  // writable, a folder of 0700 is. Root passes every such check, so under root both are asked
  // on a thread whose file-system identity is another account's (setfsuid acts on the calling
  // thread alone). That account reaches the folders through the home folder and tree.
  const bool as_root = geteuid() == 0;
  const uid_t uid = as_root ? 65534 : geteuid();
  const gid_t gid = as_root ? 65534 : getegid();
  fs::create_directory(Path("tree/open"));
  ASSERT_EQ(chmod(home_.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(Path("tree").c_str(), 0711), 0);
  for (const char* folder : {"tree/open", "tree/empty"})
    ASSERT_EQ(chown(Path(folder).c_str(), uid, gid), 0) << folder;
  ASSERT_EQ(chmod(Path("tree/open").c_str(), 0700), 0);
  ASSERT_EQ(chmod(Path("tree/empty").c_str(), 0500), 0);
  long open_writable = 0, closed_writable = 1;
  std::thread asker([&] {
    if (as_root) {
      setfsgid(gid);
      setfsuid(uid);
    }
    open_writable = FolderGetPath(Id({"home", "tree", "open"}), 0, nullptr);
    closed_writable = FolderGetPath(Id({"home", "tree", "empty"}), 0, nullptr);
  });
  asker.join();
  chmod(Path("tree/empty").c_str(), 0700);
  EXPECT_EQ(open_writable, 1);
  EXPECT_EQ(closed_writable, 0);
  // The probe's temporary file is gone again.
  EXPECT_EQ(Entries("tree/open"), 0u);
  EXPECT_EQ(Entries("tree/empty"), 0u);
}

TEST_F(BrowseTest, MalformedItemIdsAreRefused) {
  const std::vector<FolderItemId> bad = {
      {0x00},                                     // too short for a terminator
      {0x05, 0x00, 'h', 'o', 'm', 0x00, 0x00},    // entry runs into the terminator
      {0x02, 0x00, 0x00, 0x00},                   // empty name
      {0x06, 0x00, 'h', 'o', 'm', 'e', 0x00},     // no terminator
      {0x06, 0x00, 'h', 'o', 'm', 'e', 0, 0, 1},  // bytes after the terminator
      {0x05, 0x00, 'e', 't', 'c', 0x00, 0x00},    // unknown root folder
      Id({"home", ".."}),
      Id({"home", "a/b"}),
      Id({"root", std::string("a\0b", 3)}),
  };
  for (const FolderItemId& id : bad) {
    std::vector<FolderItem> items;
    std::u16string path;
    std::vector<uint8_t> png;
    EXPECT_FALSE(FolderEnumItems(&id, nullptr, &items));
    EXPECT_FALSE(FolderGetPath(id, 260, &path));
    EXPECT_FALSE(FolderGetIcon(&id, {shell::kBuiltinIconFile, 0, 1}, &png));
    FolderItem item;
    EXPECT_FALSE(FolderCreateNew(id, &item));
    EXPECT_FALSE(FolderRenameItem(id, u"x"));
  }
  EXPECT_FALSE(fs::exists(Path("x")));
}

TEST_F(BrowseTest, IconsArePngImages) {
  ASSERT_TRUE(tsl::testing::HasOracle("pngcheck"));
  std::vector<FolderItem> items;
  FolderItemId tree = Id({"home", "tree"});
  const std::u16string filter = u"PNG";
  ASSERT_TRUE(FolderEnumItems(&tree, &filter, &items));
  std::vector<std::pair<FolderItemId, tslrpc::FolderIconLocation>> asks;
  for (const FolderItem& item : items) {
    FolderItemId full(tree.begin(), tree.end() - 2);
    full.insert(full.end(), item.id.begin(), item.id.end());
    asks.emplace_back(full, item.icon);
  }
  for (int i = 0; i < shell::kBuiltinIconCount; ++i)
    asks.push_back({FolderItemId{}, {shell::kBuiltinIconFile, i, 0}});
  for (const auto& [id, location] : asks) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(FolderGetIcon(&id, location, &png));
    const std::string file = home_.File("icon.png");
    tsl::testing::WriteFile(file, std::string(png.begin(), png.end()));
    auto result = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), file});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("(16x16, 32-bit RGB+alpha"), std::string::npos) << result.out;
  }
  // Only built-in icons: a named file is never read.
  std::vector<uint8_t> png;
  EXPECT_FALSE(FolderGetIcon(nullptr, {u"/etc/passwd", 0, 0}, &png));
  EXPECT_FALSE(
      FolderGetIcon(nullptr, {shell::kBuiltinIconFile, shell::kBuiltinIconCount, 0}, &png));
  EXPECT_FALSE(FolderGetIcon(nullptr, {shell::kBuiltinIconFile, -1, 0}, &png));
}

}  // namespace
