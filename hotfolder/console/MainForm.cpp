// The main window's behaviour: creation, the rule commands and the status display.
#include "hotfolder/console/MainForm.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "hotfolder/console/Language.h"
#include "hotfolder/console/RuleList.h"
#include "hotfolder/shared/CommonProcs.h"
#include "hotfolder/shared/StatusLinkPaths.h"
#include "platform/kernel/Message.h"
#include "platform/shell/ShellExecute.h"
#include "platform/win/CodePage.h"

namespace sg {

namespace {

// Posted to the form when the listeners queued a datagram.
constexpr UINT kDatagramMessage = WM_APP + 1;
// LinkTimerTimer sends this same text to both processor sockets, the service's and the window-mode
// one.
constexpr char kStatusPoll[] = "Sluicegate";

// A rule name with a suffix, cut to the 64 characters a rule name holds.
String WithSuffix(const String& name, std::u16string_view suffix) {
  // The cut falls on the end, so it is the suffix that suffers: a 62-character name with "_copy"
  // makes 67 and keeps only "_c", and a name already at 64 comes back unchanged.
  String result = name + String(suffix);
  if (result.size() > 64)
    result.resize(64);
  return result;
}

// The folder of the running program, with a trailing slash.
String ProgramFolder() {
  // The error_code overload keeps a failed lookup from throwing. The folder is then empty, and
  // file names appended to it become relative to the working directory.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? String() : win::Utf8ToUtf16(self.parent_path().string() + "/");
}

}  // namespace

String ProgramPath() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? String() : win::Utf8ToUtf16(self.string());
}

