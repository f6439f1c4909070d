#include "engine/remote/RemoteSinks.h"

#include <algorithm>

#include "engine/remote/SessionHost.h"
#include "engine/settings/Settings.h"
#include "platform/kernel/Clock.h"
#include "platform/win/WideText.h"

namespace engine {

namespace {

// Each remote call is a network round trip: percents and cancel queries are spaced by this.
constexpr DWORD kRemoteIntervalMs = 100;
// The caption of a remote message box, "<caption> on <server>", is cut to this many characters.
constexpr size_t kMaxCaptionChars = 259;

tslrpc::SessionCall Call(uint32_t op) {
  tslrpc::SessionCall call;
  call.op = op;
  return call;
}

void FillText(std::u16string* field, bool* present, const char16_t* text) {
  *present = text != nullptr;
  if (text)
    *field = text;
}

std::u16string_view WithoutBackslashes(const char16_t* name) {
  std::u16string_view view(name);
  while (!view.empty() && view.front() == u'\\')
    view.remove_prefix(1);
  return view;
}

double Clamp(double position, int32_t total) {
  return std::clamp(position, 0.0, static_cast<double>(total));
}

}  // namespace

bool IsRemoteComputer(const char16_t* computer) {
  if (!computer || !computer[0])
    return false;
  return !win::EqualsIgnoreCase(WithoutBackslashes(computer),
                                WithoutBackslashes(GetSessionIdentity().computer));
}

RemoteJobProgress::RemoteJobProgress(RemoteSessionProxy* session) : session_(session) {
  PostToSession(session_, Call(tslrpc::kSessionCreateProgress));
}

RemoteJobProgress::~RemoteJobProgress() {
  // A result of 0 means the client did not end the session itself.
  if (session_ && PostToSession(session_, Call(tslrpc::kSessionReleaseProgress)) == 0)
    EndSession(session_);
  ReleaseSession(session_);
}

void RemoteJobProgress::Show(DWORD flag) {
  tslrpc::SessionCall call = Call(tslrpc::kSessionProgressShow);
  call.a = static_cast<int32_t>(flag);
  PostToSession(session_, call);
}

bool RemoteJobProgress::IsCancelled() {
  if (!session_)
    return last_cancel_;
  const DWORD now = GetTickCount();
  if (now - last_tick_ > kRemoteIntervalMs) {
    last_tick_ = now;
    last_cancel_ = PostToSession(session_, Call(tslrpc::kSessionIsCancelled)) != 0;
  }
  return last_cancel_;
}

void RemoteJobProgress::SetText(DWORD, DWORD page, const char16_t* text) {
  tslrpc::SessionCall call = Call(tslrpc::kSessionProgressText);
  call.a = static_cast<int32_t>(page);
  FillText(&call.text, &call.has_text, text);
  PostToSession(session_, call);
}

void RemoteJobProgress::Begin(int32_t total) {
  if (total > 0)
    page_total_ = total;
  page_position_ = 0;
  stripe_position_ = 0;
  stripe_scale_ = stripe_total_ = 1;
}

void RemoteJobProgress::SetPage(int32_t position, int32_t of) {
  page_position_ =
      Clamp(of > 0 ? static_cast<double>(position) * page_total_ / of : position, page_total_);
  stripe_position_ = 0;
  stripe_scale_ = stripe_total_ = 1;
  Send();
}

void RemoteJobProgress::AdvancePages(int32_t count) {
  page_position_ = Clamp(page_position_ + count, page_total_);
  stripe_position_ = 0;
  stripe_scale_ = stripe_total_ = 1;
  Send();
}

void RemoteJobProgress::SetStripeRange(int32_t scale, int32_t total) {
  if (scale > 0)
    stripe_scale_ = scale;
  if (total > 0)
    stripe_total_ = total;
  stripe_position_ = 0;
  Send();
}

void RemoteJobProgress::SetStripe(int32_t position, int32_t of) {
  stripe_position_ =
      Clamp(of > 0 ? static_cast<double>(position) * stripe_total_ / of : position, stripe_total_);
  Send();
}

void RemoteJobProgress::AdvanceStripes(int32_t count) {
  stripe_position_ = Clamp(stripe_position_ + count, stripe_total_);
  Send();
}

void RemoteJobProgress::SetState(const char16_t* printer, StateID state) {
  tslrpc::SessionCall call = Call(tslrpc::kSessionProgressState);
  FillText(&call.printer, &call.has_printer, printer);
  call.a = static_cast<int32_t>(state);
  PostToSession(session_, call);
}

int RemoteJobProgress::MessageBox(const char16_t* caption, const char16_t* text, UINT flags) {
  if (!session_)
    return 0;
  tslrpc::SessionCall call = Call(tslrpc::kSessionMessageBox);
  call.caption = std::u16string(caption ? caption : u"") + u" on " + GetSessionIdentity().computer;
  if (call.caption.size() > kMaxCaptionChars)
    call.caption.resize(kMaxCaptionChars);
  call.has_caption = true;
  FillText(&call.text, &call.has_text, text);
  call.a = static_cast<int32_t>(flags);
  return static_cast<int>(PostToSession(session_, call));
}

void RemoteJobProgress::Send() {
  const double fraction = stripe_position_ * stripe_scale_ / stripe_total_;
  const int percent = static_cast<int>((page_position_ + fraction) * 100 / page_total_);
  if (percent == last_percent_)
    return;
  const DWORD now = GetTickCount();
  if (now - last_tick_ <= kRemoteIntervalMs)
    return;
  last_tick_ = now;
  last_percent_ = percent;
  tslrpc::SessionCall call = Call(tslrpc::kSessionProgressPage);
  call.a = percent;
  call.b = 100;
  PostToSession(session_, call);
}

RemoteJobNotifier::~RemoteJobNotifier() {
  ReleaseSession(session_);
}

void RemoteJobNotifier::NotifyError(const char16_t* printer, DWORD code, const char16_t* text) {
  tslrpc::SessionCall call = Call(tslrpc::kSessionNotifyError);
  FillText(&call.printer, &call.has_printer, printer);
  call.a = static_cast<int32_t>(code);
  FillText(&call.text, &call.has_text, text);
  PostToSession(session_, call);
}

void RemoteJobNotifier::NotifyJob(const char16_t* printer, const PrinterJobRecord& job) {
  tslrpc::SessionCall call = Call(tslrpc::kSessionNotifyJob);
  FillText(&call.printer, &call.has_printer, printer);
  call.has_job = true;
  call.job.job_id = static_cast<int32_t>(job.job_id);
  call.job.job_name = job.job_name ? job.job_name : u"";
  call.job.output_name = job.output_file ? job.output_file : u"";
  PostToSession(session_, call);
}

}  // namespace engine
