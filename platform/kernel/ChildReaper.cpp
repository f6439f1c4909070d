// The table of started children and the thread that reaps them.
#include "platform/kernel/ChildReaper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace win {

namespace {

constexpr DWORD kEndedBySignal = 0xC000013A;  // STATUS_CONTROL_C_EXIT

struct Watched {
  std::shared_ptr<ChildRecord> record;
  int pidfd = -1;  // the table's own duplicate, closed by the reaper thread only
  bool reaped = false;
};

struct Table {
  std::mutex lock;
  std::unordered_map<pid_t, Watched> children;
  int wake = -1;  // an eventfd that tells the reaper about new children
  bool reaper_running = false;
};

// Never destroyed: the reaper thread uses it until the process ends.
Table& GetTable() {
  static auto* table = new Table;
  return *table;
}

bool HasEnded(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Collects the child if it has ended; called with the table lock held. The entry stays until
// the reaper thread has closed its pidfd.
bool ReapLocked(Watched& watched) {
  // A child without a pidfd is asked only through its handles; waitpid alone decides.
  if (watched.reaped)
    return true;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(watched.record->pid(), &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0)
    return false;
  if (got < 0) {
    // Not ours to wait for any more (SIGCHLD ignored, or someone waited with -1): it counts as
    // ended once its pidfd says so, with no status to report.
    if (watched.pidfd >= 0 && !HasEnded(watched.pidfd))
      return false;
    MarkChildReaped(watched.record.get(), std::nullopt);
  } else {
    MarkChildReaped(watched.record.get(), status);
  }
  watched.reaped = true;
  return true;
}

void ReaperLoop() {
  Table& table = GetTable();
  std::vector<pollfd> fds;
  std::vector<pid_t> pids;
  for (;;) {
    fds.assign(1, pollfd{table.wake, POLLIN, 0});
    pids.clear();
    {
      std::lock_guard<std::mutex> guard(table.lock);
      for (auto& [pid, watched] : table.children) {
        fds.push_back(pollfd{watched.pidfd, POLLIN, 0});
        pids.push_back(pid);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      // Nothing can be polled: the handles still reap their children when asked.
      std::lock_guard<std::mutex> guard(table.lock);
      table.reaper_running = false;
      return;
    }
    if (fds[0].revents) {
      uint64_t count = 0;
      ssize_t ignored = read(table.wake, &count, sizeof count);
      (void)ignored;
    }
    std::lock_guard<std::mutex> guard(table.lock);
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents)
        continue;
      auto it = table.children.find(pids[i - 1]);
      if (it == table.children.end() || !ReapLocked(it->second))
        continue;
      close(it->second.pidfd);
      table.children.erase(it);
    }
  }
}

// Starts the reaper thread once; called with the table lock held.
void StartReaperLocked(Table& table) {
  if (table.reaper_running)
    return;
  if (table.wake < 0)
    table.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (table.wake < 0)
    return;
  try {
    std::thread(ReaperLoop).detach();
    table.reaper_running = true;
  } catch (const std::system_error&) {
    // No thread: children are still reaped when their handles are asked or waited on.
  }
}

}  // namespace

void MarkChildReaped(ChildRecord* record, std::optional<int> status) {
  std::lock_guard<std::mutex> guard(record->lock_);
  record->reaped_ = true;
  record->status_ = status;
}

std::optional<DWORD> ChildRecord::ExitCode() const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!reaped_)
    return std::nullopt;
  if (!status_)
    return terminate_code_.value_or(0);
  if (WIFEXITED(*status_))
    return static_cast<DWORD>(WEXITSTATUS(*status_));
  return terminate_code_.value_or(kEndedBySignal);
}

bool ChildRecord::SetTerminateCode(DWORD code) {
  std::lock_guard<std::mutex> guard(lock_);
  if (reaped_)
    return false;
  if (!terminate_code_)
    terminate_code_ = code;
  return true;
}

std::shared_ptr<ChildRecord> WatchChild(pid_t pid, int pidfd) {
  auto record = std::make_shared<ChildRecord>(pid);
  // Without a duplicate the child is still listed, and reaped when its handles ask.
  int own = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  table.children[pid] = Watched{record, own, false};
  StartReaperLocked(table);
  if (own >= 0 && table.wake >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(table.wake, &one, sizeof one);
    (void)ignored;
  }
  return record;
}

std::shared_ptr<ChildRecord> FindChild(pid_t pid) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.children.find(pid);
  if (it == table.children.end() || it->second.reaped)
    return nullptr;
  return it->second.record;
}

bool ReapIfEnded(const std::shared_ptr<ChildRecord>& child) {
  if (child->ExitCode())
    return true;
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.children.find(child->pid());
  if (it == table.children.end())
    return child->ExitCode().has_value();
  if (!ReapLocked(it->second))
    return false;
  // The reaper thread closes the pidfds it polls; without it (or without a pidfd) the entry
  // goes now.
  if (!table.reaper_running || it->second.pidfd < 0) {
    if (it->second.pidfd >= 0)
      close(it->second.pidfd);
    table.children.erase(it);
  }
  return true;
}

}  // namespace win
