// Per-page stage timing and the page's progress stages.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "imaging/base/Retcode.h"

namespace engine {
class JobProgress;
class RZSession;
}  // namespace engine

namespace TSL::LM {

// One timed stage of a page.
struct Duration {
  double seconds = 0;
  const char16_t* name = nullptr;
};

class ProgressManager {
 public:
  struct Item {
    int32_t weight = 0;
    int32_t range = 0;
    int32_t id = 0;  // bit 15: takes the weight of skipped stages
    const char16_t* caption = nullptr;
    bool done = false;
  };

  void SetSink(engine::JobProgress* sink) { sink_ = sink; }
  void Reset(int32_t total);
  void AddStage(int32_t id, int32_t weight, int32_t range, const char16_t* caption);
  void SetCurrent(int32_t id) { current_ = id; }
  int32_t current() const { return current_; }
  glib::ERetcode Enter();
  void Report(int32_t position, int32_t total);

 private:
  engine::JobProgress* sink_ = nullptr;
  int32_t current_ = -1;
  int32_t range_ = -1;
  int32_t left_over_ = 0;
  std::vector<Item> items_;
};

}  // namespace TSL::LM

namespace engine {

// Measures one stage; Stop appends its Duration to the session's timing list.
class StageTimer {
 public:
  StageTimer(RZSession* session, const char16_t* name);
  ~StageTimer() { Stop(); }
  void Stop();

 private:
  RZSession* session_;
  std::chrono::steady_clock::time_point start_;
  const char16_t* name_;
  bool stopped_ = false;
};

}  // namespace engine
