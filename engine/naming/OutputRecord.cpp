#include "engine/naming/OutputRecord.h"

#include <chrono>
#include <mutex>

#include "platform/outputs/OutputRecord.h"
#include "platform/win/CodePage.h"

namespace engine {
namespace {

std::mutex g_mutex;
std::string g_file;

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
  outputs::MadeOutput made;
  made.job_id = job_id;
  made.device = device;
  made.inode = inode;
  made.made_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  made.document = win::Utf16ToUtf8(document);
  made.path = win::Utf16ToUtf8(path);
  std::lock_guard lock(g_mutex);
  // A record named for this engine is made when missing; the account's own only by its
  // processor, so that an account that runs none keeps no record that nobody prunes.
  if (!g_file.empty())
    return outputs::AppendRecord(g_file, made, true);
  return outputs::AppendRecord(outputs::AccountRecordFile(), made, false);
}

}  // namespace engine
