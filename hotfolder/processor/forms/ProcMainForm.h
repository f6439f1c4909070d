// The processor window's logic: its creation checks (a running service, the TEMP folders),
// the main timer that drives the scan cycle, the refresh timer with its status picture and
// labels, the status server and the terminate request. The service runs the same form without
// showing it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/StatusServer.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

inline constexpr char16_t kProcessorTitle[] = u"Sluicegate Processor";
inline constexpr char16_t kServiceName[] = u"sgservice";

// Whether the service "sgservice" exists and is neither stopped nor paused; asks for query
// rights only, so that a user without administrator rights gets the true answer.
bool IsServiceRunning();

class TSG_ProcMainForm {
 public:
  struct Options {
    bool service_mode = false;
    uint16_t udp_base = 4444;
    // Asks whether the service runs; IsServiceRunning unless a test replaces it.
    std::function<bool()> service_running = IsServiceRunning;
    // Shows an information or warning box; the service shows none.
    std::function<void(const String&)> show_message;
  };
  enum : int { kExitOk = 0, kExitServiceRunning = 32, kExitSettings = 160 };

  TSG_ProcMainForm(TProcessor& processor, Options options);
  ~TSG_ProcMainForm();

  // The form's creation; kExitServiceRunning when a window-mode processor must not run, else
  // kExitOk (the form may already be closing, see Closed).
  int FormCreate();
  // The main loop: the window shown (window mode), its timers until the form closes; the
  // program's exit code.
  int Run();
  // The Exit button, a close request, the service's stop control.
  void Terminate();
  // The Exit button: hourglass, terminate flag, wake-up events, the window closes.
  void ExitBtnClick();
  // Starts "sgconsole" from the program's folder; a warning when that fails.
  void btControlPanelClick();
  bool Closed() const { return closed_.load(); }

  // The processor's terminate check.
  bool IsTerminating();
  // One main-timer tick: the cycle, or the end of the program (its exit code, or -1 to go on).
  int TimerMainProcTimer();
  // One refresh tick (every 283 ms): the picture advances and the labels follow its changes.
  void TimerRefreshTimer();
  // Whether the picture changed.
  bool AdvanceStatusIcon();
  void RefreshStatusLabels();

  // What the window shows.
  const String& Caption() const { return caption_; }
  const String& StatusText() const { return lb_status_; }
  const String& JobsLabel() const { return label2_; }
  const String& ErrorsLabel() const { return label6_; }
  const String& QueueLabel() const { return label10_; }
  int StatusPicture() const { return picture_; }
  uint32_t MainInterval() const { return main_interval_ms_; }
  TSGStatusServer* StatusServer() { return udp_.get(); }
  // The window with the processor form's component names; null before FormCreate.
  vcl::TForm* Window() const { return window_.get(); }
  const vcl::TImageList* StatusPictures() const { return il_status_bar_; }

 private:
  // Builds the window's components (ProcMainFormView.cpp).
  void BuildWindow();
  // The labels and the status picture follow the form's state.
  void ShowState();
  TProcessor& processor_;
  Options options_;
  std::unique_ptr<TSGStatusServer> udp_;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> closed_{false};
  int exit_code_ = kExitOk;
  uint32_t main_interval_ms_ = 1000;
  int counter_ = 0;
  int picture_ = 1;
  String caption_, lb_status_ = u"Inactive", label2_ = u"0", label6_ = u"0", label10_ = u"0";
  std::unique_ptr<vcl::TForm> window_;
  vcl::TLabel* lb_status_label_ = nullptr;
  vcl::TLabel* label2_label_ = nullptr;
  vcl::TLabel* label6_label_ = nullptr;
  vcl::TLabel* label10_label_ = nullptr;
  vcl::TImage* im_status_ = nullptr;
  vcl::TImageList* il_status_bar_ = nullptr;
  vcl::TTimer* timer_main_ = nullptr;
  vcl::TTimer* timer_refresh_ = nullptr;
  bool in_main_tick_ = false;
};

}  // namespace sg
