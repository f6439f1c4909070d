// The control panel's main window: the rule list with its commands, the command column, the
// status label and the status bar, built in code with the component names the language files
// address. The dialogs it opens (rule editor, log viewer, About) and the service calls it makes
// go through hooks: the program uses its own (an empty hook is the dialog itself), tests put
// stand-ins of their own in their place.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hotfolder/console/About.h"
#include "hotfolder/console/GeneralSettings.h"
#include "hotfolder/console/LogViewer.h"
#include "hotfolder/console/RuleEditor.h"
#include "hotfolder/console/ServiceControl.h"
#include "hotfolder/console/StatusLink.h"
#include "hotfolder/shared/Settings.h"
#include "platform/net/LocalDatagram.h"
#include "platform/vcl/ActnList.h"
#include "platform/vcl/AppEvnts.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Registry.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

inline constexpr char16_t kConsoleTitle[] = u"Sluicegate Control Panel";

// What the main window hands the rule editor: the bound rule and the state of the editor's
// buttons, which persists between uses as the editor form does.
struct TRuleEditRequest {
  TLocalSettings* rule = nullptr;
  bool modified = false;
  bool ok_enabled = true;
  bool cancel_enabled = true;
  // The row being edited (its folders are not duplicates of themselves); -1 for a new rule.
  int edit_index = -1;
  // Whether first-start mode is on (a modified rule is saved however the editor closes).
  bool first_start = false;
};

// The dialogs the main window opens and the service calls it makes; tests replace them.
struct TConsoleHooks {
  // Empty: the rule editor.
  std::function<void(TRuleEditRequest& request)> edit_rule;
  // The log viewer (empty: the viewer itself); `error_log` picks the error log.
  std::function<void(bool error_log)> log_viewer;
  // The About box (empty: the box itself).
  std::function<void()> about;
  std::function<TServiceView(const TStatusState&, const TStatusTexts&)> service_status =
      CheckServiceStatus;
  std::function<void()> start_service = StartSgService;
  std::function<void()> stop_service = StopSgService;
  std::function<void(int32_t service_start_type)> start_type = CheckServiceStartType;
  // The folder holding the language files; empty: the running program's folder.
  String program_folder;
  // Runs a program through the shell's open verb (the printers folder).
  std::function<void(const String& file, const String& parameters)> shell_open;
};
// The running program's file.
String ProgramPath();

// The program's own dialogs, service calls and shell.
TConsoleHooks DefaultHooks();

class TSluicegate_fmMain : public vcl::TForm {
 public:
  TSluicegate_fmMain(vcl::TComponent* owner, TConsoleHooks hooks);
  ~TSluicegate_fmMain() override;

  // Creation: settings loaded (false when they cannot be read: the message was shown and the
  // program must end), status reset, rule list filled, the read-only message, timers on.
  bool FormCreate();
  // Showing: the minimum height, the status.
  void FormShow();
  // Closing: timers off, the status link's sockets closed.
  void FormDestroy();

  // The rule list's refresh; every rule command ends with it.
  void acLocalSettingsExecute();
  void acNewRulesExecute();
  // Loads "<program folder><language>.lng" and applies it to the main window and the
  // translated dialogs; a missing file is reported and changes nothing.
  void LoadLanguage(const String& language);
  // "Settings": the general settings dialog; confirmed (or at first start, however it
  // closed) the settings are saved, mirrored to the user's key and the start type applied.
  void acMainSettingsExecute();
  void lvProfilesDblClick();
  void tbCopyClick();
  void tbImportClick();
  void tbExportClick();
  void tbDelProfileClick();
  // Enables the rule commands by the focused row and the read-only flag.
  void UpdateRuleActions();
  void ShowStatus();
  // The service label and buttons from the service manager (or the window-mode reply).
  void CheckServiceStatus();
  void tbStartServiceClick();
  void tbStopServiceClick();
  // The 875 ms link tick: first start, the silence count, the status, the polls.
  void LinkTimerTimer();
  // The 250 ms icon tick.
  void ShowTimerTimer();
  // One datagram, on the main thread; `sender_is_ours` tells whether the sending socket
  // belongs to this user.
  void IdUDPServer1UDPRead(const std::string& bytes, bool sender_is_ours);
  // A double click on the status bar acts on the panel last under the mouse.
  void StatusBarMainDblClick();
  void SetMousePanel(int panel) { mouse_panel_ = panel; }
  // The number naming the link's sockets: polls go to the service's "status-<base>" and this
  // user's window-mode "status-<base + 2>", replies come back to "panel-<base>".
  uint16_t UdpBase() const { return udp_base_; }
  // The application-wide handler: "Unexpected error!\n\r" and the message, as a warning.
  void ApplicationEvents1Exception(const vcl::Exception& error);

