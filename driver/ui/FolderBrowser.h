// The folder tree's model: FolderNode objects over a FolderProvider that lists folders, gives
// icons, paths and a writability test, creates folders and renames items, either in this
// process (LocalFolderProvider) or through the engine of a print server (RemoteFolderProvider).
// Both providers hand back the same records, so a node does not know which one it uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/shared/rpc/BrowseRpc.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace ui {

using tslrpc::FolderIconLocation;
using tslrpc::FolderItem;
using tslrpc::FolderItemId;

// Names longer than this (in characters) are cut when they arrive.
inline constexpr size_t kMaxFolderNameChars = 260;
// An icon whose PNG header claims more than this many pixels a side is not decoded.
inline constexpr uint32_t kMaxFolderIconSide = 256;

class FolderProvider {
 public:
  explicit FolderProvider(const char16_t* filter);
  virtual ~FolderProvider();
  FolderProvider(const FolderProvider&) = delete;
  FolderProvider& operator=(const FolderProvider&) = delete;

  // `parent` null: the desktop alone. Ids in the list are relative to `parent`.
  virtual bool EnumItems(const FolderItemId* parent, std::vector<FolderItem>* items) = 0;
  virtual bool GetIconPng(const FolderItemId& item,
                          const FolderIconLocation& location,
                          std::vector<uint8_t>* png) = 0;
  // `length` 0: whether a file can be made in the folder. Otherwise the path, terminated, in at
  // most `length` characters.
  virtual bool GetItemPath(const FolderItemId& item, char16_t* buffer, int32_t length) = 0;
  virtual bool CreateFolder(const FolderItemId& parent, FolderItem* item) = 0;
  virtual bool RenameItem(const FolderItemId& item, const std::u16string& name) = 0;

  const std::u16string* filter() const { return filter_ ? &*filter_ : nullptr; }
  // The decoded icon of a location, cached for the provider's lifetime; null when there is none.
  GpImage* Icon(const FolderItemId& item, const FolderIconLocation& location);

 private:
  std::optional<std::u16string> filter_;
  // Nodes are made on the tree dialog's loader thread and on its user-interface thread.
  std::mutex icons_lock_;
  std::map<std::u16string, GpImage*> icons_;
  ULONG_PTR gdiplus_ = 0;
};

// Runs the folder-browse operations in this process, for the user's own computer.
class LocalFolderProvider : public FolderProvider {
 public:
  using FolderProvider::FolderProvider;
  bool EnumItems(const FolderItemId* parent, std::vector<FolderItem>* items) override;
  bool GetIconPng(const FolderItemId& item,
                  const FolderIconLocation& location,
                  std::vector<uint8_t>* png) override;
  bool GetItemPath(const FolderItemId& item, char16_t* buffer, int32_t length) override;
  bool CreateFolder(const FolderItemId& parent, FolderItem* item) override;
  bool RenameItem(const FolderItemId& item, const std::u16string& name) override;
};

// Forwards the operations to the engine that serves the user on a print server. A provider
// without a binding fails every operation with the thread's last error set.
class RemoteFolderProvider : public FolderProvider {
 public:
  // Finds the engine through the server's port monitor ("\\" and the name) and binds to it.
  RemoteFolderProvider(const char16_t* server, const char16_t* filter);
  // Over an existing binding, which the provider takes; for tests.
  RemoteFolderProvider(RPC_BINDING_HANDLE binding, const char16_t* filter);
  ~RemoteFolderProvider() override;

  bool bound() const { return binding_ != nullptr; }
  bool EnumItems(const FolderItemId* parent, std::vector<FolderItem>* items) override;
  bool GetIconPng(const FolderItemId& item,
                  const FolderIconLocation& location,
                  std::vector<uint8_t>* png) override;
  bool GetItemPath(const FolderItemId& item, char16_t* buffer, int32_t length) override;
  bool CreateFolder(const FolderItemId& parent, FolderItem* item) override;
  bool RenameItem(const FolderItemId& item, const std::u16string& name) override;

 private:
  bool Done(DWORD status, long result);
  RPC_BINDING_HANDLE binding_ = nullptr;
  bool engine_used_ = false;
  bool impersonating_ = false;
};

inline constexpr int kFolderNodeExpandable = 1;
inline constexpr int kFolderNodeSelectableFile = 2;

// One item of the tree, reference counted. The root has no item; its one child is the desktop
// (an item with an empty id), whose children are the desktop's folders.
class FolderNode {
 public:
  // The display name; null for the root.
  const char16_t* Name() const { return item_ ? item_->display_name.c_str() : nullptr; }
  GpImage* Icon() const { return icon_; }
  // Bit 0: expandable (or holds created folders); bit 1: a file the filter lets through.
  int Flags() const;
  bool GetPath(char16_t* buffer, int32_t length);
  // A new folder under this one (a new reference), or null.
  FolderNode* NewFolder();
  // False for a name that would leave the folder or not fit ("\", "/", ".", "..", longer than
  // 259 characters) and for a failed rename. Afterwards the node names the renamed item.
  bool Rename(const std::u16string& name);
  void AddRef() { ++references_; }
  void Release();
  // The next child (a new reference) of this node's listing, which is fetched once; null at
  // the end or when the listing failed (the node then stops being expandable).
  FolderNode* NextChild(bool restart);

  // The root of a browser over `server`'s engine (null: this computer); filter ":"-separated
  // extensions, or null for folders only.
  static FolderNode* CreateBrowser(const char16_t* server, const char16_t* filter);
  // The root over a provider already made.
  static FolderNode* CreateRoot(std::shared_ptr<FolderProvider> provider);

 private:
  FolderNode(std::shared_ptr<FolderProvider> provider,
             FolderNode* parent,
             std::optional<FolderItem> item);
  ~FolderNode();
  // The item's id from the desktop; false when the combination is not a valid id.
  bool FullId(FolderItemId* id) const;
  FolderNode* MakeChild(FolderItem item);

  std::shared_ptr<FolderProvider> provider_;
  FolderNode* parent_;
  std::optional<FolderItem> item_;
  GpImage* icon_ = nullptr;
  std::optional<std::vector<FolderItem>> children_;
  std::vector<FolderItem> created_;
  size_t cursor_ = 0;
  std::atomic<int> references_{1};
};

}  // namespace ui
