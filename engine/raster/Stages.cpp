/*
 * Feeds a page's stage progress to the sink and records how long stages take. Stages are listed
 * after Reset in the order they run; SetCurrent names one, Enter opens its stripe range and Report
 * scales positions into it. StageTimer works apart from this and adds its elapsed seconds to the
 * session once, at Stop or on destruction.
 */
#include "engine/raster/Stages.h"

#include "engine/progress/Sinks.h"
#include "engine/raster/RZSession.h"

namespace TSL::LM {

void ProgressManager::Reset(int32_t total) {
  items_.clear();
  if (sink_ != nullptr) {
    sink_->Begin(total);
  }
  left_over_ = 0;
  current_ = -1;
  range_ = -1;
}

void ProgressManager::AddStage(int32_t id, int32_t weight, int32_t range, const char16_t* caption) {
  items_.push_back({weight, range, id, caption, false});
}

glib::ERetcode ProgressManager::Enter() {
  range_ = -1;
  if (current_ == -1) {
    return glib::kRCOK;
  }
  int32_t done = 0;
  for (Item& item : items_) {
    if (item.id == current_) {
      if (item.done) {
        return glib::kRCOK;
      }
      item.done = true;
      range_ = item.range;
      if (item.id & 0x8000) {
        item.weight += left_over_;
        left_over_ = 0;
      }
      if (sink_ != nullptr) {
        sink_->SetPage(done, 0);
        if (item.caption != nullptr) {
          sink_->SetText(0, 0, item.caption);
        }
        sink_->SetStripeRange(item.weight, item.range);
      }
      return glib::kRCOK;
    }
    if (item.done) {
      done += item.weight;
    } else {
      // A stage passed over on the way to the current one counts as done and gives up its weight:
      // if a stage of weight 10 is skipped, the next entered stage with bit 15 and weight 20 runs
      // with 30.
      item.done = true;
      left_over_ += item.weight;
      item.weight = 0;
    }
  }
  return glib::kIERR;
}

void ProgressManager::Report(int32_t position, int32_t total) {
  if (range_ != -1 && sink_ != nullptr && total > 0) {
    sink_->SetStripe(static_cast<int32_t>(int64_t{position} * range_ / total), 0);
  }
}

}  // namespace TSL::LM

namespace engine {

StageTimer::StageTimer(RZSession* session, const char16_t* name)
    : session_(session), start_(std::chrono::steady_clock::now()), name_(name) {}

void StageTimer::Stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  auto elapsed = std::chrono::steady_clock::now() - start_;
  session_->AddTiming(name_, std::chrono::duration<double>(elapsed).count());
}

}  // namespace engine
