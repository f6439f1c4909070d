// TThread: a thread object whose Execute runs on its own thread. It is created suspended and
// started with Start once the derived object is whole (a thread started from the base
// constructor could call Execute before it exists); Terminate asks Execute to end, WaitFor
// joins it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vcl {

class TThread {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // The owner must Terminate and WaitFor before the derived object goes away; the base
  // destructor only joins.
  virtual ~TThread();

  // Starts a thread created suspended; later calls do nothing.
  void Start();
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Joins the thread (starting it first if it never ran, so Execute sees Terminated) and
  // returns its ReturnValue.
  int WaitFor();
  bool Finished() const { return finished_.load(); }

 protected:
  virtual void Execute() = 0;
  // Called by Terminate after the flag is set, to wake a thread that waits on something.
  virtual void TerminatedSet() {}
  int ReturnValue = 0;

 private:
  void Run();

  std::thread thread_;
  std::mutex mutex_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  bool started_ = false;
};

}  // namespace vcl
