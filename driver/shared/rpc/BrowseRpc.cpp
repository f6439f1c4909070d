#include "driver/shared/rpc/BrowseRpc.h"

#include <atomic>

#include "driver/shared/rpc/Interfaces.h"
#include "platform/rpc/Runtime.h"

namespace tslrpc {

namespace {

using rpc::Reader;
using rpc::Writer;

std::atomic<const BrowseHandlers*> g_handlers{nullptr};

// Names and filters longer than any path are refused before they reach a handler.
constexpr size_t kMaxTextChars = 4096;

DWORD Finish(DWORD status, const Reader& r) {
  return status != RPC_S_OK ? status : r.Finish();
}

void PutItemId(Writer& w, const FolderItemId& id) {
  w.Block(id.data(), id.size());
}

bool GetItemId(Reader& r, FolderItemId* id) {
  return r.Block(id, kMaxFolderItemIdBytes);
}

void PutOptionalItemId(Writer& w, const FolderItemId* id) {
  w.Pointer(id != nullptr);
  if (id)
    PutItemId(w, *id);
}

bool GetOptionalItemId(Reader& r, FolderItemId* id, bool* present) {
  return r.Pointer(present) && (!*present || GetItemId(r, id));
}

void PutItem(Writer& w, const FolderItem& item) {
  PutItemId(w, item.id);
  w.String(std::u16string_view(item.display_name));
  w.String(std::u16string_view(item.icon.file));
  w.I32(item.icon.index);
  w.I32(item.icon.not_a_file);
  w.I32(item.flags);
}

bool GetItem(Reader& r, FolderItem* item) {
  bool present = false;
  return GetItemId(r, &item->id) && r.RefString(&item->display_name) &&
         r.String(&item->icon.file, &present) && r.I32(&item->icon.index) &&
         r.I32(&item->icon.not_a_file) && r.I32(&item->flags);
}

const BrowseHandlers* Handlers() {
  return g_handlers.load();
}

// ---- server routines ----

DWORD SEnumItems(Reader& in, Writer& out) {
  FolderItemId folder;
  bool has_folder = false, has_filter = false;
  std::u16string filter;
  GetOptionalItemId(in, &folder, &has_folder);
  in.String(&filter, &has_filter);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const BrowseHandlers* h = Handlers();
  if (!h || !h->enum_items)
    return RPC_S_UNKNOWN_IF;
  std::vector<FolderItem> items;
  long result = 0;
  if (filter.size() <= kMaxTextChars)
    result = h->enum_items(has_folder ? &folder : nullptr, has_filter ? &filter : nullptr, &items);
  if (items.size() > kMaxFolderItems)
    result = 0;
  if (!result)
    items.clear();
  out.I32(result);
  out.Count(static_cast<uint32_t>(items.size()));
  for (const FolderItem& item : items)
    PutItem(out, item);
  return RPC_S_OK;
}

DWORD SGetIcon(Reader& in, Writer& out) {
  FolderItemId item;
  bool has_item = false, has_file = false;
  FolderIconLocation location;
  GetOptionalItemId(in, &item, &has_item);
  in.String(&location.file, &has_file);
  in.I32(&location.index);
  in.I32(&location.not_a_file);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const BrowseHandlers* h = Handlers();
  if (!h || !h->get_icon)
    return RPC_S_UNKNOWN_IF;
  std::vector<uint8_t> png;
  long result = 0;
  if (location.file.size() <= kMaxTextChars)
    result = h->get_icon(has_item ? &item : nullptr, location, &png);
  if (png.size() > kMaxFolderIconBytes)
    result = 0;
  if (!result)
    png.clear();
  out.I32(result);
  out.Block(png.data(), png.size());
  return RPC_S_OK;
}

DWORD SGetPath(Reader& in, Writer& out) {
  FolderItemId item;
  int32_t length = 0;
  GetItemId(in, &item);
  in.I32(&length);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const BrowseHandlers* h = Handlers();
  if (!h || !h->get_path)
    return RPC_S_UNKNOWN_IF;
  std::u16string path;
  long result = 0;
  // A negative or oversized length is refused: it names no buffer the caller could hold.
  if (length >= 0 && length <= kMaxFolderPathChars)
    result = h->get_path(item, length, length ? &path : nullptr);
  // The path and its terminator must fit the caller's array.
  if (length > 0 && path.size() >= static_cast<size_t>(length))
    result = 0;
  if (!result)
    path.clear();
  out.I32(result);
  out.Block(path.data(), path.size() * sizeof(char16_t));
  return RPC_S_OK;
}

DWORD SCreateNew(Reader& in, Writer& out) {
  FolderItemId parent;
  GetItemId(in, &parent);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const BrowseHandlers* h = Handlers();
  if (!h || !h->create_new)
    return RPC_S_UNKNOWN_IF;
  FolderItem item;
  const long result = h->create_new(parent, &item);
  out.I32(result);
  PutItem(out, result ? item : FolderItem{});
  return RPC_S_OK;
}

DWORD SRenameItem(Reader& in, Writer& out) {
  FolderItemId item;
  std::u16string name;
  GetItemId(in, &item);
  in.RefString(&name);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const BrowseHandlers* h = Handlers();
  if (!h || !h->rename_item)
    return RPC_S_UNKNOWN_IF;
  long result = 0;
  if (name.size() <= kMaxTextChars)
    result = h->rename_item(item, name);
  out.I32(result);
  PutItemId(out, item);
  return RPC_S_OK;
}

const rpc::Routine kBrowseRoutines[] = {SEnumItems, SGetIcon, SGetPath, SCreateNew, SRenameItem};

const RPC_CLIENT_INTERFACE kBrowseClient = {kEngineLocatorId, 0, 0, nullptr, 0};

}  // namespace

const RPC_SERVER_INTERFACE kFolderBrowseServer = {kEngineLocatorId, 0, 0,
                                                  kBrowseRoutines,  5, nullptr};

void SetBrowseHandlers(const BrowseHandlers* handlers) {
  g_handlers = handlers;
}

DWORD FolderEnumItems(RPC_BINDING_HANDLE binding,
                      const FolderItemId* folder,
                      const char16_t* filter,
                      std::vector<FolderItem>* items,
                      long* result) {
  *result = 0;
  items->clear();
  Writer w;
  PutOptionalItemId(w, folder);
  w.String(filter);
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kBrowseClient, kFolderEnumItems, w, &reply);
  Reader r = reply.MakeReader();
  if (st != RPC_S_OK)
    return st;
  int32_t value = 0;
  uint32_t count = 0;
  // Every item takes at least its id length, two string headers and three integers.
  if (r.I32(&value) && r.Count(&count, 4 + 5 + 5 + 12) && count <= kMaxFolderItems) {
    std::vector<FolderItem> list(count);
    for (FolderItem& item : list) {
      if (!GetItem(r, &item))
        break;
    }
    if (r.ok() && r.AtEnd()) {
      *items = std::move(list);
      *result = value;
    }
  } else {
    r.Fail();
  }
  return Finish(st, r);
}

