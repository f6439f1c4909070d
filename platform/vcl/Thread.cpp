#include "platform/vcl/Thread.h"

namespace vcl {

TThread::~TThread() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable())
    thread_.join();
}

void TThread::Start() {
  std::lock_guard lock(mutex_);
  if (started_)
    return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  Execute();
  finished_.store(true);
}

void TThread::Terminate() {
  terminated_.store(true);
  TerminatedSet();
}

int TThread::WaitFor() {
  Start();
  std::lock_guard lock(mutex_);
  if (thread_.joinable())
    thread_.join();
  return ReturnValue;
}

}  // namespace vcl
