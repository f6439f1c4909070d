// Extracts arbitrary bytes as a ZIP archive into a fresh folder: whatever the archive holds,
// nothing may land beside that folder, and no more than the write limit may be written. The
// same bytes also go through the Shrink and Squash decoders alone, into a bounded writer.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/zip/ExtractMethod.h"
#include "engine/zip/Zip.h"
#include "fuzz/scratch_folder.h"
#include "imaging/base/VMemStream.h"
#include "platform/win/CodePage.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kLimit = uint64_t{1} << 20;

const std::string& Folder() {
  return tsl::fuzz::ScratchFolder();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The two decoders of hand-rolled formats alone, each into a bounded writer.
  for (int method : {1, 9}) {
    VMemStream memory(const_cast<uint8_t*>(data), size);
    Zlib::EntryReader in(&memory, size, nullptr);
    const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    Zlib::EntryWriter out(sink, kLimit);
    (void)Zlib::ExtractMethod::For(static_cast<uint16_t>(method))->Run(&in, &out);
    if (out.written() > kLimit) {
      std::abort();
    }
    ::close(sink);
  }
  const std::string archive = tsl::fuzz::WriteScratchFile("in.zip", data, size);
  const std::string target = Folder() + "/target";
  std::error_code error;
  fs::remove_all(target, error);
  fs::create_directory(target, error);
  for (const char* password : {"", "secret"}) {
    Zlib::Zip zip(win::Utf8ToUtf16(archive));
    zip.SetPassword(password);
    zip.SetWriteLimit(kLimit);
    (void)zip.ExtractAll(u"*.*", win::Utf8ToUtf16(target));
  }
  uint64_t written = 0;
  for (auto it = fs::recursive_directory_iterator(target, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink()) {
      std::abort();  // the reader never makes links
    }
    if (it->is_regular_file()) {
      written += it->file_size();
    }
  }
  if (written > 2 * kLimit) {
    std::abort();
  }
  for (const auto& item : fs::directory_iterator(Folder())) {
    const std::string name = item.path().filename().string();
    if (name != "in.zip" && name != "target") {
      std::abort();  // something landed beside the target
    }
  }
  fs::remove_all(target, error);
  return 0;
}