DWORD FolderGetIcon(RPC_BINDING_HANDLE binding,
                    const FolderItemId* item,
                    const FolderIconLocation& location,
                    std::vector<uint8_t>* png,
                    long* result) {
  *result = 0;
  png->clear();
  Writer w;
  PutOptionalItemId(w, item);
  w.String(std::u16string_view(location.file));
  w.I32(location.index);
  w.I32(location.not_a_file);
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kBrowseClient, kFolderGetIcon, w, &reply);
  Reader r = reply.MakeReader();
  int32_t value = 0;
  if (st == RPC_S_OK && r.I32(&value) && r.Block(png, kMaxFolderIconBytes) && r.AtEnd())
    *result = value;
  return Finish(st, r);
}

DWORD FolderGetPath(RPC_BINDING_HANDLE binding,
                    const FolderItemId& item,
                    char16_t* path,
                    int32_t length,
                    long* result) {
  *result = 0;
  if (length < 0 || (length > 0 && !path))
    return RPC_S_INVALID_ARG;
  if (length > 0)
    path[0] = u'\0';
  Writer w;
  PutItemId(w, item);
  w.I32(length);
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kBrowseClient, kFolderGetPath, w, &reply);
  Reader r = reply.MakeReader();
  int32_t value = 0;
  std::vector<uint8_t> bytes;
  const uint32_t max = length > 0 ? static_cast<uint32_t>(length - 1) * 2 : 0;
  if (st == RPC_S_OK && r.I32(&value) && r.Block(&bytes, max) && r.AtEnd()) {
    const size_t chars = bytes.size() / 2;
    for (size_t i = 0; i < chars; ++i)
      path[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (length > 0)
      path[chars] = u'\0';
    *result = value;
  }
  return Finish(st, r);
}

DWORD FolderCreateNew(RPC_BINDING_HANDLE binding,
                      const FolderItemId& parent,
                      FolderItem* item,
                      long* result) {
  *result = 0;
  *item = {};
  Writer w;
  PutItemId(w, parent);
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kBrowseClient, kFolderCreateNew, w, &reply);
  Reader r = reply.MakeReader();
  int32_t value = 0;
  FolderItem received;
  if (st == RPC_S_OK && r.I32(&value) && GetItem(r, &received) && r.AtEnd()) {
    *item = std::move(received);
    *result = value;
  }
  return Finish(st, r);
}

DWORD FolderRenameItem(RPC_BINDING_HANDLE binding,
                       FolderItemId* item,
                       const char16_t* new_name,
                       long* result) {
  *result = 0;
  if (!item || !new_name)
    return RPC_S_INVALID_ARG;
  Writer w;
  PutItemId(w, *item);
  w.String(std::u16string_view(new_name));
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kBrowseClient, kFolderRenameItem, w, &reply);
  Reader r = reply.MakeReader();
  int32_t value = 0;
  FolderItemId returned;
  if (st == RPC_S_OK && r.I32(&value) && GetItemId(r, &returned) && r.AtEnd()) {
    *item = std::move(returned);
    *result = value;
  }
  return Finish(st, r);
}

}  // namespace tslrpc
