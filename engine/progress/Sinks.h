// The two sinks through which a job reports: JobProgress (progress window, cancel, message
// boxes, printer state) and JobNotifier (last error and current job of the printer). The
// factories give the local forms; tests install their own factory to watch a job.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/api/PrinterStatus.h"
#include "platform/win/Types.h"

namespace engine {

// One level of a chain of counters: (position + child's value) x scale / total.
class ProgressCounter {
 public:
  ProgressCounter(int32_t scale, int32_t total, ProgressCounter* child = nullptr)
      : scale_(scale), total_(total), child_(child) {}
  void Set(int32_t scale, int32_t total) {
    scale_ = scale;
    total_ = total > 0 ? total : 1;
    position_ = 0;
  }
  void SetPosition(double position) { position_ = position; }
  void Advance(double count) { position_ += count; }
  double Value() const;
  int32_t total() const { return total_; }

 private:
  int32_t scale_;
  int32_t total_;
  double position_ = 0;
  ProgressCounter* child_;
};

// Passes at most once per period; steady_clock based.
class IntervalTimer {
 public:
  explicit IntervalTimer(int64_t milliseconds) : period_ms_(milliseconds) {}
  bool Elapsed();

 private:
  int64_t period_ms_;
  int64_t last_ = INT64_MIN / 2;
};

class JobProgress {
 public:
  virtual ~JobProgress() = default;
  virtual void Show(DWORD flag) = 0;
  virtual bool IsCancelled() = 0;
  virtual void SetText(DWORD reserved, DWORD page, const char16_t* text) = 0;
  virtual void Begin(int32_t total) = 0;
  virtual void SetPage(int32_t position, int32_t of) = 0;
  virtual void AdvancePages(int32_t count) = 0;
  virtual void SetStripeRange(int32_t scale, int32_t total) = 0;
  virtual void SetStripe(int32_t position, int32_t of) = 0;
  virtual void AdvanceStripes(int32_t count) = 0;
  virtual void SetState(const char16_t* printer, StateID state) = 0;
  virtual int MessageBox(const char16_t* caption, const char16_t* text, UINT flags) = 0;
};

class JobNotifier {
 public:
  virtual ~JobNotifier() = default;
  virtual void NotifyError(const char16_t* printer, DWORD code, const char16_t* text) = 0;
  virtual void NotifyJob(const char16_t* printer, const PrinterJobRecord& job) = 0;
};

class IProgress;

// The local progress sink: the page and stripe counters drive the printer's progress and the
// progress window, its state goes to the printer status, and the window's Cancel button or the
// printer's stop request cancels the job. The window lives on the engine's main thread and is
// made when the sink is first shown.
class LocalJobProgress : public JobProgress {
 public:
  ~LocalJobProgress() override;
  void Show(DWORD flag) override;
  bool IsCancelled() override;
  void SetText(DWORD reserved, DWORD page, const char16_t* text) override;
  void Begin(int32_t total) override;
  void SetPage(int32_t position, int32_t of) override;
  void AdvancePages(int32_t count) override;
  void SetStripeRange(int32_t scale, int32_t total) override;
  void SetStripe(int32_t position, int32_t of) override;
  void AdvanceStripes(int32_t count) override;
  void SetState(const char16_t* printer, StateID state) override;
  int MessageBox(const char16_t* caption, const char16_t* text, UINT flags) override;

  int percent() const { return percent_; }
  std::u16string text() const;

 private:
  void Refresh(bool force);

  mutable std::mutex mutex_;
  ProgressCounter stripes_{1, 1};
  ProgressCounter pages_{1, 1, &stripes_};
  IntervalTimer timer_{10};
  std::u16string printer_;
  bool state_named_ = false;  // printer_ was fixed by the first SetState
  std::u16string text_;
  DWORD page_ = 0;
  int percent_ = 0;
  bool shown_ = false;
  bool cancelled_ = false;
  IProgress* window_ = nullptr;
};

class LocalJobNotifier : public JobNotifier {
 public:
  void NotifyError(const char16_t* printer, DWORD code, const char16_t* text) override;
  void NotifyJob(const char16_t* printer, const PrinterJobRecord& job) override;
};

// The client computer name chooses the form: a job printed on another computer gets the
// remote forms on that computer's current remote session (silent when it has none).
JobProgress* CreateJobProgress(const char16_t* computer);
void DestroyJobProgress(JobProgress* progress);
JobNotifier* CreateJobNotifier(const char16_t* computer);

// Tests: replaces the factories (null restores the local forms).
struct SinkFactory {
  std::function<JobProgress*(const char16_t*)> progress;
  std::function<JobNotifier*(const char16_t*)> notifier;
};
void SetSinkFactoryForTesting(const SinkFactory* factory);

}  // namespace engine
