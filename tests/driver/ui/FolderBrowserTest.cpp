// The folder tree's nodes over the local provider and over the remote one (a FolderBrowse
// server in this process): walking, paths, new folders, renames, and hostile replies.
#include "driver/ui/FolderBrowser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/shared/browse/FolderBrowse.h"
#include "platform/rpc/Runtime.h"
#include "platform/shell/ShellItems.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;
using ui::FolderNode;

// The children of a node, by name; the caller releases them.
std::vector<FolderNode*> Children(FolderNode* node) {
  std::vector<FolderNode*> children;
  for (FolderNode* child = node->NextChild(true); child; child = node->NextChild(false))
    children.push_back(child);
  return children;
}

// The child named `name` (a new reference), or null.
FolderNode* Child(FolderNode* node, const std::u16string& name) {
  FolderNode* found = nullptr;
  for (FolderNode* child : Children(node)) {
    if (!found && child->Name() && name == child->Name())
      found = child;
    else
      child->Release();
  }
  return found;
}

std::vector<std::u16string> Names(FolderNode* node) {
  std::vector<std::u16string> names;
  for (FolderNode* child : Children(node)) {
    names.emplace_back(child->Name());
    child->Release();
  }
  return names;
}

class FolderBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Path("tree/sub/deeper"));
    fs::create_directories(Path("tree/New Folder"));
    fs::create_directories(Path("tree/New Folder(1)"));
    for (const char* name : {"a.png", "b.emf", "c.em", "d.TIFF"})
      tsl::testing::WriteFile(Path("tree/" + std::string(name)), "x");
  }
  std::string Path(const std::string& relative) { return home_.path() + "/" + relative; }
  static std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
  }
  // The node of "Desktop/Home/tree" under `root` (a new reference).
  static FolderNode* Tree(FolderNode* root) {
    FolderNode* desktop = Child(root, u"Desktop");
    if (!desktop)
      return nullptr;
    FolderNode* home = Child(desktop, u"Home");
    desktop->Release();
    if (!home)
      return nullptr;
    FolderNode* tree = Child(home, u"tree");
    home->Release();
    return tree;
  }

  // Walks a browser the way the tree dialog does, makes a folder and renames it.
  // `icons`: the provider sends icons (this test process installs no PNG encoder, so the
  // local provider's icons are not checked).
  void WalkAndEdit(FolderNode* root, bool icons) {
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), nullptr);
    FolderNode* tree = Tree(root);
    ASSERT_NE(tree, nullptr);
    if (icons) {
      EXPECT_NE(tree->Icon(), nullptr);
    }
    EXPECT_EQ(tree->Flags(), ui::kFolderNodeExpandable);
    EXPECT_EQ(Names(tree), (std::vector<std::u16string>{u"New Folder", u"New Folder(1)", u"sub"}));
    char16_t path[260] = {};
    ASSERT_TRUE(tree->GetPath(path, 260));
    EXPECT_EQ(std::u16string(path), Wide(Path("tree")));
    EXPECT_TRUE(tree->GetPath(nullptr, 0));  // writable

    FolderNode* made = tree->NewFolder();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::u16string(made->Name()), u"New Folder(2)");
    EXPECT_TRUE(fs::is_directory(Path("tree/New Folder(2)")));
    // Names that would leave the folder or not fit are refused before anything moves.
    for (const std::u16string& bad :
         {std::u16string(u"../x"), std::u16string(u"a\\b"), std::u16string(u".."),
          std::u16string(u"."), std::u16string(u""), std::u16string(260, u'n')}) {
      EXPECT_FALSE(made->Rename(bad));
      EXPECT_TRUE(fs::is_directory(Path("tree/New Folder(2)")));
    }
    EXPECT_FALSE(fs::exists(Path("x")));
    // After a rename the node names the renamed folder and stays usable.
    SetLastError(0);
    ASSERT_TRUE(made->Rename(u"from-wks")) << GetLastError();
    EXPECT_EQ(std::u16string(made->Name()), u"from-wks");
    ASSERT_TRUE(made->GetPath(path, 260));
    EXPECT_EQ(std::u16string(path), Wide(Path("tree/from-wks")));
    FolderNode* inner = made->NewFolder();
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(fs::is_directory(Path("tree/from-wks/New Folder")));
    EXPECT_EQ(made->Flags() & ui::kFolderNodeExpandable, ui::kFolderNodeExpandable);
    inner->Release();
    made->Release();
    tree->Release();
    root->Release();
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir home_;
  tsl::testing::ScopedEnv env_{"HOME", home_.path().c_str()};
};

TEST_F(FolderBrowserTest, LocalTreeWalksCreatesAndRenames) {
  WalkAndEdit(FolderNode::CreateBrowser(nullptr, nullptr), false);
}

TEST_F(FolderBrowserTest, FilterSelectsFilesByWholeListedExtensions) {
  FolderNode* root = FolderNode::CreateBrowser(nullptr, u"PNG:TIF:EMF");
  FolderNode* tree = Tree(root);
  ASSERT_NE(tree, nullptr);
  std::vector<std::u16string> files;
  for (FolderNode* child : Children(tree)) {
    if (child->Flags() & ui::kFolderNodeSelectableFile)
      files.emplace_back(child->Name());
    else
      EXPECT_EQ(child->Flags(), ui::kFolderNodeExpandable) << "folders expand in file mode";
    child->Release();
  }
  EXPECT_EQ(files, (std::vector<std::u16string>{u"a.png", u"b.emf", u"d.TIFF"}));
  tree->Release();
  root->Release();
}

