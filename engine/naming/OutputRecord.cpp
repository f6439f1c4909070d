#include "engine/naming/OutputRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "platform/win/CodePage.h"
#include "platform/win/Descriptor.h"
#include "platform/win/HexText.h"

namespace engine {
namespace {

std::mutex g_mutex;
std::string g_file;

// Hex of the bytes, "-" for none: a field never empty, never holding a blank or a line feed.
std::string Field(const std::string& bytes) {
  return bytes.empty() ? "-" : win::HexOf(bytes);
}

}  // namespace

void KeepOutputRecord(std::string file) {
  std::lock_guard lock(g_mutex);
  g_file = std::move(file);
}

bool RecordOutput(DWORD job_id,
                  const std::u16string& document,
                  const std::u16string& path,
                  uint64_t device,
                  uint64_t inode) {
  std::lock_guard lock(g_mutex);
  if (g_file.empty())
    return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line =
      std::to_string(job_id) + " " + std::to_string(device) + " " + std::to_string(inode) + " " +
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + " " +
      Field(win::Utf16ToUtf8(document)) + " " + Field(win::Utf16ToUtf8(path)) + "\n";
  // One write of a whole line to a file opened for appending: lines of engines that write at
  // once never interleave. Synced, so that a restart after a crash still finds it.
  const int fd = open(g_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const bool written = win::WriteAll(fd, line) && fdatasync(fd) == 0;
  close(fd);
  return written;
}

}  // namespace engine
