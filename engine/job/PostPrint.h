// Post-print actions: what a job does with its output once it is written. Actions are collected
// page by page and run in order on the post-print thread when the job ends.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace engine {

class JobProgress;

class PostPrintTask {
 public:
  // mode 1 opens the folder of each queued file, 2 each file, 3 runs `program` with each
  // queued argument vector.
  PostPrintTask(DWORD mode, std::u16string program, JobProgress* progress);
  ~PostPrintTask();

  void Add(std::vector<std::u16string> arguments);
  // Runs the queued actions in order, 200 ms apart; stops after the first failure (text 87).
  void Run();
  size_t size() const { return queue_.size(); }
  // The task owns the sink once the job has ended.
  void AdoptProgress() { owns_progress_ = true; }

 private:
  bool RunOne(const std::vector<std::u16string>& arguments);

  DWORD mode_;
  std::u16string program_;
  std::u16string directory_;
  std::deque<std::vector<std::u16string>> queue_;
  JobProgress* progress_;
  bool owns_progress_ = false;
};

// Starts the post-print thread; it runs the task, hides and destroys its progress sink and
// frees it, holding an engine use count meanwhile.
void StartPostPrintThread(PostPrintTask* task);
// Tests: waits until every started post-print thread has ended.
void WaitForPostPrintThreads();

// Quotes one argument so that the command-line splitting rules give it back unchanged.
std::u16string QuoteArgument(const std::u16string& argument);

}  // namespace engine
