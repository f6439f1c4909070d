#include "hotfolder/processor/Wakeup.h"

#include <chrono>

namespace sg {

void TSGWakeupEvents::SetAll() {
  for (auto& e : events_)
    e.SetEvent();
}

void TSGWakeupEvents::ResetAll() {
  for (auto& e : events_)
    e.ResetEvent();
}

vcl::TEvent* TSGWakeupEvents::Event(int index) {
  return index >= 0 && index < kCount ? &events_[index] : nullptr;
}

void TSGWakeupEvents::AddThread(vcl::TThread* thread) {
  std::lock_guard lock(mutex_);
  threads_.push_back(thread);
}

void TSGWakeupEvents::InterruptibleSleep(uint32_t ms) {
  events_[0].WaitFor(ms);
}

TSG_Watch4TimeOutThread::TSG_Watch4TimeOutThread(vcl::TEvent* stop_event,
                                                 std::function<bool()> terminating,
                                                 std::function<void()> on_timeout)
    : stop_event_(stop_event),
      terminating_(std::move(terminating)),
      on_timeout_(std::move(on_timeout)) {}

TSG_Watch4TimeOutThread::~TSG_Watch4TimeOutThread() {
  Shutdown();
}

void TSG_Watch4TimeOutThread::Shutdown() {
  Terminate();
  WaitFor();
}

void TSG_Watch4TimeOutThread::TerminatedSet() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void TSG_Watch4TimeOutThread::Arm(std::u16string_view path, int32_t max_print_seconds) {
  Start();
  std::lock_guard lock(mutex_);
  path_ = String(path);
  max_print_seconds_ = max_print_seconds;
  failure_.clear();
  state_ = State::kArmed;
  changed_.notify_all();
}

String TSG_Watch4TimeOutThread::Finish() {
  std::unique_lock lock(mutex_);
  if (state_ == State::kArmed) {
    state_ = State::kFinished;
    changed_.notify_all();
  }
  // Wait until the thread has taken the finish or reported; it answers within one slice.
  changed_.wait(lock, [this] { return state_ != State::kFinished || Terminated(); });
  String text = state_ == State::kReported ? failure_ : String();
  state_ = State::kIdle;
  failure_.clear();
  return text;
}

void TSG_Watch4TimeOutThread::Execute() {
  using namespace std::chrono;
  // The stop event is polled in short slices: a set event ends the wait within 20 ms.
  constexpr auto kSlice = milliseconds(20);
  std::unique_lock lock(mutex_);
  while (!Terminated()) {
    changed_.wait(lock, [this] {
      return state_ == State::kArmed || state_ == State::kFinished || Terminated();
    });
    if (Terminated())
      break;
    if (state_ == State::kFinished) {
      // The print ended before this thread took up the watch.
      state_ = State::kIdle;
      changed_.notify_all();
      continue;
    }
    auto deadline = steady_clock::now() + milliseconds(int64_t{max_print_seconds_} * 1000 + 2000);
    bool stopped = false, timed_out = false;
    while (state_ == State::kArmed) {
      if ((stop_event_ && stop_event_->IsSet()) || Terminated()) {
        stopped = true;
        break;
      }
      lock.unlock();
      bool terminating = terminating_ && terminating_();
      lock.lock();
      if (terminating) {
        stopped = true;
        break;
      }
      if (state_ != State::kArmed)
        break;
      if (steady_clock::now() >= deadline) {
        timed_out = true;
        break;
      }
      changed_.wait_for(lock, kSlice);
    }
    if (stopped || timed_out) {
      String text = stopped ? u"Not Converted: Terminated by request - "
                            : u"Not Converted: Max print time interval exceeded - ";
      lock.unlock();
      if (on_timeout_)
        on_timeout_();
      lock.lock();
      failure_ = text;
      state_ = State::kReported;
    } else {
      state_ = State::kIdle;
    }
    changed_.notify_all();
  }
}

}  // namespace sg
