#include "driver/shared/rpc/BrowseRpc.h"

#include <atomic>

#include "driver/shared/rpc/Interfaces.h"
#include "platform/rpc/Procedure.h"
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

// Item ids as request arguments: a block, or a unique pointer to one.
struct ItemIdArg {
  using Value = FolderItemId;
  using Param = FolderItemId;
  static bool Put(Writer& w, const Param& id) {
    PutItemId(w, id);
    return true;
  }
  static void Get(Reader& r, Value* id) { GetItemId(r, id); }
};
struct OptionalItemIdArg {
  struct Value {
    FolderItemId id;
    bool present = false;
    const FolderItemId* get() const { return present ? &id : nullptr; }
  };
  using Param = const FolderItemId*;
  static bool Put(Writer& w, Param id) {
    PutOptionalItemId(w, id);
    return true;
  }
  static void Get(Reader& r, Value* v) { GetOptionalItemId(r, &v->id, &v->present); }
};
using rpc::arg::I32;
using rpc::arg::RefString;
using rpc::arg::String;
// An icon's file: read as a unique string, always sent.
struct IconFileArg {
  using Value = String::Value;
  using Param = std::u16string_view;
  static bool Put(Writer& w, Param file) {
    w.String(file);
    return true;
  }
  static void Get(Reader& r, Value* v) { String::Get(r, v); }
};

// FolderBrowse, described once: procedure name, number, handler, request shapes.
#define TSL_BROWSE_PROCEDURES(X)                                                 \
  X(EnumItems, kFolderEnumItems, enum_items, OptionalItemIdArg, String)          \
  X(GetIcon, kFolderGetIcon, get_icon, OptionalItemIdArg, IconFileArg, I32, I32) \
  X(GetPath, kFolderGetPath, get_path, ItemIdArg, I32)                           \
  X(CreateNew, kFolderCreateNew, create_new, ItemIdArg)                          \
  X(RenameItem, kFolderRenameItem, rename_item, ItemIdArg, RefString)

#define TSL_PROCEDURE(Name, opnum, member, ...) \
  using Name##Proc = rpc::Procedure<opnum __VA_OPT__(, ) __VA_ARGS__>;
TSL_BROWSE_PROCEDURES(TSL_PROCEDURE)
#undef TSL_PROCEDURE

const BrowseHandlers* Admitted(DWORD* refused) {
  *refused = RPC_S_UNKNOWN_IF;
  return g_handlers.load();
}

// ---- server bodies, after the shared prologue ----

DWORD SEnumItems(Writer& out,
                 const BrowseHandlers& h,
                 const OptionalItemIdArg::Value& folder,
                 const String::Value& filter) {
  std::vector<FolderItem> items;
  long result = 0;
  if (filter.text.size() <= kMaxTextChars)
    result = h.enum_items(folder.get(), filter.present ? &filter.text : nullptr, &items);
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

DWORD SGetIcon(Writer& out,
               const BrowseHandlers& h,
               const OptionalItemIdArg::Value& item,
               const String::Value& file,
               int32_t index,
               int32_t not_a_file) {
  FolderIconLocation location;
  location.file = file.text;
  location.index = index;
  location.not_a_file = not_a_file;
  std::vector<uint8_t> png;
  long result = 0;
  if (location.file.size() <= kMaxTextChars)
    result = h.get_icon(item.get(), location, &png);
  if (png.size() > kMaxFolderIconBytes)
    result = 0;
  if (!result)
    png.clear();
  out.I32(result);
  out.Block(png.data(), png.size());
  return RPC_S_OK;
}

DWORD SGetPath(Writer& out, const BrowseHandlers& h, const FolderItemId& item, int32_t length) {
  std::u16string path;
  long result = 0;
  // A negative or oversized length is refused: it names no buffer the caller could hold.
  if (length >= 0 && length <= kMaxFolderPathChars)
    result = h.get_path(item, length, length ? &path : nullptr);
  // The path and its terminator must fit the caller's array.
  if (length > 0 && path.size() >= static_cast<size_t>(length))
    result = 0;
  if (!result)
    path.clear();
  out.I32(result);
  out.Block(path.data(), path.size() * sizeof(char16_t));
  return RPC_S_OK;
}

DWORD SCreateNew(Writer& out, const BrowseHandlers& h, const FolderItemId& parent) {
  FolderItem item;
  const long result = h.create_new(parent, &item);
  out.I32(result);
  PutItem(out, result ? item : FolderItem{});
  return RPC_S_OK;
}

DWORD SRenameItem(Writer& out,
                  const BrowseHandlers& h,
                  const FolderItemId& item,
                  const std::u16string& name) {
  long result = 0;
  if (name.size() <= kMaxTextChars)
    result = h.rename_item(item, name);
  out.I32(result);
  PutItemId(out, item);
  return RPC_S_OK;
}

#define TSL_ROUTINE(Name, opnum, member, ...) \
  {opnum, rpc::Serve<Name##Proc, Admitted, &BrowseHandlers::member, S##Name>},
constexpr rpc::RoutineEntry kBrowseEntries[] = {TSL_BROWSE_PROCEDURES(TSL_ROUTINE)};
#undef TSL_ROUTINE
constexpr auto kBrowseRoutines = rpc::RoutineTable<5>(kBrowseEntries);

const RPC_CLIENT_INTERFACE kBrowseClient = {kEngineLocatorId, 0, 0, nullptr, 0};

}  // namespace

const RPC_SERVER_INTERFACE kFolderBrowseServer = {kEngineLocatorId,       0, 0,
                                                  kBrowseRoutines.data(), 5, nullptr};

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
  rpc::Reply reply;
  DWORD st = rpc::Invoke<EnumItemsProc>(binding, &kBrowseClient, &reply, folder, filter);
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
  rpc::Reply reply;
  DWORD st = rpc::Invoke<GetIconProc>(binding, &kBrowseClient, &reply, item,
                                      std::u16string_view(location.file), location.index,
                                      location.not_a_file);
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
  rpc::Reply reply;
  DWORD st = rpc::Invoke<GetPathProc>(binding, &kBrowseClient, &reply, item, length);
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
  rpc::Reply reply;
  DWORD st = rpc::Invoke<CreateNewProc>(binding, &kBrowseClient, &reply, parent);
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
  rpc::Reply reply;
  DWORD st = rpc::Invoke<RenameItemProc>(binding, &kBrowseClient, &reply, *item,
                                         std::u16string_view(new_name));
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
