// The scripted user across processes: a program started by a test (an engine, say) has no
// test code inside it, so it takes its expected windows from the file named by
// TSL_USER_SCRIPT and appends what it shows to the file named by TSL_USER_LOG, one line per
// event, written at once so that a process killed later leaves its lines behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/user/ScriptFile.h"
#include "platform/user/ScriptedUser.h"
#include "platform/win/CodePage.h"

namespace user {

namespace {

// One line per event: line breaks inside texts are written as "\n".
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  return out;
}

}  // namespace

void LoadProcessScript() {
  // Each script file is taken once; a test that names another file gets that one too.
  static std::mutex lock;
  static std::string loaded;
  const char* path = std::getenv("TSL_USER_SCRIPT");
  if (!path || !*path)
    return;
  std::lock_guard<std::mutex> guard(lock);
  if (loaded == path)
    return;
  loaded = path;
  // The file language with its window blocks; the older one-line forms are part of it.
  std::string error;
  if (!LoadScriptFile(path, "", &error))
    LogProcessEvent("script-error", win::Utf8ToUtf16(error));
}

void LogProcessEvent(const std::string& what, const std::u16string& text) {
  const char* path = std::getenv("TSL_USER_LOG");
  if (!path || !*path)
    return;
  const std::string line =
      OneLine(what + (text.empty() ? "" : " " + win::Utf16ToUtf8(text))) + "\n";
  // O_APPEND keeps lines of concurrent writers whole.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;  // a test log that cannot be written shows as missing lines
  close(fd);
}

}  // namespace user
