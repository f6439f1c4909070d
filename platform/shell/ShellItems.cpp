// Shell items over the file system: item-id lists, the desktop root, attributes and icons.
#include "platform/shell/ShellItems.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "platform/shell/Environment.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"

namespace shell {

namespace {

// The folders of the desktop root, in the order they are listed.
struct RootFolder {
  const char* key;
  const char16_t* display;
  BuiltinIcon icon;
};
constexpr std::array<RootFolder, 4> kRootFolders = {{
    {"home", u"Home", BuiltinIcon::kHome},
    {"desktop", u"Desktop", BuiltinIcon::kDesktop},
    {"documents", u"Documents", BuiltinIcon::kFolder},
    {"root", u"File System", BuiltinIcon::kDrive},
}};

const RootFolder* FindRoot(std::string_view key) {
  for (const RootFolder& root : kRootFolders) {
    if (key == root.key)
      return &root;
  }
  return nullptr;
}

std::string SpecialFolder(int csidl) {
  char16_t path[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path) != 0)
    return {};
  return win::Utf16ToUtf8(path);
}

std::string RootPath(std::string_view key) {
  if (key == "home")
    return win::HomeFolder();
  if (key == "desktop")
    return SpecialFolder(CSIDL_DESKTOPDIRECTORY);
  if (key == "documents")
    return SpecialFolder(CSIDL_PERSONAL);
  if (key == "root")
    return "/";
  return {};
}

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/')
    return folder + name;
  return folder + "/" + name;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a folder's visible entries; calls `visit` (name, is folder) until it returns false.
template <typename Visit>
bool ScanFolder(const std::string& path, Visit visit) {
  DIR* dir = opendir(path.c_str());
  if (!dir)
    return false;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    const std::string name = entry->d_name;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
      folder = IsDirectory(Join(path, name));
    if (!visit(name, folder))
      break;
  }
  closedir(dir);
  return true;
}

bool HasSubFolder(const std::string& path) {
  bool found = false;
  ScanFolder(path, [&](const std::string&, bool folder) {
    found = folder;
    return !found;
  });
  return found;
}

}  // namespace

bool IsValidItemName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..")
    return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool ParseItemIdList(const uint8_t* data, size_t size, std::vector<std::string>* names) {
  names->clear();
  if (!data || size < 2 || size > kMaxItemIdListBytes)
    return false;
  size_t pos = 0;
  while (true) {
    if (size - pos < 2)
      return false;
    const size_t cb = data[pos] | (data[pos + 1] << 8);
    if (cb == 0)
      break;
    if (cb < 3 || cb > size - pos)
      return false;
    std::string name(reinterpret_cast<const char*>(data + pos + 2), cb - 2);
    if (!IsValidItemName(name) || (names->empty() && !FindRoot(name)))
      return false;
    names->push_back(std::move(name));
    pos += cb;
  }
  return pos + 2 == size;
}

namespace {

// The length of a list's entries before its terminator; false when the entries do not end in
// a terminator that is the last two bytes, or an entry is too short or runs past the end.
bool EntriesLength(const std::vector<uint8_t>& list, size_t* length) {
  if (list.size() < 2 || list.size() > kMaxItemIdListBytes)
    return false;
  size_t pos = 0;
  for (;;) {
    if (list.size() - pos < 2)
      return false;
    const size_t cb = list[pos] | (list[pos + 1] << 8);
    if (cb == 0)
      break;
    if (cb < 3 || cb > list.size() - pos)
      return false;
    pos += cb;
  }
  *length = pos;
  return pos + 2 == list.size();
}

}  // namespace

bool ILCombine(const std::vector<uint8_t>& parent,
               const std::vector<uint8_t>& child,
               std::vector<uint8_t>* combined) {
  combined->clear();
  size_t parent_length = 0, child_length = 0;
  if ((!parent.empty() && !EntriesLength(parent, &parent_length)) ||
      !EntriesLength(child, &child_length) ||
      parent_length + child_length + 2 > kMaxItemIdListBytes)
    return false;
  combined->reserve(parent_length + child_length + 2);
  combined->assign(parent.begin(), parent.begin() + static_cast<std::ptrdiff_t>(parent_length));
  combined->insert(combined->end(), child.begin(), child.end());
  std::vector<std::string> names;
  if (!ParseItemIdList(combined->data(), combined->size(), &names)) {
    combined->clear();
    return false;
  }
  return true;
}

std::vector<uint8_t> MakeItemIdList(const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes;
  for (const std::string& name : names) {
    const size_t cb = name.size() + 2;
    bytes.push_back(static_cast<uint8_t>(cb & 0xFF));
    bytes.push_back(static_cast<uint8_t>(cb >> 8));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<std::string> ItemIdFromPath(const std::string& native) {
  std::string home = win::HomeFolder();
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  std::vector<std::string> names;
  std::string_view rest = native;
  if (home.size() > 1 && (native == home || native.starts_with(home + "/"))) {
    names.emplace_back("home");
    rest.remove_prefix(home.size());
  } else {
    names.emplace_back("root");
  }
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos)
      break;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find('/'), rest.size());
    names.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return names;
}

