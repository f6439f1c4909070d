// Titled top-level windows seen across processes. Each process lists its titled top-level
// windows as files "<pid>.<handle>" (the title in UTF-8) in a folder of its user and session
// under the machine root's run folder (mode 0700), and answers on the socket "<pid>.sock" of
// that folder. FindWindowW in another process finds them there; bringing one forward goes to
// its owner over the socket, which serves only peers of its own uid. Entries of processes
// that no longer run are removed by whoever sees them.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/security/Security.h"
#include "platform/user/Internal.h"
#include "platform/user/Testing.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/MachineRoot.h"

namespace user {

namespace {

namespace fs = std::filesystem;

std::string ListFolder() {
  const std::string root = win::MachineRoot();
  if (root.empty())
    return std::string();
  std::string folder = root + "/run/windows/" + std::to_string(getuid()) + "." +
                       std::to_string(win::CurrentSessionId());
  std::error_code ec;
  fs::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return std::string();
  }
  return folder;
}

std::string EntryName(HWND hwnd) {
  char name[64];
  std::snprintf(name, sizeof name, "%d.%llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
  return name;
}

bool ProcessRuns(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Serves activation requests for this process's windows.
void Serve(int listener) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    char request[64] = {};
    const bool ours =
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
    ssize_t n = ours ? read(fd, request, sizeof request - 1) : -1;
    bool done = false;
    unsigned long long value = 0;
    if (n > 0 && std::sscanf(request, "activate %llx", &value) == 1) {
      HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
      auto w = GetWindowRecord(hwnd);
      if (w && !w->foreign && !(w->style & WS_CHILD))
        done = SetForegroundWindow(hwnd) != FALSE;
    }
    const char* answer = done ? "ok\n" : "no\n";
    // A requester that does not wait for the answer has closed its end already.
    if (ours)
      (void)!send(fd, answer, 3, MSG_NOSIGNAL);
    close(fd);
  }
}

void StartServing(const std::string& folder) {
  static std::once_flag once;
  std::call_once(once, [folder] {
    const std::string path = folder + "/" + std::to_string(getpid()) + ".sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
      return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
      close(fd);
      return;
    }
    std::thread(Serve, fd).detach();
  });
}

}  // namespace

void PublishWindow(HWND hwnd, const std::u16string& title) {
  const std::string folder = ListFolder();
  if (folder.empty())
    return;
  const std::string entry = folder + "/" + EntryName(hwnd);
  if (title.empty()) {
    unlink(entry.c_str());
    return;
  }
  StartServing(folder);
  const std::string temp = entry + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << win::Utf16ToUtf8(title);
  }
  rename(temp.c_str(), entry.c_str());
}

void UnpublishWindow(HWND hwnd) {
  const std::string folder = ListFolder();
  if (!folder.empty())
    unlink((folder + "/" + EntryName(hwnd)).c_str());
}

HWND FindPublishedWindow(const std::u16string& title) {
  const std::string folder = ListFolder();
  if (folder.empty() || title.empty())
    return nullptr;
  const std::string wanted = win::Utf16ToUtf8(title);
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string name = item.path().filename().string();
    int pid = 0;
    unsigned long long handle = 0;
    if (name.find(".sock") != std::string::npos || name.find(".new") != std::string::npos ||
        std::sscanf(name.c_str(), "%d.%llx", &pid, &handle) != 2 || pid == getpid()) {
      continue;
    }
    if (!ProcessRuns(pid)) {
      fs::remove(item.path(), ec);
      fs::remove(folder + "/" + std::to_string(pid) + ".sock", ec);
      continue;
    }
    std::ifstream in(item.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text != wanted)
      continue;
    HWND foreign = CreateForeignWindowForTesting(static_cast<DWORD>(pid), u"", title);
    if (auto w = GetWindowRecord(foreign))
      w->remote = handle;
    return foreign;
  }
  return nullptr;
}

bool ActivatePublishedWindow(HWND foreign, bool wait_for_answer) {
  auto w = GetWindowRecord(foreign);
  if (!w || !w->foreign || w->remote == 0)
    return false;
  const std::string folder = ListFolder();
  if (folder.empty())
    return false;
  const std::string path = folder + "/" + std::to_string(w->pid) + ".sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // A connection waits in the owner's backlog until it accepts; neither connecting nor the
  // answer may hold the caller longer than this.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The owner must be the same user.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid()) {
      char request[64];
      int n = std::snprintf(request, sizeof request, "activate %llx\n",
                            static_cast<unsigned long long>(w->remote));
      char answer[4] = {};
      ok = send(fd, request, static_cast<size_t>(n), MSG_NOSIGNAL) == n &&
           (!wait_for_answer || (read(fd, answer, 3) == 3 && std::string(answer, 2) == "ok"));
    }
  }
  close(fd);
  return ok;
}

}  // namespace user
