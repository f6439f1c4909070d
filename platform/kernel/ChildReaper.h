// The children this process started: every handle to one child shares its record, and a
// reaper thread collects each child as soon as it ends. So no ended child stays a zombie while
// its starter runs on, and its exit status stays readable through the handles that remain.
// Only children registered here are ever waited for: other code's children keep theirs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/win/Types.h"

namespace win {

class ChildRecord {
 public:
  explicit ChildRecord(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // The exit code once the child has been reaped: its exit status, the code TerminateProcess
  // gave when a signal ended it after that call, else 0xC000013A for any other signal.
  std::optional<DWORD> ExitCode() const;
  // Remembers the code of a TerminateProcess call; false when the child has already ended.
  bool SetTerminateCode(DWORD code);

 private:
  friend void MarkChildReaped(ChildRecord* record, std::optional<int> status);
  pid_t pid_;
  mutable std::mutex lock_;
  bool reaped_ = false;
  std::optional<int> status_;  // none when someone else reaped it
  std::optional<DWORD> terminate_code_;
};

// Registers a child that was just started; `pidfd` refers to it and stays the caller's.
std::shared_ptr<ChildRecord> WatchChild(pid_t pid, int pidfd);
// The record of a child of ours that has not been reaped yet, or null. While it is unreaped
// its pid cannot have been reused, so a pidfd opened before this call refers to that child.
std::shared_ptr<ChildRecord> FindChild(pid_t pid);
// Reaps the child when it has ended, without blocking. True when it is reaped.
bool ReapIfEnded(const std::shared_ptr<ChildRecord>& child);

}  // namespace win
