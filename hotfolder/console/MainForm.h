// The control panel's main window: the rule list with its commands, the command column, the
// status label and the status bar, built in code with the component names the language files
// address. The dialogs it opens are hooks, so that a dialog not built yet fails explicitly.
#pragma once

#include <functional>
#include <memory>

#include "hotfolder/console/StatusLink.h"
#include "hotfolder/shared/Settings.h"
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

// The dialogs the main window opens. Each one not built yet raises, which the application's
// handler shows as an unexpected error: nothing is reported as done that was not.
struct TConsoleDialogs {
  std::function<void(TRuleEditRequest& request)> edit_rule;
  // The general settings dialog; `first_start` disables Cancel and saves however it closes.
  std::function<void(TSettings& settings, bool read_only, bool first_start)> general_settings;
  // The log viewer; `error_log` picks the error log instead of the main log.
  std::function<void(bool error_log)> log_viewer;
  std::function<void()> about;
};
// Dialogs that raise "<name> is not available." until they are built.
TConsoleDialogs StandInDialogs();

class TSluicegate_fmMain : public vcl::TForm {
 public:
  TSluicegate_fmMain(vcl::TComponent* owner, TConsoleDialogs dialogs);
  ~TSluicegate_fmMain() override;

  // Creation: settings loaded (false when they cannot be read: the message was shown and the
  // program must end), status reset, rule list filled, the read-only message, timers on.
  bool FormCreate();
  // Showing: the minimum height, the status.
  void FormShow();
  // Closing: timers off.
  void FormDestroy();

  // The rule list's refresh; every rule command ends with it.
  void acLocalSettingsExecute();
  void acNewRulesExecute();
  void lvProfilesDblClick();
  void tbCopyClick();
  void tbImportClick();
  void tbExportClick();
  void tbDelProfileClick();
  // Enables the rule commands by the focused row and the read-only flag.
  void UpdateRuleActions();
  void ShowStatus();
  // The application-wide handler: "Unexpected error!\n\r" and the message, as a warning.
  void ApplicationEvents1Exception(const vcl::Exception& error);

  bool ReadOnly() const { return read_only_; }
  bool FirstStartMode() const { return first_start_mode_; }
  void SetFirstStartMode(bool on) { first_start_mode_ = on; }
  TSettings& Settings() { return settings_; }
  TStatusState& Status() { return status_; }
  TStatusTexts& StatusTexts() { return texts_; }
  int SortColumn() const { return sort_column_; }
  vcl::TListView* RuleList() const { return lv_profiles_; }
  vcl::TStatusBar* StatusBar() const { return status_bar_; }
  vcl::TOpenDialog* OpenDialog() const { return open_dialog_; }
  vcl::TSaveDialog* SaveDialog() const { return save_dialog_; }

 private:
  void BuildWindow();
  void BuildRulesPanel();
  void RunEditor(TLocalSettings& rule, bool modified, int edit_index);
  // The focused row, or null.
  vcl::TListItem* Focused() const;
  void DrawPanel(int panel, HDC dc, const RECT& rect);

  TConsoleDialogs dialogs_;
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

  vcl::TLabel* lb_status_ = nullptr;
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
};

}  // namespace sg
