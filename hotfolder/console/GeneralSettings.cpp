/*
 * Builds the general settings dialog, copies a TSettings object into its fields and writes the
 * accepted entries back into that same object. Fill has to run before OK can be used, because it
 * hands over the object the steps write to. OKBtnClick calls Steps, which checks one field after
 * another and stores as it goes, with OfferFolder asking about missing folders. The filling_ flag
 * separates changes made by code from those made by the user, and only the latter set modified_.
 * The e-mail dialog passed to the constructor decides whether alerts may stay switched on.
 */
#include "hotfolder/console/GeneralSettings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "hotfolder/console/DialogTexts.h"
#include "hotfolder/console/LabelledEdit.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/win/CodePage.h"

namespace sg {

namespace {

namespace fs = std::filesystem;

fs::path PathOf(const String& text) {
  return fs::path(win::Utf16ToUtf8(text));
}

// An empty name counts as missing. The error code overload makes a path that cannot be examined
// count as missing too, instead of raising.
bool FolderExists(const String& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(PathOf(folder), ec);
}

// The folder part of a file name, up to and including the last separator.
String FolderOf(const String& file) {
  // Both separators count: "logs/a.log" gives "logs/", while "a.log" gives an empty string.
  const size_t slash = file.find_last_of(u"/\\");
  return slash == String::npos ? String() : file.substr(0, slash + 1);
}

}  // namespace

// A folder that cannot be opened yields an empty list, because the iterator then starts at its
// end.
std::vector<String> LanguageNames(const String& folder) {
  std::vector<String> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(PathOf(folder), ec)) {
    String name = win::Utf8ToUtf16(entry.path().filename().string());
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() < 4 || vcl::UpperCase(name.substr(name.size() - 4)) != u".LNG")
      continue;
    // Every ".lng" goes, wherever it stands.
    for (size_t at; (at = vcl::UpperCase(name).find(u".LNG")) != String::npos;)
      name.erase(at, 4);
    names.push_back(CapitalizeFirst(name));
  }
  // The directory iterator promises no order, so the list is sorted to look the same each time.
  std::sort(names.begin(), names.end());
  return names;
}