// A FolderBrowse server in this process over ncalrpc, with handlers the test picks.
class RemoteFolderBrowserTest : public FolderBrowserTest {
 protected:
  void SetUp() override {
    FolderBrowserTest::SetUp();
    std::u16string protseq = u"ncalrpc", endpoint = u"tree-browse";
    ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, endpoint.data(), nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&tslrpc::kFolderBrowseServer, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);
  }
  void TearDown() override {
    rpc::ServerShutdown();
    tslrpc::SetBrowseHandlers(nullptr);
  }
  FolderNode* Connect() {
    std::u16string text = u"ncalrpc:[tree-browse]";
    RPC_BINDING_HANDLE binding = nullptr;
    EXPECT_EQ(RpcBindingFromStringBindingW(text.data(), &binding), RPC_S_OK);
    return FolderNode::CreateRoot(std::make_shared<ui::RemoteFolderProvider>(binding, nullptr));
  }
};

long ServeEnum(const tslrpc::FolderItemId* folder,
               const std::u16string* filter,
               std::vector<tslrpc::FolderItem>* items) {
  return browse::FolderEnumItems(folder, filter, items);
}
// A 1 x 1 PNG, as an engine with a PNG encoder sends.
long ServeIcon(const tslrpc::FolderItemId*,
               const tslrpc::FolderIconLocation&,
               std::vector<uint8_t>* png) {
  *png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
          0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
          0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78,
          0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
          0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return 1;
}
long ServePath(const tslrpc::FolderItemId& item, int32_t length, std::u16string* path) {
  return browse::FolderGetPath(item, length, path);
}
long ServeCreate(const tslrpc::FolderItemId& parent, tslrpc::FolderItem* item) {
  return browse::FolderCreateNew(parent, item);
}
long ServeRename(const tslrpc::FolderItemId& item, const std::u16string& name) {
  return browse::FolderRenameItem(item, name);
}
const tslrpc::BrowseHandlers kHonest = {ServeEnum, ServeIcon, ServePath, ServeCreate, ServeRename};

TEST_F(RemoteFolderBrowserTest, ServerTreeWalksCreatesAndRenames) {
  tslrpc::SetBrowseHandlers(&kHonest);
  WalkAndEdit(Connect(), true);
}

// A server that lies: ids of two entries or of none, a name of 300 characters, and an icon
// whose PNG header claims 1000 x 1000 pixels.
long HostileEnum(const tslrpc::FolderItemId*,
                 const std::u16string*,
                 std::vector<tslrpc::FolderItem>* items) {
  items->clear();
  tslrpc::FolderItem two;
  two.id = shell::MakeItemIdList({"home", "tree"});
  two.display_name = u"two";
  tslrpc::FolderItem none;
  none.display_name = u"none";
  none.flags = tslrpc::kFolderItemExpandable;
  tslrpc::FolderItem long_name;
  long_name.id = shell::MakeItemIdList({"home"});
  long_name.display_name = std::u16string(300, u'L');
  long_name.icon = {u"huge", 7, 0};
  long_name.flags = tslrpc::kFolderItemExpandable;
  *items = {two, none, long_name};
  return 1;
}
long HostileIcon(const tslrpc::FolderItemId*,
                 const tslrpc::FolderIconLocation&,
                 std::vector<uint8_t>* png) {
  *png = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
          'R',  0,   0,   0x03, 0xE8, 0,    0,    0x03, 0xE8, 8, 6, 0,  0,   0};
  return 1;
}
long Refuse(const tslrpc::FolderItemId&, int32_t, std::u16string*) {
  return 0;
}
const tslrpc::BrowseHandlers kHostile = {HostileEnum, HostileIcon, Refuse, nullptr, nullptr};

TEST_F(RemoteFolderBrowserTest, HostileRepliesAreCheckedAndFailuresGiveEmptyTrees) {
  tslrpc::SetBrowseHandlers(&kHostile);
  FolderNode* root = Connect();
  std::vector<FolderNode*> children = Children(root);
  // The id of two entries is left out; an empty id is the desktop itself.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(std::u16string(children[0]->Name()), u"none");
  EXPECT_EQ(std::u16string(children[1]->Name()), std::u16string(260, u'L'));
  EXPECT_EQ(children[1]->Icon(), nullptr);
  char16_t path[260];
  EXPECT_FALSE(children[1]->GetPath(path, 260));
  // Below the desktop, an empty id is malformed too.
  std::vector<FolderNode*> below = Children(children[0]);
  ASSERT_EQ(below.size(), 1u);
  EXPECT_EQ(std::u16string(below[0]->Name()), std::u16string(260, u'L'));
  below[0]->Release();
  for (FolderNode* child : children)
    child->Release();
  root->Release();

  // No handlers: every call fails, the tree is empty and nothing is expandable.
  tslrpc::SetBrowseHandlers(nullptr);
  root = Connect();
  EXPECT_EQ(root->NextChild(true), nullptr);
  root->Release();
  // A server whose engine cannot be located gives a provider without a binding.
  root = FolderNode::CreateBrowser(u"\\\\no-such-server", nullptr);
  ASSERT_NE(root, nullptr);
  SetLastError(0);
  EXPECT_EQ(root->NextChild(true), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  root->Release();
}

}  // namespace
