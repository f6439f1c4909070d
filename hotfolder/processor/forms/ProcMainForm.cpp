/*
 * Runs the processor's window and main loop: FormCreate checks the environment and starts the
 * status server, then Run drives two timers until the form closes. The main timer does the
 * processor's work and yields an exit code, with -1 meaning carry on; the refresh timer animates
 * the status icon and updates the labels. Stopping goes through `terminate_`, which other threads
 * may set, and the loop polls it between messages. `closed_` marks the form as finished, so Run
 * returns at once if FormCreate has set it.
 */
#include "hotfolder/processor/forms/ProcMainForm.h"

#include <filesystem>

#include "hotfolder/shared/CommonProcs.h"
#include "platform/kernel/Wait.h"
#include "platform/scm/Services.h"
#include "platform/shell/ShellExecute.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace sg {

namespace {

constexpr DWORD kServicePaused = 7;
constexpr DWORD kManagerConnect = 0x0001;
// How long the main loop waits for a message before it looks at the terminate flag, which
// other threads (the stop control, the status server) set.
constexpr DWORD kLoopWaitMs = 100;

// The folder of the running program, with a trailing slash.
String ProgramFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the link the folder is empty, and btControlPanelClick then passes the bare program
  // name.
  if (ec)
    return u"";
  return win::Utf8ToUtf16(self.parent_path().string() + "/");
}

}  // namespace

// Any state but stopped and paused counts as running, including a service that is still starting
// or stopping. If the manager or the service cannot be opened, the answer is false.
bool IsServiceRunning() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, kManagerConnect);
  if (manager == nullptr)
    return false;
  bool running = false;
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
  if (service != nullptr) {
    SERVICE_STATUS status{};
    running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
              status.dwCurrentState != kServicePaused;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return running;
}

TSG_ProcMainForm::TSG_ProcMainForm(TProcessor& processor, Options options)
    : processor_(processor), options_(std::move(options)) {}

TSG_ProcMainForm::~TSG_ProcMainForm() {
  // The handler captures `this`, so it must be gone before the form is. The status server's
  // callbacks do too, which is why it is stopped here even if Run was never called.
  vcl::Application().OnException = nullptr;
  if (udp_)
    udp_->Deactivate();
}

int TSG_ProcMainForm::FormCreate() {
  caption_ = options_.service_mode ? u"Sluicegate Processor (Service mode)"
                                   : u"Sluicegate Processor (Window mode)";
  terminate_ = false;
  BuildWindow();
  auto show = [this](const String& text) {
    if (options_.show_message && !options_.service_mode)
      options_.show_message(text);
  };
  // A service processor owns the folders: a second processor in window mode does not start.
  if (!options_.service_mode && options_.service_running && options_.service_running()) {
    show(u"\"Sluicegate Service\" is running!\n\rApplication to be terminated.");
    // `closed_` is not set on this path, so the caller learns only from the returned code that it
    // must not go on.
    return kExitServiceRunning;
  }
  String missing = processor_.Apps().MissingText();
  // Missing applications are only reported; the start goes on.
  if (!missing.empty())
    show(missing);
  String details;
  bool temp_ok = CheckTempFolders(&details);
  processor_.Log().LogDebug(0, u"Invalid Environment \"TEMP\" folder:" + details);
  if (!temp_ok) {
    processor_.Log().LogError(u"Invalid Environment \"TEMP\" folder:" + details);
    show(u"Invalid Environment \"TEMP\" folder:" + details + u"\n\rApplication to be terminated.");
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    // The code returned here is the same as after a good start, so `closed_` is what keeps Run
    // from entering its loop.
    closed_ = true;
    return kExitOk;
  }
  TSGStatusServer::Options udp;
  udp.base = options_.udp_base;
  udp.service_mode = options_.service_mode;
  udp.snapshot = [this] { return processor_.Snapshot(); };
  // This callback sets the flag alone and wakes nobody; IsTerminating does the waking when it is
  // next asked.
  udp.terminate = [this] { terminate_ = true; };
  udp.error = [this](const String& text) {
    // Errors that arrive once the processor is stopping are dropped.
    if (!terminate_)
      processor_.Log().LogError(text);
  };
  udp_ = std::make_unique<TSGStatusServer>(udp);
  udp_->Activate();
  // Errors that escape the window's handlers are logged and shown; the processor goes on.
  vcl::Application().OnException = [this](vcl::TObject*, const vcl::Exception& error) {
    const String text = u"Error:  Message - " + error.Message();
    processor_.Log().LogError(text);
    if (options_.show_message && !options_.service_mode)
      options_.show_message(text);
  };
  return kExitOk;
}

// More than a getter: each call that finds the flag set also signals the wakeup events, so waiting
// work is released even when the flag was set without Terminate.
bool TSG_ProcMainForm::IsTerminating() {
  if (terminate_)
    processor_.Wakeup().SetAll();
  return terminate_;
}

void TSG_ProcMainForm::Terminate() {
  terminate_ = true;
  processor_.Wakeup().SetAll();
}