bool ItemPath(const std::vector<std::string>& names, std::string* native) {
  native->clear();
  if (names.empty() || !FindRoot(names[0]))
    return false;
  std::string path = RootPath(names[0]);
  if (path.empty())
    return false;
  for (size_t i = 1; i < names.size(); ++i) {
    if (!IsValidItemName(names[i]))
      return false;
    path = Join(path, names[i]);
  }
  *native = std::move(path);
  return true;
}

DWORD ItemAttributes(const std::vector<std::string>& names) {
  if (names.empty())
    return SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER;
  std::string path;
  struct stat st;
  if (!ItemPath(names, &path) || stat(path.c_str(), &st) != 0)
    return 0;
  DWORD attributes = SFGAO_FILESYSTEM;
  if (S_ISDIR(st.st_mode)) {
    attributes |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
    if (HasSubFolder(path))
      attributes |= SFGAO_HASSUBFOLDER;
  }
  return attributes;
}

bool EnumFolder(const std::vector<std::string>& names,
                bool non_folders,
                std::vector<std::string>* children) {
  children->clear();
  if (names.empty()) {
    for (const RootFolder& root : kRootFolders) {
      if (IsDirectory(RootPath(root.key)))
        children->push_back(root.key);
    }
    return true;
  }
  std::string path;
  if (!ItemPath(names, &path))
    return false;
  const bool read = ScanFolder(path, [&](const std::string& name, bool folder) {
    if ((folder || non_folders) && IsValidItemName(name))
      children->push_back(name);
    return true;
  });
  std::sort(children->begin(), children->end());
  return read;
}

std::u16string ItemDisplayName(const std::vector<std::string>& names) {
  if (names.empty())
    return u"Desktop";
  if (names.size() == 1) {
    if (const RootFolder* root = FindRoot(names[0]))
      return root->display;
  }
  return win::Utf8ToUtf16(names.back());
}

BuiltinIcon ItemIcon(const std::vector<std::string>& names) {
  if (names.empty())
    return BuiltinIcon::kDesktop;
  if (names.size() == 1) {
    if (const RootFolder* root = FindRoot(names[0]))
      return root->icon;
  }
  return (ItemAttributes(names) & SFGAO_FOLDER) ? BuiltinIcon::kFolder : BuiltinIcon::kFile;
}

namespace {

// Draws the built-in icons: simple shapes with a dark outline on a transparent ground.
class IconCanvas {
 public:
  IconCanvas() : pixels_(size_t{kIconSize} * kIconSize, 0) {}
  void Fill(int x0, int y0, int x1, int y1, uint32_t fill, uint32_t outline) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const bool edge = x == x0 || x == x1 || y == y0 || y == y1;
        pixels_[y * kIconSize + x] = edge ? outline : fill;
      }
    }
  }
  void Set(int x, int y, uint32_t color) { pixels_[y * kIconSize + x] = color; }
  std::vector<uint32_t> Take() { return std::move(pixels_); }

 private:
  std::vector<uint32_t> pixels_;
};

constexpr uint32_t kOutline = 0xFF404040;

std::vector<uint32_t> DrawIcon(BuiltinIcon icon) {
  IconCanvas c;
  switch (icon) {
    case BuiltinIcon::kFolder:
      c.Fill(1, 3, 7, 5, 0xFFE8B838, kOutline);
      c.Fill(1, 5, 14, 13, 0xFFF4CC50, kOutline);
      break;
    case BuiltinIcon::kFile:
      c.Fill(3, 1, 12, 14, 0xFFFFFFFF, kOutline);
      for (int y = 4; y <= 11; y += 2) {
        for (int x = 5; x <= 10; ++x)
          c.Set(x, y, 0xFF9090A0);
      }
      break;
    case BuiltinIcon::kDrive:
      c.Fill(1, 5, 14, 11, 0xFFC0C0C8, kOutline);
      c.Set(12, 8, 0xFF20C020);
      break;
    case BuiltinIcon::kHome:
      for (int y = 1; y <= 7; ++y) {
        for (int x = 8 - y; x <= 7 + y; ++x)
          c.Set(x, y, x == 8 - y || x == 7 + y ? kOutline : 0xFFC04030);
      }
      c.Fill(3, 8, 12, 14, 0xFFF0E8D8, kOutline);
      c.Fill(7, 10, 9, 14, 0xFF805030, kOutline);
      break;
    case BuiltinIcon::kDesktop:
      c.Fill(1, 2, 14, 11, 0xFF3070C0, kOutline);
      c.Fill(6, 12, 9, 14, 0xFF808080, kOutline);
      break;
  }
  return c.Take();
}

}  // namespace

const std::vector<uint32_t>& BuiltinIconPixels(BuiltinIcon icon) {
  static const std::array<std::vector<uint32_t>, kBuiltinIconCount> kIcons = [] {
    std::array<std::vector<uint32_t>, kBuiltinIconCount> icons;
    for (int i = 0; i < kBuiltinIconCount; ++i)
      icons[i] = DrawIcon(static_cast<BuiltinIcon>(i));
    return icons;
  }();
  const int index = static_cast<int>(icon);
  return kIcons[index >= 0 && index < kBuiltinIconCount ? index : 0];
}

}  // namespace shell