TConsoleHooks DefaultHooks() {
  TConsoleHooks d;
  // TConsoleHooks gives shell_open no default and the window calls it without testing for an empty
  // function, so it must be set here. The service calls already have defaults, and the dialog
  // hooks stay empty on purpose: that selects the built-in dialogs.
  d.shell_open = [](const String& file, const String& parameters) {
    ShellExecuteW(nullptr, u"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  };
  return d;
}

// Only builds the window. Loading the settings is left to FormCreate, which can report failure
// through its result; the timers made here stay off until it succeeds.
TSluicegate_fmMain::TSluicegate_fmMain(vcl::TComponent* owner, TConsoleHooks hooks)
    : vcl::TForm(owner, u"TSluicegate_fmMain", vcl::TFormBorderStyle::bsSizeable),
      hooks_(std::move(hooks)) {
  reg_.SetRootKey(HKEY_USERS);
  BuildWindow();
  OnShow = [this](vcl::TObject*) { FormShow(); };
}

// The link has to be closed in the destructor's body. pending_ and pending_lock_ are declared
// after link_, so member destruction would remove them first, while the socket whose callback uses
// them still existed.
TSluicegate_fmMain::~TSluicegate_fmMain() {
  FormDestroy();
}

// The order matters: the settings come first because they decide read-only mode, and the timers
// last, so that no tick polls or opens the first-start dialog before the list is filled and the
// link is set up. On a false return neither the link nor the timers have been started.
bool TSluicegate_fmMain::FormCreate() {
  vcl::Application().HelpFile = ProgramFolder() + u"UserManual.chm";
  // F1 on any of the program's forms opens the help file's contents.
  vcl::Application().OnHelp = [this](const String& file) { hooks_.shell_open(file, u""); };
  texts_ = DefaultStatusTexts();
  if (!settings_.LoadFromRegistry(reg_, kProductKey, &read_only_)) {
    vcl::MessageDlg(u"Error reading General Settings!\n\rApplication to be terminated.",
                    vcl::TMsgDlgType::mtError, vcl::mbOK, 0);
    return false;
  }
  // First start asks for settings that only a writer can save.
  if (read_only_)
    settings_.FirstStart = false;
  SetDefaultStatus(status_);
  acLocalSettingsExecute();
  if (read_only_)
    vcl::ShowMessage(u"Your rights allow Read-Only Mode!");
  StartStatusLink();
  show_timer_->SetEnabled(true);
  link_timer_->SetEnabled(true);
  return true;
}

void TSluicegate_fmMain::FormShow() {
  ShowStatus();
  LoadLanguage(settings_.Language);
  // The left column's panels down to the last command button, and the status bar, stay whole.
  // Measured once the language has fitted the command buttons, one above the other.
  int column = 0;
  // As built, the two panels give 64 + 108 = 172. With command buttons ending at 90 the column
  // becomes 172 + 92 = 264, and a 20 pixel status bar makes 284 before the frame is added.
  for (const char16_t* name : {u"paLogo", u"paStatus"}) {
    if (auto* panel = dynamic_cast<vcl::TControl*>(FindComponent(name)))
      column += panel->Height();
  }
  if (auto* bar = dynamic_cast<vcl::TToolBar*>(FindComponent(u"tbCommands"))) {
    int bottom = 0;
    for (const vcl::TToolButton* button : bar->Buttons())
      bottom = std::max(bottom, button->Top() + button->Height());
    column += bottom + 2;
  }
  RECT window{};
  GetWindowRect(Handle(), &window);
  // MinHeight limits the whole window, while the sizes summed above are client pixels, so the
  // title bar and borders are measured as outer height minus client height.
  const int frame = (window.bottom - window.top) - ClientHeight();
  Constraints.MinHeight = frame + column + status_bar_->Height();
}

void TSluicegate_fmMain::LoadLanguage(const String& language) {
  // No language chosen: the texts built into the window stay, and nothing is reported.
  if (language.empty())
    return;
  const String folder = hooks_.program_folder.empty() ? ProgramFolder() : hooks_.program_folder;
  String path = folder + language + u".lng";
  // The list of languages ignores the case of the file names, and so does loading.
  std::error_code ec;
  // The exact name is tried first and the folder is searched only when that fails, so "german"
  // also finds "German.LNG". Without a match, or with an unreadable folder, path keeps the name as
  // asked for, and that is what the message below shows.
  if (!std::filesystem::exists(win::Utf16ToUtf8(path), ec)) {
    const String wanted = vcl::UpperCase(language + u".lng");
    for (const auto& entry : std::filesystem::directory_iterator(win::Utf16ToUtf8(folder), ec)) {
      const String name = win::Utf8ToUtf16(entry.path().filename().string());
      if (vcl::UpperCase(name) == wanted) {
        path = folder + name;
        break;
      }
    }
  }
  TLanguageLines lines;
  if (!LoadLanguageFile(path, &lines)) {
    vcl::MessageDlg(u"File \"" + path + u"\" not found!", vcl::TMsgDlgType::mtInformation,
                    vcl::mbOK, 0);
    // The buttons keep their captions and are fitted all the same.
    for (int i = 0; i < ComponentCount(); ++i) {
      if (auto* button = dynamic_cast<vcl::TToolButton*>(Components(i)))
        FitToolButton(button);
    }
    return;
  }
  ApplyLanguage(this, lines, texts_);
  // The service label and panel 0 are composed from texts_, so they are written again once the
  // language has been applied.
  ShowStatus();
  Repaint();
  // The e-mail dialog keeps its texts.
  ApplyLanguage(fm_settings_, lines, texts_);
  ApplyLanguage(fm_local_, lines, texts_);
  ApplyLanguage(fm_logs_, lines, texts_);
  ApplyLanguage(fm_about_, lines, texts_);
}

// Also run by the destructor. The help handler is cleared because it captures this form, while the
// application object is not the form's own. The timers stop before the link closes, so no tick
// sends on a closed socket.
void TSluicegate_fmMain::FormDestroy() {
  vcl::Application().OnHelp = nullptr;
  if (show_timer_)
    show_timer_->SetEnabled(false);
  if (link_timer_)
    link_timer_->SetEnabled(false);
  StopStatusLink();
}

void TSluicegate_fmMain::StartStatusLink() {
  udp_base_ = StatusUdpBase();
  // The panel's socket lies in this user's private link folder; a folder that is not private
  // or a socket another panel holds leaves the link off, and the polls do not go out.
  std::string reason;
  // The && keeps Bind from being tried when the folder check fails. link_active_ is what
  // LinkTimerTimer tests before it sends.
  link_active_ = EnsureStatusLinkFolder(&reason) && link_.Bind(StatusPanelPath(udp_base_));
  if (!link_active_)
    return;
  link_active_ = link_.Listen([this](const std::string& bytes, const net::LocalSource& source) {
    // The kernel names the sending account: only the service's (root) and this user's
    // processors are heard, and only this user's may close the panel.
    const uid_t me = geteuid();
    // With this user as 1000, a datagram from 1000 is queued with true, one from the service
    // account with false, and one from 1001 is only counted.
    if (source.uid != me && source.uid != kServiceUid) {
      ++refused_datagrams_;
      return;
    }
    {
      // The queue is shared with WndProc, hence the lock. The datagram goes in before the message
      // is posted, so the message it causes cannot arrive ahead of it, and the lock is released
      // before posting.
      std::lock_guard<std::mutex> guard(pending_lock_);
      pending_.emplace_back(bytes, source.uid == me);
    }
    PostMessageW(Handle(), kDatagramMessage, 0, 0);
  });
}

void TSluicegate_fmMain::StopStatusLink() {
  link_.Close();
  link_active_ = false;
}

LRESULT TSluicegate_fmMain::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kDatagramMessage)
    return vcl::TForm::WndProc(message, wparam, lparam);
  // One message empties the whole queue, so messages posted for datagrams already taken find
  // nothing and return. The lock covers only the taking: the handler can close the window or show
  // an error box, and if that dispatched another datagram message, this non-recursive mutex would
  // be locked twice.
  for (;;) {
    std::pair<std::string, bool> datagram;
    {
      std::lock_guard<std::mutex> guard(pending_lock_);
      if (pending_.empty())
        break;
      datagram = std::move(pending_.front());
      pending_.pop_front();
    }
    // Caught per datagram, so a VCL exception from one reply does not keep the rest of the queue
    // waiting.
    try {
      IdUDPServer1UDPRead(datagram.first, datagram.second);
    } catch (const vcl::Exception& error) {
      vcl::Application().HandleException(this, error);
    }
  }
  return 0;
}

