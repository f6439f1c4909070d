// The main window's behaviour: creation, the rule commands and the status display.
#include "hotfolder/console/MainForm.h"

#include "hotfolder/console/RuleList.h"

namespace sg {

namespace {

[[noreturn]] void NotAvailable(const char16_t* what) {
  throw vcl::Exception(String(what) + u" is not available.");
}

// A rule name with a suffix, cut to the 64 characters a rule name holds.
String WithSuffix(const String& name, std::u16string_view suffix) {
  String result = name + String(suffix);
  if (result.size() > 64)
    result.resize(64);
  return result;
}

}  // namespace

TConsoleDialogs StandInDialogs() {
  TConsoleDialogs d;
  d.edit_rule = [](TRuleEditRequest&) { NotAvailable(u"The rule editor"); };
  d.general_settings = [](TSettings&, bool, bool) { NotAvailable(u"The settings dialog"); };
  d.log_viewer = [](bool) { NotAvailable(u"The log viewer"); };
  d.about = [] { NotAvailable(u"The About box"); };
  return d;
}

TSluicegate_fmMain::TSluicegate_fmMain(vcl::TComponent* owner, TConsoleDialogs dialogs)
    : vcl::TForm(owner, u"TSluicegate_fmMain", vcl::TFormBorderStyle::bsSizeable),
      dialogs_(std::move(dialogs)) {
  reg_.SetRootKey(HKEY_USERS);
  BuildWindow();
  OnShow = [this](vcl::TObject*) { FormShow(); };
}

TSluicegate_fmMain::~TSluicegate_fmMain() {
  FormDestroy();
}

bool TSluicegate_fmMain::FormCreate() {
  vcl::Application().HelpFile = u"UserManual.chm";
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
  show_timer_->SetEnabled(true);
  link_timer_->SetEnabled(true);
  return true;
}

void TSluicegate_fmMain::FormShow() {
  ShowStatus();
}

void TSluicegate_fmMain::FormDestroy() {
  if (show_timer_)
    show_timer_->SetEnabled(false);
  if (link_timer_)
    link_timer_->SetEnabled(false);
}

vcl::TListItem* TSluicegate_fmMain::Focused() const {
  return lv_profiles_->Selected();
}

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
  lv_profiles_->OnCompare = nullptr;
  try {
    FillRuleList(reg_, *lv_profiles_);
  } catch (...) {
    UpdateRuleActions();
    throw;
  }
  SortRuleList(*lv_profiles_, sort_column_);
  lv_profiles_->Repaint();
  UpdateRuleActions();
  if (first_start_mode_ && lv_profiles_->Count() > 0) {
    lv_profiles_->SetItemIndex(0);
    UpdateRuleActions();
    lvProfilesDblClick();
  }
}

void TSluicegate_fmMain::RunEditor(TLocalSettings& rule, bool modified, int edit_index) {
  TRuleEditRequest request;
  request.rule = &rule;
  request.modified = modified;
  request.ok_enabled = editor_ok_enabled_;
  request.cancel_enabled = editor_cancel_enabled_;
  request.edit_index = edit_index;
  request.first_start = first_start_mode_;
  dialogs_.edit_rule(request);
}

void TSluicegate_fmMain::acNewRulesExecute() {
  if (read_only_)
    return;
  TLocalSettings rule;
  rule.KeyPath = NewRuleKey(reg_);
  if (rule.KeyPath.empty())
    throw vcl::Exception(u"The rules key cannot be created.");
  RunEditor(rule, true, -1);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::lvProfilesDblClick() {
  vcl::TListItem* item = Focused();
  if (item == nullptr)
    return;
  TLocalSettings rule;
  rule.LoadFromRegistry(reg_, RuleKeyOf(*item));
  editor_ok_enabled_ = !read_only_;
  editor_cancel_enabled_ = !first_start_mode_;
  // First-start mode ends when this Edit returns, also when the editor raised.
  struct EndFirstStart {
    bool& mode;
    ~EndFirstStart() { mode = false; }
  } end{first_start_mode_};
  RunEditor(rule, false, item->Index());
  first_start_mode_ = false;
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::tbCopyClick() {
  vcl::TListItem* item = Focused();
  if (item == nullptr || read_only_)
    return;
  TLocalSettings rule;
  rule.LoadFromRegistry(reg_, RuleKeyOf(*item));
  rule.FirstStart = first_start_mode_;
  rule.KeyPath = NewRuleKey(reg_);
  if (rule.KeyPath.empty())
    throw vcl::Exception(u"The rules key cannot be created.");
  rule.RuleName = WithSuffix(rule.RuleName, u"_copy");
  RunEditor(rule, false, -1);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::tbImportClick() {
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
  rule.LoadFromRegistry(reg_, RuleKeyOf(*item));
  save_dialog_->FileName = rule.RuleName + u".ini";
  if (save_dialog_->Execute(Handle()))
    ExportRule(reg_, *item, save_dialog_->FileName);
}

void TSluicegate_fmMain::tbDelProfileClick() {
  vcl::TListItem* item = Focused();
  if (item == nullptr || read_only_)
    return;
  DeleteRule(reg_, *item);
  acLocalSettingsExecute();
}

void TSluicegate_fmMain::ShowStatus() {
  status_bar_->SetPanelText(0, StatusPanelText(status_, texts_));
  status_bar_->SetPanelText(1, CounterPanelText(status_bar_->Panels[1].Text, status_.queue));
  status_bar_->SetPanelText(2, CounterPanelText(status_bar_->Panels[2].Text, status_.jobs));
  status_bar_->SetPanelText(3, CounterPanelText(status_bar_->Panels[3].Text, status_.errors));
}

void TSluicegate_fmMain::ApplicationEvents1Exception(const vcl::Exception& error) {
  vcl::MessageDlg(u"Unexpected error!\n\r" + error.Message(), vcl::TMsgDlgType::mtWarning,
                  vcl::mbOK, 0);
}

}  // namespace sg
