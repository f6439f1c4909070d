// The progress counter of a content run: made for one page, released with its end call.
#pragma once

#include <cstdint>

#include "imaging/base/Progress.h"

namespace pdf {

class ProgressHolder {
 public:
  ProgressHolder() = default;
  ~ProgressHolder() { Free(); }
  ProgressHolder(const ProgressHolder&) = delete;
  ProgressHolder& operator=(const ProgressHolder&) = delete;

  // Replaces a held counter by a new one (nothing without a callback); the new one makes its
  // start call.
  void Create(glib::ProgressCallback callback,
              void* user,
              int32_t total,
              uint32_t step,
              const char* text);
  // Destroys the counter, which sends its end call.
  void Free();
  // False when the callback asked to stop.
  bool Step(uint32_t position) { return counter_ == nullptr || counter_->Step(position); }

 private:
  glib::ProgressCounter* counter_ = nullptr;
};

}  // namespace pdf
