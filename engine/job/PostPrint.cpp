#include "engine/job/PostPrint.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/job/JobResult.h"
#include "engine/messages/Texts.h"
#include "engine/progress/Sinks.h"
#include "engine/server/EngineServer.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Process.h"
#include "platform/shell/ShellExecute.h"
#include "platform/win/Handle.h"

namespace engine {
namespace {

std::mutex threads_mutex;
std::condition_variable threads_done;
int running_threads = 0;

std::u16string FolderOf(const std::u16string& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

std::u16string QuoteArgument(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
    return argument;
  }
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, u'\\');
  out.push_back(u'"');
  return out;
}

PostPrintTask::PostPrintTask(DWORD mode, std::u16string program, JobProgress* progress)
    : mode_(mode), program_(std::move(program)), progress_(progress) {
  directory_ = FolderOf(program_);
}

PostPrintTask::~PostPrintTask() {
  if (owns_progress_ && progress_ != nullptr) {
    progress_->Show(false);
    DestroyJobProgress(progress_);
  }
}

void PostPrintTask::Add(std::vector<std::u16string> arguments) {
  queue_.push_back(std::move(arguments));
}

bool PostPrintTask::RunOne(const std::vector<std::u16string>& arguments) {
  if (mode_ == 3) {
    // The arguments travel as a vector: each is quoted so that the child's splitting gives it
    // back as one argument, and no shell ever sees the text.
    std::u16string command_line = QuoteArgument(program_);
    for (const auto& argument : arguments) {
      command_line += u' ';
      command_line += QuoteArgument(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program_.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory_.empty() ? nullptr : directory_.c_str(), &startup, &info)) {
      return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
  }
  if (arguments.empty()) {
    return true;
  }
  std::u16string target = mode_ == 1 ? FolderOf(arguments[0]) : arguments[0];
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = u"open";
  execute.lpFile = target.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute)) {
    return false;
  }
  return reinterpret_cast<INT_PTR>(execute.hInstApp) > 32;
}

void PostPrintTask::Run() {
  size_t n = queue_.size();
  if (n == 0) {
    return;
  }
  if (progress_ != nullptr) {
    progress_->Begin(1);
    progress_->SetPage(0, 0);
    progress_->SetStripeRange(1, static_cast<int32_t>(n));
    progress_->SetState(u"", ST_POSTPRINT);
  }
  DWORD counter = 1;
  bool failed = false;
  while (!queue_.empty()) {
    std::vector<std::u16string> action = std::move(queue_.front());
    queue_.pop_front();
    if (n > 1 && progress_ != nullptr) {
      progress_->SetText(0, counter++, GetText(22));
    }
    if (failed) {
      continue;
    }
    if (!RunOne(action)) {
      failed = true;
      ShowMessage(GetText(87), nullptr, 0x10 /* MB_ICONERROR */);
      continue;
    }
    if (progress_ != nullptr) {
      progress_->AdvanceStripes(1);
    }
    Sleep(200);
  }
  if (progress_ != nullptr) {
    progress_->SetState(u"", ST_READY);
  }
}

void StartPostPrintThread(PostPrintTask* task) {
  {
    std::lock_guard lock(threads_mutex);
    ++running_threads;
  }
  EngineServer::Instance().AddRef();
  std::thread([task] {
    task->Run();
    delete task;
    EngineServer::Instance().Release();
    std::lock_guard lock(threads_mutex);
    --running_threads;
    threads_done.notify_all();
  }).detach();
}

void WaitForPostPrintThreads() {
  std::unique_lock lock(threads_mutex);
  threads_done.wait(lock, [] { return running_threads == 0; });
}

}  // namespace engine
