// A print server's engine answers the folder tree with arbitrary FolderEnumItems, FolderGetIcon,
// FolderGetPath and FolderCreateNew replies, built from the input; the tree's nodes walk them
// through RemoteFolderProvider (over the RPC stubs in this process), decode the icons and ask
// for paths, as the folder tree dialog does.
//
// Input: a run of replies, each taken when a call arrives. Every reply starts with a mode byte.
//   enum:   count byte (mod 9), then per item: mode, name length, name bytes (ASCII), id
//           length and bytes (mode bit 0 clear: raw id bytes; set: the name's proper id),
//           flags, icon index (mode bit 1 set: a 300-character name)
//   icon:   mode bit 0 set: a PNG signature and IHDR with the next 8 bytes as width and
//           height; then a length byte (x 4) of further bytes
//   path:   a length byte and that many ASCII characters
//   create: as one enum item
// An exhausted input makes every further call fail.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/shared/rpc/BrowseRpc.h"
#include "driver/ui/FolderBrowser.h"
#include "fuzz/scratch_folder.h"
#include "platform/rpc/Rpc.h"
#include "platform/shell/ShellItems.h"

namespace {

struct Reader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool empty() const { return size == 0; }
  uint8_t Byte() {
    if (!size)
      return 0;
    --size;
    return *data++;
  }
  std::vector<uint8_t> Take(size_t count) {
    count = std::min(count, size);
    std::vector<uint8_t> bytes(data, data + count);
    data += count;
    size -= count;
    return bytes;
  }
};

std::mutex g_lock;
Reader g_input;

tslrpc::FolderItem ReadItem(Reader& in) {
  tslrpc::FolderItem item;
  const uint8_t mode = in.Byte();
  const std::vector<uint8_t> name = in.Take(in.Byte());
  std::string text(name.begin(), name.end());
  if (mode & 1) {
    in.Byte();  // the id length of the raw form, unused here
    item.id = shell::MakeItemIdList({text});
  } else {
    item.id = in.Take(in.Byte());
  }
  item.display_name.assign(text.begin(), text.end());
  if (mode & 2)
    item.display_name.assign(300, u'n');
  item.flags = in.Byte();
  item.icon.index = in.Byte();
  item.icon.file = u"icons";
  item.icon.not_a_file = mode >> 7;
  return item;
}

long ServeEnum(const tslrpc::FolderItemId*,
               const std::u16string*,
               std::vector<tslrpc::FolderItem>* items) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_input.empty())
    return 0;
  const int count = g_input.Byte() % 9;
  for (int i = 0; i < count; ++i)
    items->push_back(ReadItem(g_input));
  return 1;
}

long ServeIcon(const tslrpc::FolderItemId*,
               const tslrpc::FolderIconLocation&,
               std::vector<uint8_t>* png) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_input.empty())
    return 0;
  const uint8_t mode = g_input.Byte();
  if (mode & 1) {
    *png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::vector<uint8_t> size = g_input.Take(8);
    png->insert(png->end(), size.begin(), size.end());
  }
  const std::vector<uint8_t> rest = g_input.Take(static_cast<size_t>(g_input.Byte()) * 4);
  png->insert(png->end(), rest.begin(), rest.end());
  return 1;
}

long ServePath(const tslrpc::FolderItemId&, int32_t, std::u16string* path) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_input.empty())
    return 0;
  const std::vector<uint8_t> text = g_input.Take(g_input.Byte());
  if (path)
    path->assign(text.begin(), text.end());
  return 1;
}

long ServeCreate(const tslrpc::FolderItemId&, tslrpc::FolderItem* item) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_input.empty())
    return 0;
  *item = ReadItem(g_input);
  return 1;
}

long ServeRename(const tslrpc::FolderItemId&, const std::u16string&) {
  return 0;
}

const tslrpc::BrowseHandlers kHandlers = {ServeEnum, ServeIcon, ServePath, ServeCreate,
                                          ServeRename};

// The server, once per process, in a machine root of its own.
const std::u16string& Endpoint() {
  static const std::u16string endpoint = [] {
    tsl::fuzz::UseScratchFolderAsRoot();
    const std::string text = "tree-fuzz-" + std::to_string(getpid());
    std::u16string point(text.begin(), text.end());
    std::u16string protseq = u"ncalrpc";
    if (RpcServerUseProtseqEpW(protseq.data(), 16, point.data(), nullptr) != RPC_S_OK ||
        RpcServerRegisterIf(&tslrpc::kFolderBrowseServer, nullptr, nullptr) != RPC_S_OK ||
        RpcServerListen(1, 16, TRUE) != RPC_S_OK)
      std::abort();
    tslrpc::SetBrowseHandlers(&kHandlers);
    return point;
  }();
  return endpoint;
}

// Walks a node's children to depth 3, at most 64 nodes in all, as the tree would.
void Walk(ui::FolderNode* node, int depth, int* budget) {
  for (ui::FolderNode* child = node->NextChild(true); child; child = node->NextChild(false)) {
    char16_t path[260];
    (void)child->Name();
    (void)child->Icon();
    (void)child->GetPath(path, 260);
    (void)child->GetPath(nullptr, 0);
    if (--*budget > 0 && depth < 3 && (child->Flags() & ui::kFolderNodeExpandable))
      Walk(child, depth + 1, budget);
    if (*budget > 0 && depth == 2) {
      if (ui::FolderNode* made = child->NewFolder()) {
        (void)made->GetPath(path, 260);
        made->Release();
      }
    }
    child->Release();
    if (*budget <= 0)
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string& endpoint = Endpoint();
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_input = Reader{data, size};
  }
  std::u16string text = u"ncalrpc:[" + endpoint + u"]";
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(text.data(), &binding) != RPC_S_OK)
    std::abort();
  const char16_t* filter = size && (data[0] & 0x40) ? u"PNG:TIF" : nullptr;
  ui::FolderNode* root =
      ui::FolderNode::CreateRoot(std::make_shared<ui::RemoteFolderProvider>(binding, filter));
  int budget = 64;
  Walk(root, 0, &budget);
  root->Release();
  return 0;
}
