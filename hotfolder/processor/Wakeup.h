// The wake-up events that cut the processor's waits short when it stops, and the thread that
// ends a print application taking longer than the maximum print time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Thread.h"

namespace sg {

using vcl::String;

class TSGWakeupEvents {
 public:
  // 0 interruptible sleeps, 1 not waited on, 2 the end of the event sink, 3 the watch.
  static constexpr int kCount = 4;

  void SetAll();
  void ResetAll();
  // The event, or null for an index out of range.
  vcl::TEvent* Event(int index);
  void AddThread(vcl::TThread* thread);
  // Waits on event 0: ends at once when the processor stops.
  void InterruptibleSleep(uint32_t ms);

 private:
  vcl::TEvent events_[kCount];
  std::mutex mutex_;
  std::vector<vcl::TThread*> threads_;
};

// Arm before a print, Finish after it. When the print outlives MaxPrintTime × 1000 + 2000 ms,
// or the processor stops meanwhile, the thread calls `on_timeout` (which sets the processor's
// flag and ends the print application) and leaves its failure text for Finish. The hand-over
// runs under a lock with a condition variable, so no text is lost between the two threads.
class TSG_Watch4TimeOutThread : public vcl::TThread {
 public:
  TSG_Watch4TimeOutThread(vcl::TEvent* stop_event,
                          std::function<bool()> terminating,
                          std::function<void()> on_timeout);
  ~TSG_Watch4TimeOutThread() override;

  void Arm(std::u16string_view path, int32_t max_print_seconds);
  // Ends the watch of the current print; the failure text when the watch fired, else empty.
  String Finish();
  // Stops the thread for good.
  void Shutdown();

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  enum class State { kIdle, kArmed, kFinished, kReported };

  vcl::TEvent* stop_event_;
  std::function<bool()> terminating_;
  std::function<void()> on_timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kIdle;
  String path_;
  int32_t max_print_seconds_ = 120;
  String failure_;
};

}  // namespace sg