void TSluicegate_fmMain::IdUDPServer1UDPRead(const std::string& bytes, bool sender_is_ours) {
  // ApplyStatusReply updates status_ and gets the ownership test as a callback, answered with the
  // flag the listener stored beside this datagram.
  if (ApplyStatusReply(bytes, status_, [sender_is_ours] { return sender_is_ours; }) ==
      TReplyResult::kTerminate)
    Close();
}

void TSluicegate_fmMain::LinkTimerTimer() {
  if (settings_.FirstStart) {
    // The settings dialog is modal and dispatches messages while open, so a running timer would
    // enter this branch again. The guard below turns it back on however the block is left.
    link_timer_->SetEnabled(false);
    // Set before the dialog, because the rule list refresh inside acMainSettingsExecute reads it
    // to open the first rule for editing.
    first_start_mode_ = true;
    struct Restart {
      TSluicegate_fmMain* form;
      bool done = false;
      ~Restart() {
        // A settings dialog that failed is not asked for again on every tick.
        if (!done)
          form->settings_.FirstStart = false;
        form->link_timer_->SetEnabled(true);
      }
    } restart{this};
    EnsureProfileFolders();
    acMainSettingsExecute();
    restart.done = true;
    return;
  }
  // Datagram messages already posted are handled first, so replies that have arrived are in
  // status_ before LinkTick works on it.
  vcl::Application().ProcessMessages();
  LinkTick(status_);
  // The messages just dispatched may have included a terminate reply, which closes the form.
  // Display and polls are then skipped.
  if (vcl::Application().Terminated() || Closed())
    return;
  ShowStatus();
  if (link_active_) {
    link_.SendTo(StatusLinkPath(kServiceUid, udp_base_), kStatusPoll);
    // The window-mode processor listens two above the base: 4446 for a base of 4444. The sum is an
    // int, hence the cast back.
    link_.SendTo(StatusLinkPath(geteuid(), static_cast<uint16_t>(udp_base_ + 2)), kStatusPoll);
  }
}

