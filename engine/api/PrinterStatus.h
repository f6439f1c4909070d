// The per-printer status that jobs update and automation clients follow: state, progress,
// last error, current job and the stop request.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace engine {

enum StateID : DWORD {
  ST_READY = 0,
  ST_RENDERING = 1,
  ST_SAVING = 2,
  ST_POSTPRINT = 3,
  ST_PAUSED = 4
};

struct PrinterJobRecord {
  DWORD job_id = 0;
  const char16_t* job_name = nullptr;
  const char16_t* output_file = nullptr;
};

class PrinterStatusEvents {
 public:
  virtual ~PrinterStatusEvents() = default;
  virtual void OnStateChange(StateID) {}
  virtual void OnPrintProgressStep(int) {}
  virtual void OnError(DWORD, const std::u16string&) {}
};

class PrinterStatus {
 public:
  // The process-wide record of the printer, made on first use and kept.
  static PrinterStatus& Get(const std::u16string& printer);

  void SetState(StateID state);
  void SetProgress(int percent);
  void SetError(DWORD code, const char16_t* text);
  void SetJob(const PrinterJobRecord& job);
  void Subscribe(PrinterStatusEvents* events);
  void Unsubscribe(PrinterStatusEvents* events);

  StateID state() const;
  int progress() const;
  DWORD error_code() const;
  std::u16string error_text() const;
  DWORD job_id() const;
  std::u16string job_name() const;
  std::u16string output_file() const;
  bool stop_requested() const;
  void RequestStop(bool stop);

 private:
  mutable std::mutex mutex_;
  StateID state_ = ST_READY;
  int progress_ = 0;
  DWORD error_code_ = 0;
  std::u16string error_text_;
  DWORD job_id_ = 0;
  std::u16string job_name_, output_file_;
  bool stop_ = false;
  std::vector<PrinterStatusEvents*> subscribers_;
};

}  // namespace engine
