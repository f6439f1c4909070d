// Item-id lists and FolderBrowse arguments from arbitrary bytes. The first byte picks the
// procedure and its length or flag; the rest is the item id, and for a rename and a filter
// also the UTF-16 text after the first 0xFF byte. HOME is an empty private folder, and only ids
// below it reach the procedures that change the file system, so nothing outside it moves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/shared/browse/FolderBrowse.h"
#include "fuzz/scratch_folder.h"
#include "platform/shell/ShellItems.h"

namespace {

bool UsePrivateHome() {
  static bool done = [] {
    setenv("HOME", tsl::fuzz::ScratchFolder().c_str(), 1);
    return true;
  }();
  return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UsePrivateHome();
  if (size < 1)
    return 0;
  const uint8_t op = data[0];
  std::vector<uint8_t> rest(data + 1, data + size);
  std::u16string text;
  size_t split = 0;
  while (split < rest.size() && rest[split] != 0xFF)
    ++split;
  for (size_t i = split + 1; i + 1 < rest.size(); i += 2)
    text.push_back(static_cast<char16_t>(rest[i] | (rest[i + 1] << 8)));
  const tslrpc::FolderItemId id(rest.begin(), rest.begin() + split);

  std::vector<std::string> names;
  if (shell::ParseItemIdList(id.data(), id.size(), &names)) {
    // What parses names folders by valid names only, and builds the same bytes again.
    for (const std::string& name : names) {
      if (!shell::IsValidItemName(name))
        std::abort();
    }
    if (shell::MakeItemIdList(names) != id)
      std::abort();
  }
  browse::IsValidNewName(text);
  browse::MatchExtensionFilter(text, u"/folder/file.name.PNGX");

  std::u16string path;
  browse::FolderGetPath(id, static_cast<int32_t>(static_cast<int8_t>(op)), &path);
  const bool in_home = !names.empty() && names[0] == "home";
  if (!in_home && !id.empty())
    return 0;
  std::vector<tslrpc::FolderItem> items;
  std::vector<uint8_t> png;
  switch (op % 4) {
    case 0:
      browse::FolderEnumItems(&id, op & 4 ? &text : nullptr, &items);
      break;
    case 1:
      browse::FolderGetIcon(&id, {u"", 0, 1}, &png);
      break;
    case 2:
      browse::FolderRenameItem(id, text);
      break;
    case 3: {
      tslrpc::FolderItem item;
      if (names.size() < 4)
        browse::FolderCreateNew(id, &item);
      break;
    }
  }
  return 0;
}