TfmSettings::TfmSettings(vcl::TComponent* owner, TfmEMailSettings* email)
    : vcl::TForm(owner, u"TfmSettings", vcl::TFormBorderStyle::bsDialog), email_(email) {
  using namespace vcl;
  SetName(u"fmSettings");
  SetCaption(u"General Settings");
  Position = TPosition::poScreenCenter;
  SetClientSize(470, 410);
  ed_period_ = AddEdit(u"edPeriod", u"lbPeriod", u"Rescan period (s):", 12, 5, &lb_period_);
  ed_max_print_ =
      AddEdit(u"edMaxPrintTime", u"lbMaxPrintTime", u"Max print time (s):", 40, 6, &lb_max_print_);
  ed_non_converted_ = AddEdit(u"edNonCorverted", u"lbNonConverted", u"Non converted folder:", 68, 0,
                              &lb_non_converted_);
  ed_log_ = AddEdit(u"edLogFile", u"lbLogFileName", u"Log file name:", 96, 0, &lb_log_);
  ed_err_log_ =
      AddEdit(u"edErrLogFile", u"lbErrLogFileName", u"Error log file name:", 124, 0, &lb_err_log_);
  ed_max_log_ =
      AddEdit(u"edMaxLogSize", u"lbMaxLogSize", u"Max log size (kB):", 152, 6, &lb_max_log_);
  // Only digits and control keys reach the numeric fields.
  for (TEdit* edit : {ed_period_, ed_max_print_, ed_max_log_}) {
    // Codes 48 to 57 are the digits, and codes below 30 include Backspace (8). The minus sign (45)
    // and the blank (32) are dropped. Ctrl+V (22) passes, so pasted text can still be something
    // other than a number and Steps has to parse it.
    edit->OnKeyPress = [](TObject*, char16_t& key) {
      if ((key >= 30 && key <= 47) || key > 57)
        key = 0;
    };
  }
  // Creates a caption and a combo box in the same columns AddEdit uses, 12 and 170, so that the
  // rows line up.
  auto combo = [this](const char16_t* name, const char16_t* label_name, const String& label,
                      int top, TComboBoxStyle style) {
    auto* l = new TLabel(this, this);
    l->SetName(label_name);
    l->SetBounds(12, top + 4, 150, 16);
    l->SetCaption(label);
    auto* c = new TComboBox(this, this, style);
    c->SetName(name);
    c->SetBounds(170, top, 288, 22);
    c->OnChange = [this](TObject*) {
      if (!filling_)
        modified_ = true;
    };
    return c;
  };
  cb_date_format_ = combo(u"cbDateFormat", u"lbDateTimeFormat", u"Date-Time format:", 180,
                          TComboBoxStyle::csDropDown);
  // The box is a csDropDown, so these patterns are suggestions and another one can be typed.
  cb_date_format_->SetItems({u"yyyy.mm.dd hh:nn", u"yyyy.mm.dd hh:nn:ss",
                             u"yyyy.mm.dd hh:nn:ss:zzz", u"dd.mm.yyyy hh:nn",
                             u"dd.mm.yyyy hh:nn:ss", u"dd.mm.yyyy hh:nn:ss:zzz"});
  auto* lb_email = new TLabel(this, this);
  lb_email->SetName(u"lbEmail");
  lb_email->SetBounds(12, 212, 150, 16);
  lb_email->SetCaption(u"E-Mail alerts:");
  chb_email_ = new TCheckBox(this, this);
  chb_email_->SetName(u"chbEmail");
  chb_email_->SetBounds(170, 208, 288, 22);
  chb_email_->SetCaption(u"Send notifications on errors");
  chb_email_->OnClick = [this](TObject*) { chbEmailClick(); };
  auto* smtp = new TButton(this, this);
  smtp->SetName(u"sbSMTPSettings");
  smtp->SetCaption(u"SMTP server settings");
  smtp->SetBounds(170, 234, 150, 24);
  smtp->OnClick = [this](TObject*) { sbSMTPSettingsClick(); };
  // The order of the two items matters: index 0 stands for a ServiceStartType of 0 and index 1 for
  // any other value, both in Fill and in Steps.
  cb_start_type_ = combo(u"cbStartType", u"lbServiceStartType", u"Service start type:", 268,
                         TComboBoxStyle::csDropDownList);
  cb_start_type_->SetItems({u"Manual   (Service will start on demand)",
                            u"Automatic   (Service will start at system startup)"});
  cb_language_ = combo(u"cbLanguage", u"lbLanguage", u"Interface language:", 298,
                       TComboBoxStyle::csDropDownList);

  ok_btn_ = new TButton(this, this);
  ok_btn_->SetName(u"OKBtn");
  ok_btn_->SetCaption(u"OK");
  ok_btn_->SetBounds(290, 370, 80, 26);
  ok_btn_->SetDefault(true);
  ok_btn_->OnClick = [this](TObject*) { OKBtnClick(); };
  cancel_btn_ = new TButton(this, this);
  cancel_btn_->SetName(u"CancelBtn");
  cancel_btn_->SetCaption(u"Cancel");
  cancel_btn_->SetBounds(378, 370, 80, 26);
  cancel_btn_->ModalResult = mrCancel;
  cancel_btn_->Cancel = true;

  // Each showing starts as unmodified. The check box is set here under filling_, so that its click
  // handler neither marks a change nor opens the e-mail dialog. The null test covers a form shown
  // before Fill.
  OnShow = [this](TObject*) {
    modified_ = false;
    filling_ = true;
    chb_email_->SetChecked(settings_ && settings_->EMailAlerts != 0);
    filling_ = false;
    chb_email_->SetEnabled(!read_only_);
  };
}

vcl::TEdit* TfmSettings::AddEdit(const char16_t* name,
                                 const char16_t* label_name,
                                 const String& label,
                                 int top,
                                 int max_length,
                                 vcl::TLabel** label_out) {
  // Numbers get a short field, texts (no limit) a long one.
  auto* edit = AddLabelledEdit(this, name, label_name, label, top, max_length,
                               {12, 150, 170, max_length > 0 ? 80 : 288}, label_out);
  // Fill sets the texts by code, and the flag keeps that from counting as an edit.
  edit->OnChange = [this](vcl::TObject*) {
    if (!filling_)
      modified_ = true;
  };
  return edit;
}

