// Language files applied to the main window and the settings dialog: captions by Name in one
// namespace, lists, the status table (never past its end), columns and panels, encodings, and
// the missing-file message.
#include "hotfolder/console/Language.h"

#include <gtest/gtest.h>

#include "hotfolder/console/MainForm.h"
#include "platform/user/Testing.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

class LanguageTest : public ::testing::Test {
 protected:
  LanguageTest() {
    user::ResetScript();
    hooks_.service_status = [](const TStatusState&, const TStatusTexts& texts) {
      return TServiceView{texts[0]};
    };
    hooks_.program_folder = win::Utf8ToUtf16(dir_.path() + "/");
    form_ = std::make_unique<TSluicegate_fmMain>(nullptr, hooks_);
  }
  String CaptionOf(vcl::TComponent* owner, const char16_t* name) {
    auto* control = dynamic_cast<vcl::TControl*>(owner->FindComponent(name));
    return control ? control->Caption() : u"<missing>";
  }
  void Write(const std::string& name, const std::string& bytes) {
    tsl::testing::WriteFile(dir_.File(name), bytes);
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  TConsoleHooks hooks_ = DefaultHooks();
  std::unique_ptr<TSluicegate_fmMain> form_;
};

TEST_F(LanguageTest, LinesApplyByNameEverywhereButTheMailDialog) {
  std::string status = "lbStatus=";
  for (int i = 0; i < 30; ++i)
    status += (i ? "," : "") + std::string("S") + std::to_string(i);
  Write("Test.lng",
        "OKBtn=Ok\r\n"
        "okbtn=ignored, the first line wins\r\n"
        "tbAbout=X\r\n"
        "no equals sign here\r\n"
        "Sluicegate_fmMain=Schaltzentrale\r\n"
        "cbStartType=Manual,Automatic\r\n"
        "tbNew=Neue Regel\r\n"
        "Columns[1]=Typ\r\n" +
            status + "\r\n");
  form_->LoadLanguage(u"Test");
  TfmSettings* settings = form_->SettingsDialog();
  EXPECT_EQ(CaptionOf(settings, u"OKBtn"), u"Ok");
  EXPECT_EQ(CaptionOf(form_->EMailDialog(), u"OKBtn"), u"OK")
      << "the e-mail dialog keeps its texts";
  EXPECT_EQ(CaptionOf(form_.get(), u"tbAbout"), u"About") << "one character changes nothing";
  // Only a button whose caption the file sets is fitted; the left column's others keep their
  // captions unpadded and sit side by side, as the reference snapshot below shows.
  EXPECT_EQ(CaptionOf(form_.get(), u"tbStartService"), u"Start service");
  EXPECT_EQ(CaptionOf(form_.get(), u"tbLogs"), u"Event logs");
  EXPECT_EQ(form_->Caption(), u"Schaltzentrale");
  EXPECT_EQ(CaptionOf(form_.get(), u"tbNew"), u"Neue Regel");
  form_->UpdateRuleActions();
  EXPECT_EQ(CaptionOf(form_.get(), u"tbNew"), u"Neue Regel") << "kept through the action";
  auto* start_type = dynamic_cast<vcl::TComboBox*>(settings->FindComponent(u"cbStartType"));
  ASSERT_NE(start_type, nullptr);
  EXPECT_EQ(start_type->ItemCount(), 2);
  EXPECT_EQ(start_type->Item(1), u"Automatic");
  // 30 pieces fill the 17 entries and no more.
  for (size_t i = 0; i < kStatusTextCount; ++i)
    EXPECT_EQ(form_->StatusTexts()[i], u"S" + vcl::IntToStr(static_cast<int64_t>(i)));
  // Column lines apply whatever they say; missing ones empty the caption.
  EXPECT_EQ(form_->RuleList()->Columns[1].Caption, u"Typ");
  EXPECT_EQ(form_->RuleList()->Columns[0].Caption, u"");

  // The window as the file leaves it, like its reference.
  const std::string png = dir_.File("main-language.png");
  ASSERT_TRUE(user::SnapshotWindow(form_->Handle(), png));
  auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  auto result = tsl::testing::RunProgram(
      {tsl::testing::OracleTool("compare"), "-metric", "AE", "-fuzz", "2%",
       tsl::testing::TestDataPath("hotfolder/console/main-window-language.png"), png, "null:"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(LanguageTest, EncodingsAndTheMissingFile) {
  const std::string utf16_bom = "\xFF\xFE";
  std::string utf16 = utf16_bom;
  for (char c : std::string("tbLogs=Protokolle\r\nPanels[0]=Ruhig,Wartet\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  Write("Utf16.lng", utf16);
  form_->LoadLanguage(u"Utf16");
  // The left column's buttons carry the blanks that fit them to their toolbar.
  EXPECT_EQ(vcl::TrimRight(CaptionOf(form_.get(), u"tbLogs")), u"Protokolle");
  EXPECT_EQ(form_->StatusTexts()[11], u"Ruhig");
  EXPECT_EQ(form_->StatusTexts()[12], u"Wartet");
  EXPECT_EQ(form_->StatusBar()->Panels[0].Text, u"Ruhig");

  Write("Utf8.lng",
        "tbLogs=Journ\xC3\xA9"
        "aux\n");
  form_->LoadLanguage(u"Utf8");
  EXPECT_EQ(vcl::TrimRight(CaptionOf(form_.get(), u"tbLogs")), u"Journ\u00e9aux");
  EXPECT_EQ(form_->StatusBar()->Panels[0].Text, u"") << "no panel 0 line empties \"Inactive\"";

  form_->LoadLanguage(u"Gone");
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text,
            u"File \"" + hooks_.program_folder + u"Gone.lng\" not found!");
  EXPECT_EQ(vcl::TrimRight(CaptionOf(form_.get(), u"tbLogs")), u"Journ\u00e9aux")
      << "the texts stay";
}

// The shipped English file names components that exist and keeps their texts.
TEST_F(LanguageTest, TheShippedEnglishFileKeepsTheTexts) {
  const std::string english = tsl::testing::ReadFile(std::string(std::getenv("TSL_SOURCE_DIR")) +
                                                     "/hotfolder/console/English.lng");
  ASSERT_FALSE(english.empty());
  Write("English.lng", english);
  form_->LoadLanguage(u"English");
  EXPECT_EQ(form_->Caption(), kConsoleTitle);
  EXPECT_EQ(vcl::TrimRight(CaptionOf(form_.get(), u"tbMainSettings")), u"Settings");
  EXPECT_EQ(form_->RuleList()->Columns[2].Caption, u"Input folder");
  EXPECT_EQ(form_->StatusTexts()[11], u"Inactive");
  EXPECT_EQ(form_->StatusTexts()[16], u"Please specify");
  EXPECT_EQ(form_->StatusBar()->Panels[1].Text, u" Docs in queue: -");
  EXPECT_TRUE(user::MessageBoxLog().empty());
}

}  // namespace
}  // namespace sg
