// The general settings dialog: rescan period, print time limit, the folder for failed
// documents, the logs, the date-time pattern, e-mail alerts, the service start type and the
// interface language, checked and corrected on OK and written into the main window's settings.
#pragma once

#include "hotfolder/console/EMailSettings.h"
#include "hotfolder/shared/Settings.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

// The language names of the ".lng" files in `folder` (".lng" removed ignoring case, first
// letter upper case), sorted.
std::vector<String> LanguageNames(const String& folder);

class TfmSettings : public vcl::TForm {
 public:
  TfmSettings(vcl::TComponent* owner, TfmEMailSettings* email);

  // Fills the fields from `settings`, which OK then writes into; the languages offered are
  // the files in `program_folder`.
  void Fill(TSettings& settings, bool read_only, const String& program_folder);
  // OK: without a change (and not at first start) closes with Cancel; otherwise checks and
  // stores the entries step by step, a failed step leaving the dialog open.
  void OKBtnClick();
  void chbEmailClick();
  void sbSMTPSettingsClick();
  bool Modified() const { return modified_; }

 private:
  vcl::TEdit* AddEdit(const char16_t* name,
                      const char16_t* label_name,
                      const String& label,
                      int top,
                      int max_length,
                      vcl::TLabel** label_out);
  bool Steps(String& note);
  // Asks to create a missing folder; false when the dialog must stay open.
  bool OfferFolder(const String& folder, vcl::TEdit* focus, const String& failure_name);

  TfmEMailSettings* email_;
  TSettings* settings_ = nullptr;
  bool read_only_ = false;
  bool modified_ = false;
  bool filling_ = false;
  vcl::TLabel *lb_period_, *lb_max_print_, *lb_non_converted_, *lb_log_, *lb_err_log_, *lb_max_log_;
  vcl::TEdit *ed_period_, *ed_max_print_, *ed_non_converted_, *ed_log_, *ed_err_log_, *ed_max_log_;
  vcl::TComboBox *cb_date_format_, *cb_start_type_, *cb_language_;
  vcl::TCheckBox* chb_email_;
  vcl::TButton *ok_btn_, *cancel_btn_;
};

}  // namespace sg
