#include "engine/api/PrinterStatus.h"

#include <map>

namespace engine {

HRESULT PrinterStatus::EventConsumer::OnStateChange(PrinterStatus*) {
  return 0;
}
HRESULT PrinterStatus::EventConsumer::OnError(PrinterStatus*) {
  return 0;
}
HRESULT PrinterStatus::EventConsumer::OnPrintProgressStep(PrinterStatus*) {
  return 0;
}

PrinterStatus& PrinterStatus::Get(const std::u16string& printer) {
  // Lock order: the registry's lock, then a record's; never the other way round.
  static std::mutex mutex;
  static auto* table = new std::map<std::u16string, std::unique_ptr<PrinterStatus>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = (*table)[printer];
  if (!slot)
    slot = std::make_unique<PrinterStatus>();
  return *slot;
}

std::shared_ptr<PrinterStatus> PrinterStatus::CreateSnapshot(const PrinterStatus& source) {
  auto copy = std::make_shared<PrinterStatus>();
  std::lock_guard<std::recursive_mutex> lock(source.mutex_);
  copy->stop_ = source.stop_.load();
  copy->job_id_ = source.job_id_;
  copy->job_name_ = source.job_name_;
  copy->error_code_ = source.error_code_;
  copy->error_text_ = source.error_text_;
  copy->progress_ = source.progress_.load();
  copy->state_ = source.state_.load();
  copy->output_file_ = source.output_file_;
  copy->snapshot_ = true;
  return copy;
}

void PrinterStatus::SetState(StateID state) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state_.exchange(state) != state)
      NotifyAll(&EventConsumer::OnStateChange);
  }
  // Back to ready, the progress returns to 0 after the state: a finished job's last event is
  // a progress event seen in ST_READY, which clients take as the job's end.
  if (state == ST_READY) {
    stop_ = 0;
    SetProgress(0);
  }
}

void PrinterStatus::SetProgress(int percent) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (progress_.exchange(percent) == percent)
    return;
  NotifyAll(&EventConsumer::OnPrintProgressStep);
}

void PrinterStatus::SetError(DWORD code, const char16_t* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  error_code_ = code;
  error_text_ = text != nullptr ? text : u"";
  NotifyAll(&EventConsumer::OnError);
}

void PrinterStatus::SetJob(const PrinterJobRecord& job) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (job.job_id != 0)
    job_id_ = job.job_id;
  if (job.job_name != nullptr)
    job_name_ = job.job_name;
  if (job.output_file != nullptr)
    output_file_ = job.output_file;
}

int PrinterStatus::Subscribe(EventConsumer* consumer) {
  if (snapshot_ || consumer == nullptr)
    return -1;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < subscribers_.size(); ++i) {
    if (subscribers_[i] == nullptr) {
      subscribers_[i] = consumer;
      return static_cast<int>(i);
    }
  }
  subscribers_.push_back(consumer);
  return static_cast<int>(subscribers_.size() - 1);
}

void PrinterStatus::Unsubscribe(int slot) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (slot >= 0 && static_cast<size_t>(slot) < subscribers_.size())
    subscribers_[static_cast<size_t>(slot)] = nullptr;
}

void PrinterStatus::NotifyAll(Operation operation) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < subscribers_.size(); ++i) {
    if (subscribers_[i] != nullptr)
      (subscribers_[i]->*operation)(this);
  }
}

DWORD PrinterStatus::error_code() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return error_code_;
}
std::u16string PrinterStatus::error_text() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return error_text_;
}
DWORD PrinterStatus::job_id() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return job_id_;
}
std::u16string PrinterStatus::job_name() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return job_name_;
}
std::u16string PrinterStatus::output_file() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return output_file_;
}

void PrinterStatus::ReadError(DWORD* code, std::u16string* text) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *code = error_code_;
  *text = error_text_;
}

void PrinterStatus::ReadJob(DWORD* id, std::u16string* name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *id = job_id_;
  *name = job_name_;
}

}  // namespace engine
