// The engine's folder-browse server over a temporary home folder, through its RPC stubs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "driver/shared/rpc/BrowseRpc.h"
#include "engine/browse/FolderBrowse.h"
#include "platform/rpc/Runtime.h"
#include "tests/support/BrowseTree.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;
using tslrpc::FolderItem;
using tslrpc::FolderItemId;
namespace fs = std::filesystem;

using BrowseTest = tsl::testing::BrowseTreeTest;

// Through the stubs: the engine's own user is served; another uid, a negative or oversized
// path length and an oversized item id are refused.
class BrowseRpcTest : public BrowseTest {
 protected:
  void SetUp() override {
    BrowseTest::SetUp();
    InstallFolderBrowse();
    std::u16string protseq = u"ncalrpc", endpoint = u"browse";
    ASSERT_EQ(RpcServerUseProtseqEpW(protseq.data(), 16, endpoint.data(), rpc::kWorldAccess),
              RPC_S_OK);
    ASSERT_EQ(RpcServerRegisterIf(&tslrpc::kFolderBrowseServer, nullptr, nullptr), RPC_S_OK);
    ASSERT_EQ(RpcServerListen(1, 16, TRUE), RPC_S_OK);
    RPC_WSTR text = nullptr;
    ASSERT_EQ(
        RpcStringBindingComposeW(nullptr, protseq.data(), nullptr, endpoint.data(), nullptr, &text),
        RPC_S_OK);
    ASSERT_EQ(RpcBindingFromStringBindingW(text, &binding_), RPC_S_OK);
    RpcStringFreeW(&text);
  }
  void TearDown() override {
    RpcBindingFree(&binding_);
    rpc::ServerShutdown();
    tslrpc::SetBrowseHandlers(nullptr);
  }
  RPC_BINDING_HANDLE binding_ = nullptr;
};

TEST_F(BrowseRpcTest, ServesTheEngineUserAndRefusesOthers) {
  std::vector<FolderItem> items;
  long result = 0;
  FolderItemId tree = Id({"home", "tree"});
  ASSERT_EQ(tslrpc::FolderEnumItems(binding_, &tree, u"PNG", &items, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"a.png", "b.pngx", "d.PNG", "empty", "sub"}));
  char16_t path[260];
  ASSERT_EQ(tslrpc::FolderGetPath(binding_, tree, path, 260, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(std::u16string(path), Wide(Path("tree")));
  std::vector<uint8_t> png;
  ASSERT_EQ(tslrpc::FolderGetIcon(binding_, &tree, items[4].icon, &png, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(png.size() > 8 && png[1] == 'P' && png[2] == 'N' && png[3] == 'G', true);
  FolderItem created;
  ASSERT_EQ(tslrpc::FolderCreateNew(binding_, tree, &created, &result), RPC_S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(created.display_name, u"New Folder");
  FolderItemId sub = Id({"home", "tree", "sub"});
  ASSERT_EQ(tslrpc::FolderRenameItem(binding_, &sub, u"..", &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sub, Id({"home", "tree", "sub"}));

  // Lengths that name no buffer are refused before the handler runs.
  rpc::Writer w;
  w.Block(tree.data(), tree.size());
  w.I32(-1);
  rpc::Reply reply;
  static const RPC_CLIENT_INTERFACE kRaw = {tslrpc::kFolderBrowseServer.InterfaceId, 0, 0, nullptr,
                                            0};
  ASSERT_EQ(rpc::Call(binding_, &kRaw, tslrpc::kFolderGetPath, w, &reply), RPC_S_OK);
  rpc::Reader r = reply.MakeReader();
  int32_t value = -1;
  ASSERT_TRUE(r.I32(&value));
  EXPECT_EQ(value, 0);
  FolderItemId huge(tslrpc::kMaxFolderItemIdBytes + 1, 1);
  EXPECT_NE(tslrpc::FolderGetPath(binding_, huge, path, 260, &result), RPC_S_OK);

  rpc::TestPresentConnectionsAs(geteuid() + 1000, std::nullopt);
  RPC_BINDING_HANDLE other = nullptr;
  std::u16string text = u"ncalrpc:[browse]";
  ASSERT_EQ(RpcBindingFromStringBindingW(text.data(), &other), RPC_S_OK);
  ASSERT_EQ(tslrpc::FolderEnumItems(other, &tree, nullptr, &items, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(items.empty());
  ASSERT_EQ(tslrpc::FolderCreateNew(other, tree, &created, &result), RPC_S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(fs::exists(Path("tree/New Folder(1)")));
  rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
  RpcBindingFree(&other);
}

}  // namespace