// Keeps a pointer to `settings`, so the object must outlive the use of the dialog. It leaves
// modified_ alone, which is reset when the form is shown.
void TfmSettings::Fill(TSettings& settings, bool read_only, const String& program_folder) {
  settings_ = &settings;
  read_only_ = read_only;
  filling_ = true;
  ed_period_->SetText(vcl::IntToStr(settings.Period));
  ed_max_print_->SetText(vcl::IntToStr(settings.MaxPrintTime));
  ed_max_log_->SetText(vcl::IntToStr(settings.MaxLogFileSize));
  ed_non_converted_->SetText(settings.NonConvertedFolder);
  ed_log_->SetText(settings.LogFileName);
  ed_err_log_->SetText(settings.ErrLogFileName);
  cb_date_format_->SetText(settings.DateTimeString);
  cb_start_type_->SetItemIndex(settings.ServiceStartType != 0 ? 1 : 0);
  cb_language_->ClearItems();
  const std::vector<String> languages = LanguageNames(program_folder);
  if (!languages.empty()) {
    cb_language_->SetItems(languages);
    // Stays -1, meaning no selection, when no file matches the stored language. The comparison
    // ignores case, so "german" selects "German".
    int selected = -1;
    for (size_t i = 0; i < languages.size(); ++i) {
      if (vcl::UpperCase(languages[i]) == vcl::UpperCase(settings.Language))
        selected = static_cast<int>(i);
    }
    cb_language_->SetItemIndex(selected);
  }
  filling_ = false;
  // The state of this button also tells sbSMTPSettingsClick whether the e-mail dialog is to be
  // read-only.
  ok_btn_->SetEnabled(!read_only);
  // At first start the dialog cannot be cancelled. OKBtnClick matches this by running the checks
  // even when nothing was changed.
  cancel_btn_->SetEnabled(!settings.FirstStart);
}

// Unticking only marks the change. Ticking reloads the e-mail fields first, since Validate judges
// them as they stand, and opens the e-mail dialog if they are not valid.
void TfmSettings::chbEmailClick() {
  if (filling_)
    return;
  modified_ = true;
  if (!chb_email_->Checked())
    return;
  String message;
  email_->Load();
  if (!email_->Validate(&message))
    sbSMTPSettingsClick();
}

void TfmSettings::sbSMTPSettingsClick() {
  email_->SetReadOnly(!ok_btn_->Enabled());
  email_->ShowModal();
  String message;
  // The e-mail dialog can be left with invalid values, so they are checked again and the alerts
  // are switched off if they still fail. Because filling_ keeps chbEmailClick out while the tick
  // is removed, modified_ is set by hand.
  if (!email_->Validate(&message) && chb_email_->Checked()) {
    modified_ = true;
    filling_ = true;
    chb_email_->SetChecked(false);
    filling_ = false;
  }
}

// Returns true when the folder exists, was created, or the user declined to create it; the entry
// is then kept with the folder still missing. Only a failed creation returns false, with the focus
// back on the field.
bool TfmSettings::OfferFolder(const String& folder, vcl::TEdit* focus, const String& failure_name) {
  if (FolderExists(folder))
    return true;
  if (vcl::MessageDlg(u"Folder " + folder + u" not found!\n\rCreate this folder?",
                      vcl::TMsgDlgType::mtConfirmation, vcl::mbOKCancel, 0) != vcl::mrOk)
    return true;
  // A file name without a folder part leaves nothing to create.
  if (folder.empty())
    throw vcl::Exception(u"No folder to create");
  std::error_code ec;
  // Success is judged by looking for the folder again, not by the result of the call, which is
  // also false when there was nothing left to create.
  fs::create_directories(PathOf(folder), ec);
  if (!FolderExists(folder)) {
    vcl::MessageDlg(u"Could not create " + failure_name + u"!", vcl::TMsgDlgType::mtWarning,
                    vcl::mbOK, 0);
    SetFocus(focus->Handle());
    return false;
  }
  return true;
}

