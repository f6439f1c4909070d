// The e-mail settings dialog: the SMTP settings of the processor's alerts, loaded from the
// product key each time it is shown, validated, saved back, and a test message.
#pragma once

#include "hotfolder/shared/Msg2Send.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

class TfmEMailSettings : public vcl::TForm {
 public:
  explicit TfmEMailSettings(vcl::TComponent* owner);

  // Fills the fields from the product key; the fields keep their texts when it cannot be read.
  void Load();
  // Checks the fields as they stand. Valid: the fields are stored and `message` is empty.
  // Invalid: "Incorrect values:\n\r" and one line per fault.
  bool Validate(String* message);
  // Copies the fields into the message settings; raises for a port outside 1 to 65535 or a
  // password the settings cannot hold, so that nothing is cut or wrapped.
  void Store();
  // OK: validate; a refusal asks Cancel (stay) or Ignore (save anyway); a save closes with OK,
  // a failed save shows "Error Saving parameters!" and closes with Cancel.
  void OKBtnClick();
  // Test: validate and send; the result as information, or with the faults as a warning.
  void btTestClick();
  void cbAuthTypeChange();
  // Read-only settings leave only Cancel.
  void SetReadOnly(bool read_only);

  TMsg2Send& Message() { return msg_; }

 private:
  vcl::TEdit* AddEdit(const char16_t* name,
                      const char16_t* label_name,
                      const String& label,
                      int top,
                      vcl::TLabel** label_out);

  TMsg2Send msg_;
  vcl::TLabel *lb_server_, *lb_auth_type_, *lb_port_, *lb_user_, *lb_pwd_, *lb_from_, *lb_to_,
      *lb_reply_;
  vcl::TEdit *ed_server_, *ed_port_, *ed_user_, *ed_pwd_, *ed_from_, *ed_to_, *ed_reply_;
  vcl::TComboBox* cb_auth_type_;
  vcl::TCheckBox* cb_plain_auth_;
  vcl::TButton *bt_test_, *ok_btn_, *cancel_btn_;
};

}  // namespace sg