  bool ReadOnly() const { return read_only_; }
  bool FirstStartMode() const { return first_start_mode_; }
  void SetFirstStartMode(bool on) { first_start_mode_ = on; }
  TSettings& Settings() { return settings_; }
  bool LinkActive() const { return link_active_; }
  // Datagrams the link dropped unread because another account sent them.
  int RefusedDatagrams() const { return refused_datagrams_; }
  TStatusState& Status() { return status_; }
  TStatusTexts& StatusTexts() { return texts_; }
  int SortColumn() const { return sort_column_; }
  vcl::TListView* RuleList() const { return lv_profiles_; }
  vcl::TStatusBar* StatusBar() const { return status_bar_; }
  vcl::TOpenDialog* OpenDialog() const { return open_dialog_; }
  vcl::TSaveDialog* SaveDialog() const { return save_dialog_; }
  TfmSettings* SettingsDialog() const { return fm_settings_; }
  TfmEMailSettings* EMailDialog() const { return fm_email_; }
  TfmLocalSettings* RuleEditor() const { return fm_local_; }
  TfmLogFiles* LogViewer() const { return fm_logs_; }
  // The log viewer on the main or the error log.
  void ShowLogs(bool error_log);
  void ShowAbout();
  TfmAbout* AboutBox() const { return fm_about_; }

 private:
  void BuildWindow();
  void BuildRulesPanel();
  void RunEditor(TLocalSettings& rule, bool modified, int edit_index);
  // The focused row, or null.
  vcl::TListItem* Focused() const;
  void DrawPanel(int panel, HDC dc, const RECT& rect);
  void StartStatusLink();
  void StopStatusLink();
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  TConsoleHooks hooks_;
  vcl::TRegistry reg_;
  TSettings settings_;
  bool read_only_ = false;
  bool first_start_mode_ = false;
  int sort_column_ = 0;
  TStatusState status_;
  TStatusTexts texts_ = DefaultStatusTexts();
  // The editor's buttons as the last Edit set them.
  bool editor_ok_enabled_ = true;
  bool editor_cancel_enabled_ = true;

  int mouse_panel_ = -1;
  uint16_t udp_base_ = 4444;
  bool link_active_ = false;
  net::LocalDatagramSocket link_;
  std::atomic<int> refused_datagrams_{0};
  // Datagrams the listeners received, waiting for the main thread, with their sender check.
  std::mutex pending_lock_;
  std::deque<std::pair<std::string, bool>> pending_;

  vcl::TLabel* lb_status_ = nullptr;
  vcl::TToolButton* tb_start_service_ = nullptr;
  vcl::TToolButton* tb_stop_service_ = nullptr;
  vcl::TListView* lv_profiles_ = nullptr;
  vcl::TStatusBar* status_bar_ = nullptr;
  vcl::TActionList* rule_actions_ = nullptr;
  vcl::TAction* ac_new_ = nullptr;
  vcl::TAction* ac_edit_ = nullptr;
  vcl::TAction* ac_copy_ = nullptr;
  vcl::TAction* ac_delete_ = nullptr;
  vcl::TAction* ac_export_ = nullptr;
  vcl::TAction* ac_import_ = nullptr;
  vcl::TTimer* show_timer_ = nullptr;
  vcl::TTimer* link_timer_ = nullptr;
  vcl::TOpenDialog* open_dialog_ = nullptr;
  vcl::TSaveDialog* save_dialog_ = nullptr;
  TfmEMailSettings* fm_email_ = nullptr;
  TfmSettings* fm_settings_ = nullptr;
  TfmLocalSettings* fm_local_ = nullptr;
  TfmLogFiles* fm_logs_ = nullptr;
  TfmAbout* fm_about_ = nullptr;
};

}  // namespace sg