// Each step stores its value before the next one is checked, so a false result means that the
// earlier entries are already in the settings. Corrections that need no decision are collected in
// `note`, which OKBtnClick shows once at the end.
bool TfmSettings::Steps(String& note) {
  using vcl::MessageDlg;
  using vcl::TMsgDlgType;
  // Puts a usable default into the field without storing it; it is read and stored at the next OK.
  // The constant false lets a step warn and stop in one return statement.
  auto refuse = [](vcl::TEdit* edit, const String& text, const String& warning) {
    MessageDlg(warning, TMsgDlgType::mtWarning, vcl::mbOK, 0);
    edit->SetText(text);
    SetFocus(edit->Handle());
    return false;
  };
  TSettings& s = *settings_;
  int32_t value = 0;
  // 1. Rescan period.
  if (!vcl::TryStrToInt(vcl::Trim(ed_period_->Text()), &value))
    return refuse(ed_period_, u"2",
                  QuoteTrimmed(lb_period_->Caption(), 1) + u" field must contain positive value.");
  s.Period = value;
  // An entry of 0 is a valid number, so it is corrected to 2 and noted instead of being refused.
  if (value == 0) {
    s.Period = 2;
    ed_period_->SetText(u"2");
    note += QuoteTrimmed(lb_period_->Caption(), 1) + u" set to 2\n\r";
  }
  // 2. Maximum print time.
  if (!vcl::TryStrToInt(vcl::Trim(ed_max_print_->Text()), &value))
    return refuse(
        ed_max_print_, u"300",
        QuoteTrimmed(lb_max_print_->Caption(), 1) + u" field must contain positive value > 10.");
  s.MaxPrintTime = value;
  // 10 is kept, while 9 becomes 120 and is noted. Only text that is not a number is refused, and
  // then the field offers 300.
  if (value < 10) {
    s.MaxPrintTime = 120;
    ed_max_print_->SetText(u"120");
    note += QuoteTrimmed(lb_max_print_->Caption(), 1) + u" set to 120\n\r";
  }
  // 3. The folder for failed documents.
  s.SetNonConvertedFolder(vcl::Trim(ed_non_converted_->Text()));
  // The text was trimmed, so an entry of blanks alone is refused as well.
  if (s.NonConvertedFolder.empty()) {
    MessageDlg(u"Please choose " + QuoteTrimmed(lb_non_converted_->Caption(), 1) + u"!",
               TMsgDlgType::mtWarning, vcl::mbOK, 0);
    SetFocus(ed_non_converted_->Handle());
    return false;
  }
  if (!OfferFolder(s.NonConvertedFolder, ed_non_converted_, QuoteTrimmed(s.NonConvertedFolder, 0)))
    return false;
  // 4. and 5. The logs' folders.
  s.LogFileName = vcl::Trim(ed_log_->Text());
  // The log name may be empty, and then no folder is looked for. For "logs/a.log" the folder
  // checked is "logs/".
  if (!s.LogFileName.empty() &&
      !OfferFolder(FolderOf(s.LogFileName), ed_log_, QuoteTrimmed(lb_log_->Caption(), 1)))
    return false;
  s.ErrLogFileName = vcl::Trim(ed_err_log_->Text());
  if (!s.ErrLogFileName.empty() && !OfferFolder(FolderOf(s.ErrLogFileName), ed_err_log_,
                                                QuoteTrimmed(FolderOf(s.ErrLogFileName), 0)))
    return false;
  // 6. Maximum log size.
  if (!vcl::TryStrToInt(vcl::Trim(ed_max_log_->Text()), &value))
    return refuse(
        ed_max_log_, u"512",
        QuoteTrimmed(lb_max_log_->Caption(), 1) + u" field must contain positive value > 10.");
  s.MaxLogFileSize = value;
  // Same rule as for the print time: 10 is kept, 9 becomes 512. This note has no line break
  // because it is the last one.
  if (value < 10) {
    s.MaxLogFileSize = 512;
    ed_max_log_->SetText(u"512");
    note += QuoteTrimmed(lb_max_log_->Caption(), 1) + u" set to 512";
  }
  // 7. The rest as chosen.
  s.EMailAlerts = chb_email_->Checked() ? 1 : 0;
  s.DateTimeString = cb_date_format_->Text();
  // No selection gives an index of -1, which is stored as 0 like the first item.
  s.ServiceStartType = cb_start_type_->ItemIndex() > 0 ? 1 : 0;
  s.SetLanguage(cb_language_->Text());
  return true;
}

void TfmSettings::OKBtnClick() {
  // Without a change the dialog reports Cancel, so the caller sees no new settings. First start is
  // excepted because the entries must pass the checks once.
  if (!modified_ && !settings_->FirstStart) {
    SetModalResult(vcl::mrCancel);
    return;
  }
  String note;
  bool done = false;
  // A step that raises, such as OfferFolder with no folder to create, ends in one general message
  // and the dialog stays open.
  try {
    done = Steps(note);
  } catch (const std::exception&) {
    vcl::MessageDlg(u"Error in parameters!", vcl::TMsgDlgType::mtError, vcl::mbOK, 0);
    return;
  }
  if (!done)
    return;
  // The corrected values are already stored and shown in the fields, so this only informs before
  // the dialog closes.
  if (!note.empty())
    vcl::MessageDlg(note, vcl::TMsgDlgType::mtWarning, vcl::mbOK, 0);
  SetModalResult(vcl::mrOk);
}

}  // namespace sg
