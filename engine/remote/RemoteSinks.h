// The remote forms of a job's sinks: every operation goes over the remote session of the
// job's client computer to that computer's engine, which shows it with its local sinks.
#pragma once

#include "engine/progress/Sinks.h"

namespace engine {

class RemoteSessionProxy;

// Without a session (none, or a dead one) every operation does nothing: not cancelled, message
// box 0, so the job runs silently to its end.
class RemoteJobProgress : public JobProgress {
 public:
  // Takes over one reference of `session` (may be null).
  explicit RemoteJobProgress(RemoteSessionProxy* session);
  ~RemoteJobProgress() override;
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

 private:
  // Sends the percent when it changed, at most once per 100 ms.
  void Send();

  // The page counter (scale 100) and its child, the stripe counter; positions stay within
  // their totals.
  double page_position_ = 0;
  int32_t page_total_ = 1;
  double stripe_position_ = 0;
  int32_t stripe_scale_ = 1;
  int32_t stripe_total_ = 1;
  RemoteSessionProxy* session_;
  int last_percent_ = 0;
  bool last_cancel_ = false;
  DWORD last_tick_ = 0;
};

class RemoteJobNotifier : public JobNotifier {
 public:
  explicit RemoteJobNotifier(RemoteSessionProxy* session) : session_(session) {}
  ~RemoteJobNotifier() override;
  void NotifyError(const char16_t* printer, DWORD code, const char16_t* text) override;
  void NotifyJob(const char16_t* printer, const PrinterJobRecord& job) override;

 private:
  RemoteSessionProxy* session_;
};

// True when the job's client computer is given and is not this computer (ignoring case and
// leading backslashes): its sinks are remote.
bool IsRemoteComputer(const char16_t* computer);

}  // namespace engine
