#include "driver/shared/browse/FolderBrowse.h"

#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/shell/Files.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/shell/ShellItems.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/Stream.h"
#include "platform/win/WideText.h"

namespace browse {

namespace {

using tslrpc::FolderIconLocation;
using tslrpc::FolderItem;
using tslrpc::FolderItemId;
using Names = std::vector<std::string>;

// At most this many extensions of a filter are tried.
constexpr int kMaxFilterExtensions = 64;
// Paths, as the rename builds them, stay within this many characters with the terminator.
constexpr size_t kMaxPathChars = 260;
// "New Folder(n)" is tried up to this n: a folder holding that many is not worth a longer walk.
constexpr int kMaxNewFolderNumber = 9999;

// The absolute id's names; the empty id is the desktop. False for bytes that do not parse.
bool ParseAbsolute(const FolderItemId& id, Names* names) {
  names->clear();
  return id.empty() || shell::ParseItemIdList(id.data(), id.size(), names);
}

std::u16string WidePathOf(const Names& names) {
  std::string native;
  return shell::ItemPath(names, &native) ? win::WidePath(native) : std::u16string();
}

FolderIconLocation IconLocationOf(const Names& names) {
  FolderIconLocation location;
  location.file = shell::kBuiltinIconFile;
  location.index = static_cast<int32_t>(shell::ItemIcon(names));
  location.not_a_file = 1;
  return location;
}

// Describes the child `name` of `folder`: its one-level id, display name and icon location.
FolderItem Describe(const Names& folder, const std::string& name) {
  Names full = folder;
  full.push_back(name);
  FolderItem item;
  item.id = shell::MakeItemIdList({name});
  item.display_name = shell::ItemDisplayName(full);
  item.icon = IconLocationOf(full);
  return item;
}

// The bytes written to a memory stream.
bool ReadStream(IStream* stream, std::vector<uint8_t>* bytes) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)) || end.QuadPart == 0 ||
      end.QuadPart > tslrpc::kMaxFolderIconBytes ||
      FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)))
    return false;
  bytes->resize(static_cast<size_t>(end.QuadPart));
  ULONG read = 0;
  if (FAILED(stream->Read(bytes->data(), static_cast<ULONG>(bytes->size()), &read)) ||
      read != bytes->size()) {
    bytes->clear();
    return false;
  }
  return true;
}

// Encodes 16 x 16 ARGB pixels as PNG with the GDI+ encoder, into a memory stream.
bool EncodeIconPng(const std::vector<uint32_t>& pixels, std::vector<uint8_t>* png) {
  ULONG_PTR token = 0;
  GdiplusStartupInput input;
  if (GdiplusStartup(&token, &input, nullptr) != Ok)
    return false;
  std::vector<uint32_t> copy(pixels);
  GpBitmap* bitmap = nullptr;
  bool done = false;
  if (GdipCreateBitmapFromScan0(shell::kIconSize, shell::kIconSize, shell::kIconSize * 4,
                                PixelFormat32bppARGB, reinterpret_cast<BYTE*>(copy.data()),
                                &bitmap) == Ok) {
    IStream* stream = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
      done = GdipSaveImageToStream(reinterpret_cast<GpImage*>(bitmap), stream, &kPngEncoderClsid,
                                   nullptr) == Ok &&
             ReadStream(stream, png);
      stream->Release();
    }
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
  GdiplusShutdown(token);
  return done;
}

}  // namespace

bool MatchExtensionFilter(std::u16string_view filter, std::u16string_view path) {
  if (filter.empty())
    return true;
  // The extension of the file's own name: a dot in a folder name does not count.
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string_view name =
      slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0)
    return false;
  const std::u16string_view extension = name.substr(dot + 1);
  int tried = 0;
  while (tried < kMaxFilterExtensions) {
    const size_t colon = filter.find(u':');
    const std::u16string_view wanted = filter.substr(0, colon);
    // An empty entry ("BMP::PNG") would match every extension; it names none.
    if (!wanted.empty()) {
      ++tried;
      if (extension.size() >= wanted.size() &&
          win::EqualsIgnoreCase(extension.substr(0, wanted.size()), wanted))
        return true;
    }
    if (colon == std::u16string_view::npos)
      break;
    filter.remove_prefix(colon + 1);
  }
  return false;
}

bool IsValidNewName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..")
    return false;
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

