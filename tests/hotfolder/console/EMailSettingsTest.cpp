// The e-mail settings dialog: its checks (with the port held to 1-65535 and a password over 240
// bytes refused, both as lines of their own), OK with Cancel and Ignore in a scripted session,
// the stored settings shown again, and a test message to a local SMTP peer.
#include "hotfolder/console/EMailSettings.h"
#include "hotfolder/console/GeneralSettings.h"

#include <gtest/gtest.h>

#include "hotfolder/shared/Settings.h"
#include "platform/user/Testing.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

class EMailSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    TSettings().SaveToRegistry(reg, kProductKey);
  }
  void Set(const char16_t* name, const String& text) {
    if (auto* edit = dynamic_cast<vcl::TEdit*>(form_.FindComponent(name)))
      edit->SetText(text);
    else
      ADD_FAILURE() << win::Utf16ToUtf8(name);
  }
  void SetAuth(int index) {
    auto* combo = dynamic_cast<vcl::TComboBox*>(form_.FindComponent(u"cbAuthType"));
    ASSERT_NE(combo, nullptr);
    combo->SetItemIndex(index);
    form_.cbAuthTypeChange();
  }
  void FillValid() {
    Set(u"edSMTPServer", u"mail.example");
    Set(u"edPort", u"25");
    Set(u"edTo", u"ops@example.org");
    Set(u"edFrom", u"sluicegate@example.org");
  }
  static void LoadStored(TMsg2Send& msg) {
    vcl::TRegistry reg;
    reg.SetRootKey(HKEY_USERS);
    EXPECT_TRUE(msg.LoadFromRegistryKey(reg, kProductKey));
  }

  tsl::testing::ScopedMachineRoot root_;
  TfmEMailSettings form_{nullptr};
};

TEST_F(EMailSettingsTest, ChecksReportEachFaultOnItsOwnLine) {
  const String password_241(241, u'p');
  struct Case {
    const char16_t* field;
    String text;
    int auth;
    const char16_t* line;  // null: valid
  };
  const Case cases[] = {
      {u"edSMTPServer", u" ", 0, nullptr},  // a blank counts as a host
      {u"edSMTPServer", u"", 0, u"Missing \"SMTP sever\".\n\r"},
      {u"edPort", u"70000", 0, u"Incorrect \"Port\": 1 to 65535.\n\r"},
      {u"edPort", u"0", 0, u"Incorrect \"Port\": 1 to 65535.\n\r"},
      {u"edPort", u"", 0, u"Incorrect \"Port\": 1 to 65535.\n\r"},
      {u"edPort", u"65535", 0, nullptr},
      {u"edTo", u"ops.example.org", 0, u"Missing \"To Address\".\n\r"},
      {u"edPWD", u"", 1, u"Missing \"User (Logon Name)\" or \"Password\".\n\r"},
      {u"edPWD", password_241, 1, u"Too long \"Password\": at most 240 bytes.\n\r"},
      {u"edPWD", String(240, u'p'), 1, nullptr},
      {u"edUser", u"", 0, nullptr},  // no authentication: no user needed
  };
  for (const Case& c : cases) {
    FillValid();
    Set(u"edUser", u"alice");
    Set(u"edPWD", u"secret");
    SetAuth(c.auth);
    Set(c.field, c.text);
    String message;
    const bool valid = form_.Validate(&message);
    const std::string what = win::Utf16ToUtf8(c.field) + "=" + win::Utf16ToUtf8(c.text);
    if (c.line == nullptr) {
      EXPECT_TRUE(valid) << what << ": " << win::Utf16ToUtf8(message);
    } else {
      EXPECT_FALSE(valid) << what;
      EXPECT_EQ(message, u"Incorrect values:\n\r" + String(c.line)) << what;
    }
  }
  // Storing a refused port or password raises instead of saving a cut value.
  FillValid();
  Set(u"edPort", u"70000");
  EXPECT_THROW(form_.Store(), vcl::Exception);
  Set(u"edPort", u"25");
  Set(u"edPWD", password_241);
  EXPECT_THROW(form_.Store(), vcl::Exception);
  // User and password follow the authentication choice.
  SetAuth(0);
  EXPECT_FALSE(dynamic_cast<vcl::TControl*>(form_.FindComponent(u"edUser"))->Enabled());
  SetAuth(1);
  EXPECT_TRUE(dynamic_cast<vcl::TControl*>(form_.FindComponent(u"edPWD"))->Enabled());
}

