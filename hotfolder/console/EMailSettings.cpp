#include "hotfolder/console/EMailSettings.h"

#include "hotfolder/console/DialogTexts.h"
#include "hotfolder/console/LabelledEdit.h"
#include "hotfolder/shared/Settings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"

namespace sg {

namespace {

// The port field's value when it holds 1 to 65535, else 0.
uint16_t PortOf(const String& text) {
  if (text.empty() || text.size() > 6)
    return 0;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9')
      return 0;
    value = value * 10 + (c - u'0');
  }
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

TfmEMailSettings::TfmEMailSettings(vcl::TComponent* owner)
    : vcl::TForm(owner, u"TfmEMailSettings", vcl::TFormBorderStyle::bsDialog) {
  using namespace vcl;
  SetName(u"fmEMailSettings");
  SetCaption(u"Send Mail Settings");
  Position = TPosition::poScreenCenter;
  SetClientSize(400, 326);
  ed_server_ = AddEdit(u"edSMTPServer", u"lbServer", u"SMTP sever:", 12, &lb_server_);

  lb_auth_type_ = new TLabel(this, this);
  lb_auth_type_->SetName(u"lbAuthType");
  lb_auth_type_->SetBounds(12, 44, 140, 16);
  lb_auth_type_->SetCaption(u"Authentication type:");
  cb_auth_type_ = new TComboBox(this, this, TComboBoxStyle::csDropDownList);
  cb_auth_type_->SetName(u"cbAuthType");
  cb_auth_type_->SetBounds(156, 40, 230, 22);
  cb_auth_type_->SetItems({u"None", u"SMTP Authentication (RFC 2554)"});
  cb_auth_type_->SetItemIndex(0);
  cb_auth_type_->OnChange = [this](TObject*) { cbAuthTypeChange(); };

  ed_port_ = AddEdit(u"edPort", u"lbPort", u"Port:", 72, &lb_port_);
  ed_port_->SetWidth(60);
  ed_port_->SetMaxLength(6);
  ed_port_->SetText(u"25");
  // Digits only; control characters (backspace) pass.
  ed_port_->OnKeyPress = [](TObject*, char16_t& key) {
    if (key >= u' ' && (key < u'0' || key > u'9'))
      key = 0;
  };
  ed_user_ = AddEdit(u"edUser", u"lbUser", u"User (Logon Name):", 102, &lb_user_);
  ed_pwd_ = AddEdit(u"edPWD", u"lbPWD", u"Password:", 132, &lb_pwd_);
  ed_pwd_->SetPasswordChar(u'*');
  ed_from_ = AddEdit(u"edFrom", u"lbFrom", u"From Address:", 162, &lb_from_);
  ed_to_ = AddEdit(u"edTo", u"lbTo", u"To Address:", 192, &lb_to_);
  ed_reply_ = AddEdit(u"edReply", u"lbReply", u"Reply-To  Address:", 222, &lb_reply_);

  // Off unless the user sets it: without it the password goes only over TLS.
  cb_plain_auth_ = new TCheckBox(this, this);
  cb_plain_auth_->SetName(u"cbPlainAuth");
  cb_plain_auth_->SetBounds(156, 252, 230, 20);
  cb_plain_auth_->SetCaption(u"Allow password without TLS");

  auto button = [this](const char16_t* name, const String& caption, int left) {
    auto* b = new TButton(this, this);
    b->SetName(name);
    b->SetCaption(caption);
    b->SetBounds(left, 288, 80, 26);
    return b;
  };
  bt_test_ = button(u"btTest", u"Test", 12);
  bt_test_->OnClick = [this](TObject*) { btTestClick(); };
  ok_btn_ = button(u"OKBtn", u"OK", 220);
  ok_btn_->SetDefault(true);
  ok_btn_->OnClick = [this](TObject*) { OKBtnClick(); };
  cancel_btn_ = button(u"CancelBtn", u"Cancel", 306);
  cancel_btn_->ModalResult = mrCancel;
  cancel_btn_->Cancel = true;
  cbAuthTypeChange();
  OnShow = [this](TObject*) { Load(); };
}

vcl::TEdit* TfmEMailSettings::AddEdit(const char16_t* name,
                                      const char16_t* label_name,
                                      const String& label,
                                      int top,
                                      vcl::TLabel** label_out) {
  return AddLabelledEdit(this, name, label_name, label, top, 256, {12, 140, 156, 230}, label_out);
}

void TfmEMailSettings::Load() {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  if (!msg_.LoadFromRegistryKey(reg, kProductKey))
    return;
  ed_server_->SetText(msg_.Host());
  cb_auth_type_->SetItemIndex(msg_.GetAuthType());
  ed_port_->SetText(vcl::IntToStr(msg_.GetPort()));
  ed_user_->SetText(msg_.UserName());
  ed_pwd_->SetText(win::Utf8ToUtf16(msg_.GetPassword()));
  ed_from_->SetText(msg_.From());
  ed_reply_->SetText(msg_.ReplyTo());
  ed_to_->SetText(msg_.Recipients());
  cb_plain_auth_->SetChecked(msg_.AllowPlainAuth());
}

void TfmEMailSettings::cbAuthTypeChange() {
  const bool auth = cb_auth_type_->ItemIndex() > 0;
  for (vcl::TControl* c :
       {static_cast<vcl::TControl*>(ed_user_), static_cast<vcl::TControl*>(ed_pwd_),
        static_cast<vcl::TControl*>(lb_user_), static_cast<vcl::TControl*>(lb_pwd_),
        static_cast<vcl::TControl*>(cb_plain_auth_)})
    c->SetEnabled(auth);
}

bool TfmEMailSettings::Validate(String* message) {
  String m;
  if (ed_server_->Text().empty())
    m += u"Missing " + QuoteTrimmed(lb_server_->Caption(), 1) + u".\n\r";
  if (PortOf(ed_port_->Text()) == 0)
    m += u"Incorrect " + QuoteTrimmed(lb_port_->Caption(), 1) + u": 1 to 65535.\n\r";
  if (cb_auth_type_->ItemIndex() > 0 && (ed_user_->Text().empty() || ed_pwd_->Text().empty()))
    m += u"Missing " + QuoteTrimmed(lb_user_->Caption(), 1) + u" or " +
         QuoteTrimmed(lb_pwd_->Caption(), 1) + u".\n\r";
  if (win::Utf16ToUtf8(ed_pwd_->Text()).size() > kMaxPasswordBytes)
    m += u"Too long " + QuoteTrimmed(lb_pwd_->Caption(), 1) + u": at most 240 bytes.\n\r";
  const String to = ed_to_->Text();
  if (to.empty() || to.find(u'@') == String::npos)
    m += u"Missing " + QuoteTrimmed(lb_to_->Caption(), 1) + u".\n\r";
  if (!m.empty()) {
    *message = u"Incorrect values:\n\r" + m;
    return false;
  }
  message->clear();
  Store();
  return true;
}

void TfmEMailSettings::Store() {
  const uint16_t port = PortOf(ed_port_->Text());
  if (port == 0)
    throw vcl::Exception(u"\"" + ed_port_->Text() + u"\" is not a port from 1 to 65535");
  if (!msg_.SetPassword(win::Utf16ToUtf8(ed_pwd_->Text())))
    throw vcl::Exception(u"The password is longer than 240 bytes");
  msg_.SetHost(ed_server_->Text());
  msg_.SetAuthType(cb_auth_type_->ItemIndex() > 0 ? cb_auth_type_->ItemIndex() : 0);
  msg_.SetPort(port);
  msg_.SetUserName(ed_user_->Text());
  msg_.SetFrom(ed_from_->Text());
  msg_.SetRecipients(ed_to_->Text());
  msg_.SetReplyTo(ed_reply_->Text());
  msg_.SetAllowPlainAuth(cb_plain_auth_->Checked());
}

void TfmEMailSettings::OKBtnClick() {
  String message;
  if (!Validate(&message)) {
    // A message box offers no Cancel and Ignore pair: Continue ignores the faults, Cancel and
    // Try Again keep the dialog open.
    if (MessageBoxW(Handle(), message.c_str(), u"Confirm",
                    MB_CANCELTRYCONTINUE | MB_ICONQUESTION) != IDCONTINUE)
      return;
    Store();
  }
  bool saved = false;
  try {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    saved = msg_.SaveToRegistryKey(reg, kProductKey);
  } catch (const std::exception&) {
    saved = false;
  }
  if (!saved)
    vcl::MessageDlg(u"Error Saving parameters!", vcl::TMsgDlgType::mtError, vcl::mbOK, 0);
  SetModalResult(saved ? vcl::mrOk : vcl::mrCancel);
}

void TfmEMailSettings::btTestClick() {
  String message, result;
  const bool sent = Validate(&message) && msg_.Send(&result);
  if (sent)
    vcl::MessageDlg(result, vcl::TMsgDlgType::mtInformation, vcl::mbOK, 0);
  else
    vcl::MessageDlg(message + result, vcl::TMsgDlgType::mtWarning, vcl::mbOK, 0);
}

void TfmEMailSettings::SetReadOnly(bool read_only) {
  ok_btn_->SetEnabled(!read_only);
  bt_test_->SetEnabled(!read_only);
}

}  // namespace sg
