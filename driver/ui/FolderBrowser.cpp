#include "driver/ui/FolderBrowser.h"

#include <algorithm>

#include "driver/shared/browse/FolderBrowse.h"
#include "platform/shell/ShellItems.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/Stream.h"

namespace ui {

namespace {

// The width and height a PNG's header claims; false when the bytes do not start like a PNG.
bool PngSize(const std::vector<uint8_t>& png, uint32_t* width, uint32_t* height) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin()) || png[12] != 'I' ||
      png[13] != 'H' || png[14] != 'D' || png[15] != 'R')
    return false;
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(png[at]) << 24 | static_cast<uint32_t>(png[at + 1]) << 16 |
           static_cast<uint32_t>(png[at + 2]) << 8 | png[at + 3];
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

GpImage* DecodeIcon(const std::vector<uint8_t>& png) {
  uint32_t width = 0, height = 0;
  if (!PngSize(png, &width, &height) || width == 0 || height == 0 || width > kMaxFolderIconSide ||
      height > kMaxFolderIconSide)
    return nullptr;
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
    return nullptr;
  GpBitmap* bitmap = nullptr;
  ULONG written = 0;
  LARGE_INTEGER zero{};
  if (SUCCEEDED(stream->Write(png.data(), static_cast<ULONG>(png.size()), &written)) &&
      written == png.size() && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) &&
      GdipCreateBitmapFromStream(stream, &bitmap) != Ok)
    bitmap = nullptr;
  stream->Release();
  return reinterpret_cast<GpImage*>(bitmap);
}

// Items from a provider (a print server's engine among them) are hostile: names are cut.
void Tidy(FolderItem* item) {
  if (item->display_name.size() > kMaxFolderNameChars)
    item->display_name.resize(kMaxFolderNameChars);
}

// A name a rename may give: it stays inside the folder and fits a path.
bool IsUsableNewName(const std::u16string& name) {
  return browse::IsValidNewName(name) && name.size() < kMaxFolderNameChars &&
         shell::IsValidItemName(win::Utf16ToUtf8(name));
}

}  // namespace

// Providers.

FolderProvider::FolderProvider(const char16_t* filter) {
  if (filter)
    filter_ = filter;
  GdiplusStartupInput input;
  if (GdiplusStartup(&gdiplus_, &input, nullptr) != Ok)
    gdiplus_ = 0;
}

FolderProvider::~FolderProvider() {
  for (auto& [key, image] : icons_)
    if (image)
      GdipDisposeImage(image);
  if (gdiplus_)
    GdiplusShutdown(gdiplus_);
}

GpImage* FolderProvider::Icon(const FolderItemId& item, const FolderIconLocation& location) {
  if (!gdiplus_)
    return nullptr;
  // Items of one kind share a location: the key is its file text and its index.
  std::lock_guard<std::mutex> guard(icons_lock_);
  std::u16string key = location.file;
  key.push_back(static_cast<char16_t>(location.index & 0xFFFF));
  key.push_back(location.not_a_file ? u'1' : u'0');
  auto found = icons_.find(key);
  if (found != icons_.end())
    return found->second;
  std::vector<uint8_t> png;
  GpImage* image = GetIconPng(item, location, &png) ? DecodeIcon(png) : nullptr;
  icons_.emplace(std::move(key), image);
  return image;
}

bool LocalFolderProvider::EnumItems(const FolderItemId* parent, std::vector<FolderItem>* items) {
  return browse::FolderEnumItems(parent, filter(), items) != 0;
}

bool LocalFolderProvider::GetIconPng(const FolderItemId& item,
                                     const FolderIconLocation& location,
                                     std::vector<uint8_t>* png) {
  return browse::FolderGetIcon(&item, location, png) != 0;
}

bool LocalFolderProvider::GetItemPath(const FolderItemId& item, char16_t* buffer, int32_t length) {
  if (length < 0 || (length > 0 && !buffer))
    return false;
  std::u16string path;
  if (!browse::FolderGetPath(item, length, length ? &path : nullptr))
    return false;
  if (length) {
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
  }
  return true;
}

bool LocalFolderProvider::CreateFolder(const FolderItemId& parent, FolderItem* item) {
  return browse::FolderCreateNew(parent, item) != 0;
}

