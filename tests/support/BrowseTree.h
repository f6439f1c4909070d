// The fixture of the folder-browse tests: a temporary home folder with a small tree of
// folders and files (hidden ones among them), the image codecs bound for the icons, and
// helpers to name items and read the answers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/shared/rpc/BrowseRpc.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/pixmap/GdiplusCodecs.h"
#include "platform/shell/ShellItems.h"
#include "tests/support/Testing.h"

namespace tsl::testing {

class BrowseTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    glib::BindImageFormats();
    glib::InstallGdiplusCodecs();
    fs::create_directories(Path("tree/sub/deeper"));
    fs::create_directories(Path("tree/empty"));
    fs::create_directories(Path("tree/.hidden"));
    for (const char* name : {"a.png", "b.pngx", "c.txt", "d.PNG", ".e.png"})
      WriteFile(Path("tree/" + std::string(name)), "x");
  }
  std::string Path(const std::string& relative) { return home_.path() + "/" + relative; }
  static std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
  }
  static tslrpc::FolderItemId Id(const std::vector<std::string>& names) {
    return shell::MakeItemIdList(names);
  }
  std::vector<std::string> Names(const std::vector<tslrpc::FolderItem>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const tslrpc::FolderItem& item : items)
      names.emplace_back(item.display_name.begin(), item.display_name.end());
    return names;
  }
  size_t Entries(const std::string& relative) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Path(relative)))
      ++n;
    return n;
  }

  ScopedMachineRoot root_;
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().c_str()};
};

}  // namespace tsl::testing
