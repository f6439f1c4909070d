// Path conversion.
#include "platform/win/NativePath.h"

#include <dirent.h>

#include "platform/win/CodePage.h"
#include "platform/win/WideText.h"

namespace win {

std::string NativePath(std::string_view path) {
  if (path.starts_with("\\\\?\\") || path.starts_with("//?/"))
    path.remove_prefix(4);
  std::string out;
  out.reserve(path.size());
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // Every drive is the root of the one file system.
    path.remove_prefix(2);
    out.push_back('/');
    if (!path.empty() && (path[0] == '\\' || path[0] == '/'))
      path.remove_prefix(1);
  }
  for (char c : path)
    out.push_back(c == '\\' ? '/' : c);
  return out;
}

std::string NativePath(std::u16string_view path) {
  return NativePath(std::string_view(Utf16ToBytes(path)));
}

std::u16string WidePath(std::string_view native) {
  return BytesToUtf16(native);
}

std::u16string FileNameOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::string FileNameOf(std::string_view native) {
  const size_t slash = native.rfind('/');
  return std::string(slash == std::string_view::npos ? native : native.substr(slash + 1));
}

std::string FindFileIgnoringCase(const std::string& folder,
                                 const std::string& name,
                                 bool (*accept)(const std::string& path)) {
  std::string exact = folder + "/" + name;
  if (accept(exact))
    return exact;
  std::string stem = name;
  if (stem.size() > 4 && EndsWithIgnoreCase(stem, ".exe"))
    stem.resize(stem.size() - 4);
  DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir)
    return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    std::string candidate = entry->d_name;
    if ((EqualsIgnoreCase(candidate, name) || EqualsIgnoreCase(candidate, stem) ||
         EqualsIgnoreCase(candidate, stem + ".exe")) &&
        accept((folder + "/").append(candidate))) {
      found = (folder + "/").append(candidate);
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace win