void TSluicegate_fmMain::ShowTimerTimer() {
  // The repaint reaches DrawPanel, which picks the icon's colour from status_.frame. Ticks that
  // leave the frame alone cost no drawing.
  if (AdvanceStatusFrame(status_))
    status_bar_->Repaint();
}

// Runs on every link tick through ShowStatus, so each property is compared first and set only when
// it differs; otherwise the label and buttons would be redrawn about once a second for nothing.
void TSluicegate_fmMain::CheckServiceStatus() {
  const TServiceView view = hooks_.service_status(status_, texts_);
  if (tb_start_service_->Enabled() != view.start_enabled)
    tb_start_service_->SetEnabled(view.start_enabled);
  if (tb_stop_service_->Enabled() != view.stop_enabled)
    tb_stop_service_->SetEnabled(view.stop_enabled);
  const unsigned style = view.bold ? vcl::fsBold : 0u;
  bool changed = false;
  if (lb_status_->Font().Style != style) {
    lb_status_->Font().Style = style;
    changed = true;
  }
  if (lb_status_->Font().Color != view.color) {
    lb_status_->Font().Color = view.color;
    changed = true;
  }
  // A new caption is left to bring the label up to date. When only the font changed, the repaint
  // is asked for explicitly.
  if (lb_status_->Caption() != view.text)
    lb_status_->SetCaption(view.text);
  else if (changed)
    lb_status_->Repaint();
}

void TSluicegate_fmMain::tbStartServiceClick() {
  hooks_.start_service();
  // Shows the new state at once instead of at the next link tick, up to 875 ms later.
  CheckServiceStatus();
}

void TSluicegate_fmMain::tbStopServiceClick() {
  hooks_.stop_service();
  CheckServiceStatus();
}

void TSluicegate_fmMain::StatusBarMainDblClick() {
  // Panel 1 opens the printers folder, 2 the main log and 3 the error log. Panel 0, and the
  // initial -1 when no panel was pressed yet, do nothing.
  switch (mouse_panel_) {
    case 1: {
      vcl::Screen().SetCursor(vcl::crHourGlass);
      struct Restore {
        ~Restore() { vcl::Screen().SetCursor(vcl::crDefault); }
      } restore;
      hooks_.shell_open(u"rundll32.exe", u"shell32,SHHelpShortcuts_RunDLL PrintersFolder");
      break;
    }
    case 2:
    case 3: {
      auto* logs = dynamic_cast<vcl::TToolButton*>(FindComponent(u"tbLogs"));
      struct Release {
        vcl::TToolButton* button;
        ~Release() {
          if (button)
            button->SetDown(false);
        }
      } release{logs};
      ShowLogs(mouse_panel_ == 3);
      acLocalSettingsExecute();
      break;
    }
    default:
      break;
  }
}

vcl::TListItem* TSluicegate_fmMain::Focused() const {
  return lv_profiles_->Selected();
}

// Edit and Export stay available in read-only mode: Export leaves the rules alone, and
// lvProfilesDblClick opens the editor with OK disabled.
void TSluicegate_fmMain::UpdateRuleActions() {
  const bool focused = Focused() != nullptr;
  ac_new_->SetEnabled(!read_only_);
  ac_edit_->SetEnabled(focused);
  ac_copy_->SetEnabled(focused && !read_only_);
  ac_delete_->SetEnabled(focused && !read_only_);
  ac_export_->SetEnabled(focused);
  ac_import_->SetEnabled(!read_only_);
}

