// Encoding CMaps by name: the Identity maps built in, every other name read from the CMap
// resource files installed on the machine and kept for the process.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/CMap.h"

namespace pdf {
namespace {

// Folders holding one subfolder per character collection, each with CMap files by name.
const char* const kCMapFolders[] = {"/usr/share/poppler/cMap"};
// Longest CMap file read; the largest installed ones are a few hundred kilobytes.
constexpr std::uintmax_t kMaxCMapFileSize = 16u << 20;

// A CMap name from a file reaches the file system only as one plain file name.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 127 || name[0] == '.')
    return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok)
      return false;
  }
  return true;
}

std::shared_ptr<const TCMap> MakeIdentity(int wmode) {
  TStandardHeapScope shared;
  auto map = std::make_shared<TCMap>();
  map->AddCodespace({0, 0xFFFF, 2, 0});
  map->AddCIDRange({0, 0xFFFF, 2, 0});
  map->set_wmode(wmode);
  return map;
}

struct SCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const TCMap>> maps;
};

SCache& Cache() {
  static SCache cache;
  return cache;
}

std::string FindFile(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path() / name;
    if (fs::is_regular_file(candidate, ec))
      return candidate.string();
  }
  return {};
}

}  // namespace

std::string PredefinedCMapFolder() {
  for (const char* folder : kCMapFolders)
    if (std::filesystem::is_directory(folder))
      return folder;
  return {};
}

std::shared_ptr<const TCMap> FindPredefinedCMap(const std::string& name, int depth) {
  static const std::shared_ptr<const TCMap> identity_h = MakeIdentity(0);
  static const std::shared_ptr<const TCMap> identity_v = MakeIdentity(1);
  if (name == "Identity-H")
    return identity_h;
  if (name == "Identity-V")
    return identity_v;
  if (!IsPlainName(name) || depth > kMaxUseCMapDepth)
    RaisePDFError(67, "TCMap::FindPredefined");
  SCache& cache = Cache();
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto it = cache.maps.find(name);
    if (it != cache.maps.end())
      return it->second;
  }
  const std::string folder = PredefinedCMapFolder();
  const std::string path = folder.empty() ? std::string() : FindFile(folder, name);
  std::error_code ec;
  if (path.empty() || std::filesystem::file_size(path, ec) > kMaxCMapFileSize || ec)
    RaisePDFError(67, "TCMap::FindPredefined");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Read outside the lock: its usecmap names come back here.
  // Cached for every thread: its lists must not live on this thread's heap.
  TStandardHeapScope shared;
  auto map = std::make_shared<TCMap>();
  map->Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &FindPredefinedCMap,
             depth);
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.maps.emplace(name, std::move(map)).first->second;
}

}  // namespace pdf
