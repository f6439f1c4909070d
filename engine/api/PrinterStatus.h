// The per-printer status that jobs update and automation clients follow: state, progress,
// last error, current job and the stop request. One record per printer name (exact
// characters) lives as long as the process; subscribers are told of every change while the
// record's lock is held, and take snapshots of it for their events.
#pragma once

#include <atomic>
#include <memory>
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

class PrinterStatus {
 public:
  // Told of changes on the thread that made them, with the record's lock held: a consumer must
  // not block, and may only read the record (CreateSnapshot) from inside.
  class EventConsumer {
   public:
    virtual ~EventConsumer() = default;
    virtual HRESULT OnStateChange(PrinterStatus* status);
    virtual HRESULT OnError(PrinterStatus* status);
    virtual HRESULT OnPrintProgressStep(PrinterStatus* status);
  };
  using Operation = HRESULT (EventConsumer::*)(PrinterStatus*);

  // The process-wide record of the printer, made on first use and kept.
  static PrinterStatus& Get(const std::u16string& printer);
  // A copy of the source's values, with no subscribers (called inside NotifyAll, where the
  // source's lock is held by this thread).
  static std::shared_ptr<PrinterStatus> CreateSnapshot(const PrinterStatus& source);

  PrinterStatus() = default;
  PrinterStatus(const PrinterStatus&) = delete;
  PrinterStatus& operator=(const PrinterStatus&) = delete;

  // Changes fire only when the value changes; an error fires every time. Going back to
  // ST_READY also sets the progress to 0 and clears the stop request.
  void SetState(StateID state);
  void SetProgress(int percent);
  void SetError(DWORD code, const char16_t* text);
  // A job id of 0 and null texts keep what is stored; fires nothing.
  void SetJob(const PrinterJobRecord& job);
  // The subscription slot: the first free one, or a new one at the end; -1 for a snapshot.
  int Subscribe(EventConsumer* consumer);
  // Frees a slot; values outside the array are ignored. Slots are never compacted.
  void Unsubscribe(int slot);
  void NotifyAll(Operation operation);

  StateID state() const { return state_; }
  int progress() const { return progress_; }
  DWORD error_code() const;
  std::u16string error_text() const;
  DWORD job_id() const;
  std::u16string job_name() const;
  std::u16string output_file() const;
  bool stop_requested() const { return stop_ != 0; }
  void RequestStop(bool stop) { stop_ = stop ? 1 : 0; }
  bool is_snapshot() const { return snapshot_; }

  // For the error and job objects: copies taken under the record's lock.
  void ReadError(DWORD* code, std::u16string* text) const;
  void ReadJob(DWORD* id, std::u16string* name) const;

 private:
  // Recursive: a consumer reads the record from inside NotifyAll on the same thread.
  mutable std::recursive_mutex mutex_;
  std::atomic<StateID> state_{ST_READY};
  std::atomic<int> progress_{0};
  std::atomic<int> stop_{0};
  DWORD error_code_ = 0;
  std::u16string error_text_;
  DWORD job_id_ = 0;
  std::u16string job_name_, output_file_;
  bool snapshot_ = false;
  std::vector<EventConsumer*> subscribers_;
};

}  // namespace engine
