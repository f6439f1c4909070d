#include "engine/api/PrinterStatus.h"

#include <map>
#include <memory>

namespace engine {

PrinterStatus& PrinterStatus::Get(const std::u16string& printer) {
  static std::mutex mutex;
  static auto* table = new std::map<std::u16string, std::unique_ptr<PrinterStatus>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*table)[printer];
  if (!slot) {
    slot = std::make_unique<PrinterStatus>();
  }
  return *slot;
}

void PrinterStatus::SetState(StateID state) {
  std::vector<PrinterStatusEvents*> subscribers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state == ST_READY) {
      stop_ = false;
    }
    if (state_ == state) {
      return;
    }
    state_ = state;
    subscribers = subscribers_;
  }
  for (auto* s : subscribers) {
    s->OnStateChange(state);
  }
}

void PrinterStatus::SetProgress(int percent) {
  std::vector<PrinterStatusEvents*> subscribers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_ == percent) {
      return;
    }
    progress_ = percent;
    subscribers = subscribers_;
  }
  for (auto* s : subscribers) {
    s->OnPrintProgressStep(percent);
  }
}

void PrinterStatus::SetError(DWORD code, const char16_t* text) {
  std::vector<PrinterStatusEvents*> subscribers;
  std::u16string copy = text != nullptr ? text : u"";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error_code_ = code;
    error_text_ = copy;
    subscribers = subscribers_;
  }
  for (auto* s : subscribers) {
    s->OnError(code, copy);
  }
}

void PrinterStatus::SetJob(const PrinterJobRecord& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (job.job_id != 0) {
    job_id_ = job.job_id;
  }
  if (job.job_name != nullptr) {
    job_name_ = job.job_name;
  }
  if (job.output_file != nullptr) {
    output_file_ = job.output_file;
  }
}

void PrinterStatus::Subscribe(PrinterStatusEvents* events) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.push_back(events);
}
void PrinterStatus::Unsubscribe(PrinterStatusEvents* events) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(subscribers_, events);
}

StateID PrinterStatus::state() const {
  std::lock_guard<std::mutex> l(mutex_);
  return state_;
}
int PrinterStatus::progress() const {
  std::lock_guard<std::mutex> l(mutex_);
  return progress_;
}
DWORD PrinterStatus::error_code() const {
  std::lock_guard<std::mutex> l(mutex_);
  return error_code_;
}
std::u16string PrinterStatus::error_text() const {
  std::lock_guard<std::mutex> l(mutex_);
  return error_text_;
}
DWORD PrinterStatus::job_id() const {
  std::lock_guard<std::mutex> l(mutex_);
  return job_id_;
}
std::u16string PrinterStatus::job_name() const {
  std::lock_guard<std::mutex> l(mutex_);
  return job_name_;
}
std::u16string PrinterStatus::output_file() const {
  std::lock_guard<std::mutex> l(mutex_);
  return output_file_;
}
bool PrinterStatus::stop_requested() const {
  std::lock_guard<std::mutex> l(mutex_);
  return stop_;
}
void PrinterStatus::RequestStop(bool stop) {
  std::lock_guard<std::mutex> l(mutex_);
  stop_ = stop;
}

}  // namespace engine