bool LocalFolderProvider::RenameItem(const FolderItemId& item, const std::u16string& name) {
  return browse::FolderRenameItem(item, name) != 0;
}

// Nodes.

FolderNode::FolderNode(std::shared_ptr<FolderProvider> provider,
                       FolderNode* parent,
                       std::optional<FolderItem> item)
    : provider_(std::move(provider)), parent_(parent), item_(std::move(item)) {
  if (parent_)
    parent_->AddRef();
  if (item_) {
    FolderItemId full;
    if (FullId(&full))
      icon_ = provider_->Icon(full, item_->icon);
  }
}

FolderNode::~FolderNode() {
  if (parent_)
    parent_->Release();
}

FolderNode* FolderNode::CreateRoot(std::shared_ptr<FolderProvider> provider) {
  return provider ? new FolderNode(std::move(provider), nullptr, std::nullopt) : nullptr;
}

FolderNode* FolderNode::CreateBrowser(const char16_t* server, const char16_t* filter) {
  std::shared_ptr<FolderProvider> provider;
  if (server)
    provider = std::make_shared<RemoteFolderProvider>(server, filter);
  else
    provider = std::make_shared<LocalFolderProvider>(filter);
  return CreateRoot(std::move(provider));
}

void FolderNode::Release() {
  if (--references_ == 0)
    delete this;
}

bool FolderNode::FullId(FolderItemId* id) const {
  id->clear();
  if (!item_)
    return true;  // the desktop
  if (!parent_)
    return false;
  // The root's listing holds the desktop itself, whose id is empty.
  if (item_->id.empty())
    return !parent_->item_;
  // The item's own id is exactly one entry (its terminator follows it).
  const FolderItemId& own = item_->id;
  if (own.size() < 5 || static_cast<size_t>(own[0] | own[1] << 8) + 2 != own.size())
    return false;
  FolderItemId parent;
  return parent_->FullId(&parent) && shell::ILCombine(parent, own, id);
}

int FolderNode::Flags() const {
  int flags = item_ ? item_->flags & (kFolderNodeExpandable | kFolderNodeSelectableFile) : 0;
  if (!created_.empty())
    flags |= kFolderNodeExpandable;
  return flags;
}

FolderNode* FolderNode::MakeChild(FolderItem item) {
  Tidy(&item);
  return new FolderNode(provider_, this, std::move(item));
}

FolderNode* FolderNode::NextChild(bool restart) {
  if (!children_ && (!item_ || (item_->flags & kFolderNodeExpandable))) {
    FolderItemId full;
    std::vector<FolderItem> items;
    if (FullId(&full) && provider_->EnumItems(item_ ? &full : nullptr, &items))
      children_ = std::move(items);
  }
  if (restart)
    cursor_ = 0;
  if (!children_) {
    if (item_)
      item_->flags &= ~kFolderNodeExpandable;
    return nullptr;
  }
  while (cursor_ < children_->size()) {
    FolderNode* child = MakeChild((*children_)[cursor_++]);
    FolderItemId id;
    // An item whose id does not make a valid id under this folder is left out.
    if (child->FullId(&id))
      return child;
    child->Release();
  }
  return nullptr;
}

bool FolderNode::GetPath(char16_t* buffer, int32_t length) {
  FolderItemId full;
  return item_ && FullId(&full) && provider_->GetItemPath(full, buffer, length);
}

FolderNode* FolderNode::NewFolder() {
  FolderItemId full;
  FolderItem item;
  if (!FullId(&full) || !provider_->CreateFolder(full, &item))
    return nullptr;
  FolderNode* child = MakeChild(item);
  FolderItemId id;
  if (!child->FullId(&id)) {
    child->Release();
    return nullptr;
  }
  created_.push_back(std::move(item));
  return child;
}

bool FolderNode::Rename(const std::u16string& name) {
  FolderItemId full;
  if (!item_ || !IsUsableNewName(name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!FullId(&full) || !provider_->RenameItem(full, name))
    return false;
  // The item keeps its place under the new name: its id is the new name parsed in its folder.
  item_->id = shell::MakeItemIdList({win::Utf16ToUtf8(name)});
  item_->display_name = name;
  return true;
}

}  // namespace ui