// OK with a missing recipient asks; Cancel stays, Continue saves anyway. Showing again starts from
// what was stored, with the password read back.
TEST_F(EMailSettingsTest, OkAsksThenSavesAndShowingReloads) {
  user::Script(user::Expect()
                   .Class(u"TfmEMailSettings")
                   .SetText(user::Named(u"edSMTPServer"), u"mail.example")
                   .SetText(user::Named(u"edPort"), u"2525")
                   .Select(user::Named(u"cbAuthType"), 1)
                   .SetText(user::Named(u"edUser"), u"alice")
                   .SetText(user::Named(u"edPWD"), u"s\u00e9cret")
                   .SetText(user::Named(u"edTo"), u"nobody")
                   .Click(user::Named(u"OKBtn"))
                   .Click(user::Named(u"OKBtn")));
  user::Script(user::Expect().TextContains(u"Incorrect values:").Answer(IDCANCEL));
  user::Script(user::Expect().TextContains(u"Missing \"To Address\"").Answer(IDCONTINUE));
  EXPECT_EQ(form_.ShowModal(), vcl::mrOk);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  TMsg2Send stored;
  LoadStored(stored);
  EXPECT_EQ(stored.GetPort(), 2525);
  EXPECT_EQ(stored.GetAuthType(), 1);
  EXPECT_EQ(stored.GetPassword(),
            "s\xc3\xa9"
            "cret");
  EXPECT_EQ(stored.Recipients(), u"nobody");
  EXPECT_FALSE(stored.AllowPlainAuth()) << "plain-text authentication is off unless set";

  // Unsaved edits are dropped by the next showing.
  Set(u"edPort", u"99");
  String port;
  user::Script(user::Expect()
                   .Class(u"TfmEMailSettings")
                   .Call([&](HWND) {
                     port = dynamic_cast<vcl::TEdit*>(form_.FindComponent(u"edPort"))->Text();
                   })
                   .Cancel());
  EXPECT_EQ(form_.ShowModal(), vcl::mrCancel);
  EXPECT_EQ(port, u"2525");
}

TEST_F(EMailSettingsTest, PlainTextAuthenticationIsAnExplicitSettingThatIsKept) {
  auto* box = dynamic_cast<vcl::TCheckBox*>(form_.FindComponent(u"cbPlainAuth"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->Checked());
  SetAuth(0);
  EXPECT_FALSE(box->Enabled()) << "no account, no password to protect";
  SetAuth(1);
  EXPECT_TRUE(box->Enabled());
  FillValid();
  Set(u"edUser", u"alice");
  Set(u"edPWD", u"secret");
  box->SetChecked(true);
  String message;
  ASSERT_TRUE(form_.Validate(&message)) << win::Utf16ToUtf8(message);
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  ASSERT_TRUE(form_.Message().SaveToRegistryKey(reg, kProductKey));
  TMsg2Send stored;
  LoadStored(stored);
  EXPECT_TRUE(stored.AllowPlainAuth());
}

TEST_F(EMailSettingsTest, TestSendsToThePeer) {
  tsl::testing::SmtpPeer peer;
  ASSERT_NE(peer.port(), 0);
  FillValid();
  Set(u"edSMTPServer", u"127.0.0.1");
  Set(u"edPort", vcl::IntToStr(peer.port()));
  form_.btTestClick();
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text, u"EMail Message sent. ");
  EXPECT_TRUE(peer.HasMessage(1));
  // A refused field: the faults and no send.
  Set(u"edPort", u"70000");
  form_.btTestClick();
  EXPECT_EQ(user::MessageBoxLog().back().text,
            u"Incorrect values:\n\rIncorrect \"Port\": 1 to 65535.\n\r");
  EXPECT_FALSE(peer.HasMessage(2));
}

// The settings dialog's e-mail box: ticking it with incomplete stored settings opens the e-mail
// dialog, and closing that still incomplete unticks the box.
TEST_F(EMailSettingsTest, TickingAlertsWithIncompleteSettingsOpensTheDialog) {
  TfmSettings settings_dialog(nullptr, &form_);
  TSettings settings;
  settings.FirstStart = false;
  settings_dialog.Fill(settings, false, u"/nonexistent/");
  auto* box = dynamic_cast<vcl::TCheckBox*>(settings_dialog.FindComponent(u"chbEmail"));
  ASSERT_NE(box, nullptr);
  user::Script(user::Expect().Class(u"TfmEMailSettings").Cancel());
  box->SetChecked(true);
  settings_dialog.chbEmailClick();
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_FALSE(box->Checked());
  EXPECT_TRUE(settings_dialog.Modified());
}

}  // namespace
}  // namespace sg
