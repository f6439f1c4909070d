#include "engine/progress/Sinks.h"

#include <atomic>
#include <chrono>

#include "engine/job/JobResult.h"
#include "engine/remote/RemoteSinks.h"
#include "engine/remote/SessionHost.h"
#include "engine/server/EngineServer.h"
#include "engine/ui/ProgressDialog.h"
#include "platform/user/User.h"

namespace engine {
namespace {

std::mutex factory_mutex;
std::atomic<int> open_windows{0};
constexpr int kWindowRange = 1000;
SinkFactory* factory_override = nullptr;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

double ProgressCounter::Value() const {
  double position = position_ + (child_ != nullptr ? child_->Value() : 0.0);
  return position * scale_ / (total_ > 0 ? total_ : 1);
}

bool IntervalTimer::Elapsed() {
  int64_t now = NowMs();
  if (now - last_ < period_ms_) {
    return false;
  }
  last_ = now;
  return true;
}

LocalJobProgress::~LocalJobProgress() {
  if (window_ != nullptr) {
    IProgress* window = window_;
    MainThreadCall().Invoke(
        [window] {
          window->Destroy();
          DestroyProgressDialog(window);
        },
        true);
    --open_windows;
  }
}

void LocalJobProgress::Show(DWORD flag) {
  std::lock_guard lock(mutex_);
  shown_ = flag != 0;
  if (shown_ && window_ == nullptr) {
    IProgress* window = nullptr;
    CreateProgressDialog(&window);
    const int position = open_windows++;
    MainThreadCall().Invoke(
        [window, position] {
          window->Create(position);
          window->SetRange(kWindowRange);
        },
        true);
    window_ = window;
  }
  if (window_ != nullptr) {
    IProgress* window = window_;
    const bool show = shown_;
    MainThreadCall().Invoke([window, show] { window->Show(show); }, false);
  }
}

bool LocalJobProgress::IsCancelled() {
  std::u16string printer;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      return true;
    }
    printer = printer_;
  }
  if (window_ != nullptr) {
    if (window_->IsCancelled()) {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      return true;
    }
  }
  if (printer.empty() || !PrinterStatus::Get(printer).stop_requested()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  return true;
}

void LocalJobProgress::SetText(DWORD, DWORD page, const char16_t* text) {
  std::lock_guard lock(mutex_);
  if (page != 0) {
    page_ = page;
  }
  if (text != nullptr) {
    text_ = text;
  }
  if (window_ != nullptr) {
    IProgress* window = window_;
    std::u16string shown = text_;
    const bool has_text = text != nullptr;
    MainThreadCall().Invoke(
        [window, page, shown, has_text] {
          window->SetText(page, has_text ? shown.c_str() : nullptr);
        },
        false);
  }
}

std::u16string LocalJobProgress::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void LocalJobProgress::Begin(int32_t total) {
  std::lock_guard lock(mutex_);
  if (total != 0) {
    pages_.Set(1, total);
  }
  Refresh(true);
}

void LocalJobProgress::SetPage(int32_t position, int32_t of) {
  std::lock_guard lock(mutex_);
  pages_.SetPosition(of > 0 ? static_cast<double>(position) * pages_.total() / of : position);
  stripes_.SetPosition(0);
  Refresh(true);
}

void LocalJobProgress::AdvancePages(int32_t count) {
  std::lock_guard lock(mutex_);
  pages_.Advance(count);
  Refresh(false);
}

void LocalJobProgress::SetStripeRange(int32_t scale, int32_t total) {
  std::lock_guard lock(mutex_);
  stripes_.Set(scale, total);
  Refresh(true);
}

void LocalJobProgress::SetStripe(int32_t position, int32_t of) {
  std::lock_guard lock(mutex_);
  stripes_.SetPosition(of > 0 ? static_cast<double>(position) * stripes_.total() / of : position);
  Refresh(false);
}

void LocalJobProgress::AdvanceStripes(int32_t count) {
  std::lock_guard lock(mutex_);
  stripes_.Advance(count);
  Refresh(false);
}

void LocalJobProgress::Refresh(bool force) {
  if (!force && !timer_.Elapsed()) {
    return;
  }
  double value = pages_.Value() * 100.0;
  percent_ = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
  if (!printer_.empty()) {
    PrinterStatus::Get(printer_).SetProgress(percent_);
  }
  if (window_ != nullptr) {
    IProgress* window = window_;
    const int position = static_cast<int>(value * kWindowRange / 100.0);
    MainThreadCall().Invoke([window, position] { window->SetPosition(position); }, false);
  }
}

void LocalJobProgress::SetState(const char16_t* printer, StateID state) {
  std::u16string name;
  {
    // The record of the first call stays this job's: later callers (post-print) name no
    // printer, and their states belong to the job's printer all the same.
    std::lock_guard lock(mutex_);
    if (!state_named_) {
      printer_ = printer != nullptr ? printer : u"";
      state_named_ = true;
    }
    name = printer_;
  }
  PrinterStatus& status = PrinterStatus::Get(name);
  status.SetState(state);
  if (state == ST_READY) {
    status.SetProgress(0);
    status.RequestStop(false);
  }
}

int LocalJobProgress::MessageBox(const char16_t* caption, const char16_t* text, UINT flags) {
  return MessageBoxW(nullptr, text, caption, flags);
}

void LocalJobNotifier::NotifyError(const char16_t* printer, DWORD code, const char16_t* text) {
  PrinterStatus::Get(printer != nullptr ? printer : u"").SetError(code, text);
}

void LocalJobNotifier::NotifyJob(const char16_t* printer, const PrinterJobRecord& job) {
  PrinterStatus::Get(printer != nullptr ? printer : u"").SetJob(job);
}

JobProgress* CreateJobProgress(const char16_t* computer) {
  {
    std::lock_guard lock(factory_mutex);
    if (factory_override != nullptr && factory_override->progress) {
      return factory_override->progress(computer);
    }
  }
  // A job printed on another computer reports to that computer's remote session.
  if (IsRemoteComputer(computer))
    return new RemoteJobProgress(AcquireSession(computer));
  return new LocalJobProgress();
}

void DestroyJobProgress(JobProgress* progress) {
  delete progress;
}

JobNotifier* CreateJobNotifier(const char16_t* computer) {
  {
    std::lock_guard lock(factory_mutex);
    if (factory_override != nullptr && factory_override->notifier) {
      return factory_override->notifier(computer);
    }
  }
  if (IsRemoteComputer(computer))
    return new RemoteJobNotifier(AcquireSession(computer));
  return new LocalJobNotifier();
}

void SetSinkFactoryForTesting(const SinkFactory* factory) {
  std::lock_guard lock(factory_mutex);
  delete factory_override;
  factory_override = factory != nullptr ? new SinkFactory(*factory) : nullptr;
}

}  // namespace engine