void TSluicegate_fmMain::acLocalSettingsExecute() {
  // Comparison is off while rows are added; the order is made once afterwards, from the column
  // last clicked.
  lv_profiles_->OnCompare = nullptr;
  try {
    FillRuleList(reg_, *lv_profiles_);
  } catch (...) {
    // A failed fill can leave the list different from before, so the commands are matched to it
    // before the error goes on.
    UpdateRuleActions();
    throw;
  }
  SortRuleList(*lv_profiles_, sort_column_);
  lv_profiles_->Repaint();
  UpdateRuleActions();
  // The first rule opens by itself at first start. lvProfilesDblClick calls this method again at
  // its end, but has cleared the mode by then, so the nesting stops after one round.
  if (first_start_mode_ && lv_profiles_->Count() > 0) {
    lv_profiles_->SetItemIndex(0);
    UpdateRuleActions();
    lvProfilesDblClick();
  }
}

// The rule is a local of the calling command and is only lent for the modal call. Only
// lvProfilesDblClick sets the two button flags, so New, Copy and Import open the editor with the
// buttons as the last Edit left them.
void TSluicegate_fmMain::RunEditor(TLocalSettings& rule, bool modified, int edit_index) {
  TRuleEditRequest request;
  request.rule = &rule;
  request.modified = modified;
  request.ok_enabled = editor_ok_enabled_;
  request.cancel_enabled = editor_cancel_enabled_;
  request.edit_index = edit_index;
  request.first_start = first_start_mode_;
  if (hooks_.edit_rule) {
    hooks_.edit_rule(request);
    return;
  }
  fm_local_->Bind(rule);
  if (modified)
    fm_local_->SetModified(true);
  fm_local_->SetButtons(request.ok_enabled, request.cancel_enabled);
  fm_local_->SetEditIndex(edit_index);
  fm_local_->SetFirstStart(first_start_mode_);
  fm_local_->ShowModal();
}