long FolderEnumItems(const FolderItemId* folder,
                     const std::u16string* filter,
                     std::vector<FolderItem>* items) {
  items->clear();
  if (!folder) {
    FolderItem desktop;
    desktop.display_name = shell::ItemDisplayName({});
    desktop.icon = IconLocationOf({});
    desktop.flags = tslrpc::kFolderItemExpandable;
    items->push_back(std::move(desktop));
    return 1;
  }
  Names names;
  if (!ParseAbsolute(*folder, &names))
    return 0;
  // A folder that no longer exists is replaced by the desktop.
  if (!names.empty() && !(shell::ItemAttributes(names) & shell::SFGAO_FOLDER))
    names.clear();
  std::vector<std::string> children;
  if (!shell::EnumFolder(names, filter != nullptr, &children))
    return 0;
  items->reserve(children.size());
  for (const std::string& child : children) {
    Names full = names;
    full.push_back(child);
    const DWORD attributes = shell::ItemAttributes(full);
    if (!(attributes & (shell::SFGAO_FILESYSTEM | shell::SFGAO_FILESYSANCESTOR)))
      continue;
    int32_t flags = 0;
    if ((attributes & shell::SFGAO_FILESYSTEM) && !(attributes & shell::SFGAO_FOLDER)) {
      const std::u16string path = WidePathOf(full);
      if (path.empty() || !MatchExtensionFilter(filter ? *filter : u"", path))
        continue;
      flags |= tslrpc::kFolderItemMatchedFile;
    }
    if ((attributes & shell::SFGAO_HASSUBFOLDER) || (filter && (attributes & shell::SFGAO_FOLDER)))
      flags |= tslrpc::kFolderItemExpandable;
    FolderItem item = Describe(names, child);
    item.flags = flags;
    items->push_back(std::move(item));
  }
  return 1;
}

long FolderGetIcon(const FolderItemId* item,
                   const FolderIconLocation& location,
                   std::vector<uint8_t>* png) {
  png->clear();
  shell::BuiltinIcon icon;
  if (location.not_a_file) {
    Names names;
    if (!item || !ParseAbsolute(*item, &names))
      return 0;
    if (!names.empty() && !shell::ItemAttributes(names))
      return 0;
    icon = shell::ItemIcon(names);
  } else {
    // Only the built-in icons are given out: no file a caller names is ever read.
    if (location.file != shell::kBuiltinIconFile || location.index < 0 ||
        location.index >= shell::kBuiltinIconCount)
      return 0;
    icon = static_cast<shell::BuiltinIcon>(location.index);
  }
  return EncodeIconPng(shell::BuiltinIconPixels(icon), png) ? 1 : 0;
}

long FolderGetPath(const FolderItemId& item, int32_t length, std::u16string* path) {
  if (length < 0 || (length > 0 && !path))
    return 0;
  Names names;
  if (!ParseAbsolute(item, &names))
    return 0;
  const std::u16string folder = WidePathOf(names);
  if (folder.empty())
    return 0;
  if (length == 0) {
    char16_t name[MAX_PATH] = {};
    if (folder.size() >= MAX_PATH - 14 || !GetTempFileNameW(folder.c_str(), u"TSL", 0, name))
      return 0;
    DeleteFileW(name);
    return 1;
  }
  if (folder.size() >= static_cast<size_t>(length))
    return 0;
  *path = folder;
  return 1;
}

long FolderCreateNew(const FolderItemId& parent, FolderItem* item) {
  *item = {};
  Names names;
  if (!ParseAbsolute(parent, &names))
    return 0;
  std::u16string folder = WidePathOf(names);
  if (folder.empty())
    return 0;
  if (folder.back() != u'/' && folder.back() != u'\\')
    folder += u'/';
  std::u16string name = u"New Folder";
  for (int number = 1;; ++number) {
    if (CreateDirectoryW((folder + name).c_str(), nullptr))
      break;
    if (GetLastError() != ERROR_ALREADY_EXISTS || number > kMaxNewFolderNumber)
      return 0;
    name = u"New Folder(" + win::Utf8ToUtf16(std::to_string(number)) + u")";
  }
  *item = Describe(names, win::Utf16ToUtf8(name));
  item->flags = 0;
  return 1;
}

long FolderRenameItem(const FolderItemId& item, const std::u16string& new_name) {
  // The new name must stay a name: "..", "/" or "\" would move the item out of its folder.
  if (!IsValidNewName(new_name))
    return 0;
  Names names;
  if (!ParseAbsolute(item, &names) || names.size() < 2)
    return 0;
  const std::u16string old_path = WidePathOf(names);
  if (old_path.empty())
    return 0;
  const size_t slash = old_path.find_last_of(u"/\\");
  if (slash == std::u16string::npos || slash == 0)
    return 0;
  std::u16string new_path = old_path.substr(0, slash + 1) + new_name;
  if (new_path.size() > kMaxPathChars - 1)
    new_path.resize(kMaxPathChars - 1);
  // What is left of a cut name must still be a name of this folder.
  const std::string cut = win::Utf16ToUtf8(std::u16string_view(new_path).substr(slash + 1));
  if (!shell::IsValidItemName(cut))
    return 0;
  return MoveFileW(old_path.c_str(), new_path.c_str()) ? 1 : 0;
}

}  // namespace browse
