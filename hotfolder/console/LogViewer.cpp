/*
 * Shows the common or the error log file in a read-only memo and can delete the one being shown.
 * ShowLog does the loading and remembers its choice in error_log_, which tbClearClick uses to pick
 * the file and to reload afterwards. The file names are read from the settings at each call, so a
 * changed name takes effect at the next one.
 */
#include "hotfolder/console/LogViewer.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "hotfolder/console/Language.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/CodePage.h"

namespace sg {

// Builds the controls but loads no file; the memo is filled only by ShowLog. The settings are kept
// as a pointer and must outlive the form.
TfmLogFiles::TfmLogFiles(vcl::TComponent* owner, const TSettings* settings)
    : vcl::TForm(owner, u"TfmLogFiles", vcl::TFormBorderStyle::bsSizeable), settings_(settings) {
  using namespace vcl;
  SetName(u"fmLogFiles");
  SetCaption(u"Common Events Log Files");
  Position = TPosition::poScreenCenter;
  SetClientSize(560, 360);
  auto* bar = new TToolBar(this, this);
  // FitToolButton looks for this name and leaves the buttons of this toolbar at their own width.
  bar->SetName(u"tbLogFiles");
  bar->SetHeight(26);
  bar->SetAlign(TAlign::alTop);
  bar->ShowCaptions = true;
  auto button = [this, bar](const char16_t* name, const String& caption, TToolButtonStyle style) {
    auto* b = new TToolButton(this, bar);
    b->SetName(name);
    b->Style = style;
    b->SetCaption(caption);
    return b;
  };
  tb_common_ = button(u"tbCommonLog", u"Common log file  ", TToolButtonStyle::tbsCheck);
  tb_common_->Grouped = true;
  tb_common_->OnClick = [this](TObject*) { tbCommonLogClick(); };
  tb_error_ = button(u"tbErrorLog", u"Error log file", TToolButtonStyle::tbsCheck);
  tb_error_->Grouped = true;
  tb_error_->OnClick = [this](TObject*) { tbErrorLogClick(); };
  button(u"tbSeparator", u"", TToolButtonStyle::tbsSeparator);
  tb_clear_ = button(u"tbClear", u"Clear log", TToolButtonStyle::tbsButton);
  tb_clear_->OnClick = [this](TObject*) { tbClearClick(); };
  bar->Arrange();

  auto* bottom = new TPanel(this, this);
  bottom->SetName(u"paBottom");
  bottom->SetHeight(40);
  bottom->SetAlign(TAlign::alBottom);
  bottom->BevelOuter = TBevelCut::bvNone;
  auto* ok = new TButton(this, bottom);
  ok->SetName(u"OKBtn");
  ok->SetCaption(u"OK");
  ok->SetBounds(472, 8, 80, 26);
  ok->SetDefault(true);
  // Being both the default and the cancel button, it closes the form on Enter and on Esc.
  ok->Cancel = true;
  ok->ModalResult = mrOk;
  memo_ = new TMemo(this, this);
  memo_->SetName(u"Memo1");
  memo_->SetAlign(TAlign::alClient);
  memo_->SetReadOnly(true);
  Realign();
  tb_common_->SetDown(true);
}

void TfmLogFiles::ShowLog(bool error_log) {
  error_log_ = error_log;
  tb_common_->SetDown(!error_log);
  tb_error_->SetDown(error_log);
  memo_->SetLines({});
  const String& name = error_log ? settings_->ErrLogFileName : settings_->LogFileName;
  std::error_code ec;
  const std::string path = win::Utf16ToUtf8(name);
  // An empty name, a folder or a path that cannot be examined counts as no file, without raising.
  const bool exists = !name.empty() && std::filesystem::is_regular_file(path, ec);
  tb_clear_->SetEnabled(exists);
  if (!exists) {
    memo_->SetLines(
        {error_log ? u"Error Log file not found (empty)." : u"Log file not found (empty)."});
    return;
  }
  // Read in binary and as a whole, because DecodeText needs the untouched bytes to recognise the
  // encoding.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  memo_->SetLines(vcl::SplitLines(DecodeText(bytes)));
}

void TfmLogFiles::tbClearClick() {
  const String question =
      u"Do you want to clear " + String(error_log_ ? u"error" : u"main") + u" log file?";
  if (vcl::MessageDlg(question, vcl::TMsgDlgType::mtConfirmation, vcl::mbYesNo, 0) != vcl::mrYes)
    return;
  const String& name = error_log_ ? settings_->ErrLogFileName : settings_->LogFileName;
  std::error_code ec;
  // Clearing removes the file itself. A failure raises nothing; the reload shows the outcome,
  // either the "not found" text or the contents that are still there.
  std::filesystem::remove(win::Utf16ToUtf8(name), ec);
  ShowLog(error_log_);
}

}  // namespace sg