void TSluicegate_fmMain::acNewRulesExecute() {
  if (read_only_)
    return;
  TLocalSettings rule;
  rule.KeyPath = NewRuleKey(reg_);
  // An empty path means no key was made. Throwing here keeps the user from filling in a rule that
  // has nowhere to be stored.
  if (rule.KeyPath.empty())
    throw vcl::Exception(u"The rules key cannot be created.");
  RunEditor(rule, true, -1);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::ShowAbout() {
  if (hooks_.about)
    hooks_.about();
  else
    fm_about_->ShowModal();
}

void TSluicegate_fmMain::ShowLogs(bool error_log) {
  if (hooks_.log_viewer) {
    hooks_.log_viewer(error_log);
    return;
  }
  if (error_log)
    fm_logs_->tbErrorLogClick();
  else
    fm_logs_->tbCommonLogClick();
  fm_logs_->ShowModal();
}

void TSluicegate_fmMain::acMainSettingsExecute() {
  const vcl::TCursor cursor = vcl::Screen().Cursor();
  // Runs on every way out, exceptions included. FirstStart is cleared only here, after the test
  // below and the saving have used its old value.
  struct Finish {
    TSluicegate_fmMain* form;
    vcl::TCursor cursor;
    ~Finish() {
      form->settings_.FirstStart = false;
      if (auto* button = dynamic_cast<vcl::TToolButton*>(form->FindComponent(u"tbMainSettings")))
        button->SetDown(false);
      vcl::Screen().SetCursor(cursor);
    }
  } finish{this, cursor};
  fm_settings_->Fill(settings_, read_only_,
                     hooks_.program_folder.empty() ? ProgramFolder() : hooks_.program_folder);
  const bool confirmed = fm_settings_->ShowModal() == vcl::mrOk;
  // Cancelling normally just refreshes the list. At first start the same cancel falls through, and
  // the settings are saved and applied.
  if (!confirmed && !settings_.FirstStart) {
    acLocalSettingsExecute();
    return;
  }
  vcl::Screen().SetCursor(vcl::crHourGlass);
  LoadLanguage(settings_.Language);
  acLocalSettingsExecute();
  settings_.SaveToRegistry(reg_, kProductKey);
  CopySettingsToCurrentUser(reg_);
  hooks_.start_type(settings_.ServiceStartType);
}

void TSluicegate_fmMain::lvProfilesDblClick() {
  vcl::TListItem* item = Focused();
  if (item == nullptr)
    return;
  TLocalSettings rule;
  // The rule is read afresh through the row's key; the row itself shows only what the list holds.
  rule.LoadFromRegistry(reg_, RuleKeyOf(*item));
  editor_ok_enabled_ = !read_only_;
  editor_cancel_enabled_ = !first_start_mode_;
  // First-start mode ends when this Edit returns, also when the editor raised.
  struct EndFirstStart {
    bool& mode;
    ~EndFirstStart() { mode = false; }
  } end{first_start_mode_};
  RunEditor(rule, false, item->Index());
  // Cleared ahead of the refresh, not just by the guard at scope end: with the mode still on, the
  // refresh would open the editor again. The row pointer is not used past this point, since the
  // refresh refills the list.
  first_start_mode_ = false;
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::tbCopyClick() {
  vcl::TListItem* item = Focused();
  if (item == nullptr || read_only_)
    return;
  TLocalSettings rule;
  rule.LoadFromRegistry(reg_, RuleKeyOf(*item));
  // A copy is new: the editor saves it even unchanged.
  rule.FirstStart = true;
  // Replaced after loading, so the copy is stored under a key of its own and the source rule is
  // not overwritten.
  rule.KeyPath = NewRuleKey(reg_);
  if (rule.KeyPath.empty())
    throw vcl::Exception(u"The rules key cannot be created.");
  rule.RuleName = WithSuffix(rule.RuleName, u"_copy");
  RunEditor(rule, false, -1);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::tbImportClick() {
  // The read-only test comes first, so the file dialog does not even open then.
  if (read_only_ || !open_dialog_->Execute(Handle()))
    return;
  TLocalSettings rule;
  rule.LoadFromIniFile(open_dialog_->FileName);
  rule.KeyPath = NewRuleKey(reg_);
  if (rule.KeyPath.empty())
    throw vcl::Exception(u"The rules key cannot be created.");
  rule.RuleName = WithSuffix(rule.RuleName, u"_import");
  RunEditor(rule, false, -1);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::tbExportClick() {
  vcl::TListItem* item = Focused();
  if (item == nullptr)
    return;
  TLocalSettings rule;
  // Loaded only for its name, which becomes the suggested file name; ExportRule works from the row
  // itself.
  rule.LoadFromRegistry(reg_, RuleKeyOf(*item));
  save_dialog_->FileName = rule.RuleName + u".ini";
  if (save_dialog_->Execute(Handle()))
    ExportRule(reg_, *item, save_dialog_->FileName);
}

void TSluicegate_fmMain::tbDelProfileClick() {
  vcl::TListItem* item = Focused();
  // Repeats what UpdateRuleActions disables, because the method is public and can be called
  // without going through the action.
  if (item == nullptr || read_only_)
    return;
  DeleteRule(reg_, *item);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::ShowStatus() {
  CheckServiceStatus();
  status_bar_->SetPanelText(0, StatusPanelText(status_, texts_));
  // Each counter panel hands in its own current text, so the label BuildWindow put there is
  // carried along and not kept a second time here.
  status_bar_->SetPanelText(1, CounterPanelText(status_bar_->Panels[1].Text, status_.queue));
  status_bar_->SetPanelText(2, CounterPanelText(status_bar_->Panels[2].Text, status_.jobs));
  status_bar_->SetPanelText(3, CounterPanelText(status_bar_->Panels[3].Text, status_.errors));
}

void TSluicegate_fmMain::ApplicationEvents1Exception(const vcl::Exception& error) {
  vcl::MessageDlg(u"Unexpected error!\n\r" + error.Message(), vcl::TMsgDlgType::mtWarning,
                  vcl::mbOK, 0);
}

}  // namespace sg