int TSG_ProcMainForm::TimerMainProcTimer() {
  // Once stopping, no further tick is started and the code stored so far is handed back. Run
  // relies on this for its last call.
  if (terminate_)
    return exit_code_;
  switch (processor_.MainTimerTick()) {
    case TProcessor::TickResult::kExit160: {
      String message = u"Error reading General Settings!";
      processor_.Log().LogError(message);
      if (options_.show_message && !options_.service_mode)
        options_.show_message(message);
      return kExitSettings;
    }
    case TProcessor::TickResult::kTerminate:
    case TProcessor::TickResult::kClose:
      return kExitOk;
    default:
      break;
  }
  // Read after each tick, so a changed setting takes effect from the next one; zero or a negative
  // interval becomes 1000 ms.
  main_interval_ms_ = processor_.TimerInterval() > 0 ? processor_.TimerInterval() : 1000;
  return terminate_ ? kExitOk : -1;
}

void TSG_ProcMainForm::TimerRefreshTimer() {
  if (terminate_)
    return;
  ++counter_;
  // Labels follow the picture, not each tick. When idle the picture changes at counts 1 and 8 of
  // nine, so the labels can be up to seven ticks old.
  if (AdvanceStatusIcon())
    RefreshStatusLabels();
}

void TSG_ProcMainForm::ExitBtnClick() {
  vcl::Screen().SetCursor(vcl::crHourGlass);
  Terminate();
  vcl::Application().ProcessMessages();
  if (window_)
    window_->Close();
}

void TSG_ProcMainForm::btControlPanelClick() {
  const String path = ProgramFolder() + u"sgconsole.exe";
  HINSTANCE result = ShellExecuteW(window_ ? window_->Handle() : nullptr, u"open", path.c_str(),
                                   nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; the handle is not a real one and needs no
  // closing.
  if (reinterpret_cast<INT_PTR>(result) <= 32 && options_.show_message)
    options_.show_message(path + u"\n\rNot Found!");
}

bool TSG_ProcMainForm::AdvanceStatusIcon() {
  const int before = picture_;
  if (terminate_) {
    counter_ = 0;
    picture_ = 0;
  } else if (!processor_.CurrentRuleName().empty()) {
    // 3, 4, 4 (or 3, 5, 5 while the queue is full), then again.
    picture_ = counter_ < 2 ? 3 : (processor_.WaitingForQueue() ? 5 : 4);
    if (counter_ >= 3)
      counter_ = 0;
  } else {
    // Seven ticks picture 1, two ticks picture 2.
    picture_ = counter_ < 8 ? 1 : 2;
    if (counter_ >= 9)
      counter_ = 0;
  }
  return picture_ != before;
}

void TSG_ProcMainForm::RefreshStatusLabels() {
  label2_ = vcl::IntToStr(processor_.JobsProcessed());
  label6_ = vcl::IntToStr(processor_.Log().TotalErrors());
  label10_ = vcl::IntToStr(processor_.DocsInQueue());
  String rule = processor_.CurrentRuleName();
  // Waiting is tested first because a rule can be current while the queue is full, and the wait is
  // what should show.
  if (processor_.WaitingForQueue())
    lb_status_ = u"Waiting for queue...";
  else if (!rule.empty())
    lb_status_ = u"Rule: \"" + rule + u"\"";
  else
    lb_status_ = u"Waiting for documents...";
  ShowState();
}

int TSG_ProcMainForm::Run() {
  if (closed_)
    return exit_code_;
  if (!window_)
    BuildWindow();
  auto finish = [this](int code) {
    exit_code_ = code;
    closed_ = true;
  };
  timer_refresh_->OnTimer = [this](vcl::TObject*) { TimerRefreshTimer(); };
  timer_main_->OnTimer = [this, finish](vcl::TObject*) {
    // If messages are handled while a tick is still working, the timer can fire inside it; the
    // nested call returns without starting a second tick.
    if (in_main_tick_)
      return;
    in_main_tick_ = true;
    const int code = TimerMainProcTimer();
    in_main_tick_ = false;
    if (code >= 0)
      finish(code);
    else if (timer_main_->Interval() != main_interval_ms_)
      timer_main_->SetInterval(main_interval_ms_);
  };
  timer_main_->SetInterval(main_interval_ms_);
  timer_refresh_->SetEnabled(true);
  timer_main_->SetEnabled(true);
  // The service's window is never shown; in window mode showing it lets the scripted user in.
  if (!options_.service_mode && !terminate_)
    window_->ShowForm();
  while (!closed_) {
    // A stop request is acted on only outside a tick. As the wait below lasts at most 100 ms, a
    // flag set by another thread is noticed soon even when no message arrives.
    if (terminate_ && !in_main_tick_) {
      finish(TimerMainProcTimer());
      break;
    }
    // No handles are passed, so only a message or the timeout ends the wait.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kLoopWaitMs, QS_ALLINPUT);
    vcl::Application().ProcessMessages();
  }
  // Closing: the timers lose their handlers, the status server stops.
  closed_ = true;
  // The timers are disabled before their handlers are cleared; those handlers capture this form
  // and must not outlast the loop.
  timer_refresh_->SetEnabled(false);
  timer_main_->SetEnabled(false);
  timer_refresh_->OnTimer = nullptr;
  timer_main_->OnTimer = nullptr;
  if (udp_)
    udp_->Deactivate();
  window_->Hide();
  return exit_code_;
}

}  // namespace sg
