// The rule editor: one conversion rule's name, folders, filter, input handling, output format,
// colour depth, resolution and cropping, checked on OK (or however it closes at first start)
// and saved to the rule's key.
#pragma once

#include "hotfolder/console/StatusLink.h"
#include "hotfolder/shared/Settings.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/StdCtrls.h"

namespace sg {

class TfmLocalSettings : public vcl::TForm {
 public:
  // `rules` is the main window's rule list (for the duplicate-folder check), `texts` its
  // status table (for the folder chooser's title).
  TfmLocalSettings(vcl::TComponent* owner, const vcl::TListView* rules, const TStatusTexts* texts);

  // Takes the rule (not owned) and fills the fields; raises for a colour depth outside 0-5.
  void Bind(TLocalSettings& rule);
  void SetModified(bool modified) { modified_ = modified; }
  bool Modified() const { return modified_; }
  void SetEditIndex(int index) { edit_index_ = index; }
  void SetFirstStart(bool on) { first_start_ = on; }
  void SetButtons(bool ok_enabled, bool cancel_enabled);

  // Checks the entries and, when valid, writes them into the bound rule.
  bool Validate();
  // Whether another row (or the rule itself) uses the folders, and the message listing them.
  bool DuplicateFolders(String* message) const;
  void cbFileFormatChange();
  void chbMoveInputFilesClick();

 private:
  vcl::TEdit* AddEdit(const char16_t* name,
                      const char16_t* label_name,
                      const String& label,
                      int top,
                      int max_length,
                      vcl::TLabel** label_out);
  vcl::TComboBox* AddCombo(const char16_t* name,
                           const char16_t* label_name,
                           const String& label,
                           int top);
  bool CheckFolder(vcl::TEdit* edit, vcl::TLabel* label, String* folder);
  void Browse(vcl::TEdit* edit, vcl::TLabel* label);

  const vcl::TListView* rules_;
  const TStatusTexts* texts_;
  TLocalSettings* rule_ = nullptr;
  int edit_index_ = -1;
  bool modified_ = false;
  bool first_start_ = false;
  bool filling_ = false;
  std::vector<String> depth_texts_;

  vcl::TLabel *lb_rule_name_, *lb_input_, *lb_output_, *lb_pass_through_, *lb_move_, *lb_move2_,
      *lb_same_;
  vcl::TEdit *ed_rule_name_, *ed_input_, *ed_output_, *ed_ex_strings_;
  vcl::TCheckBox *chb_move_, *chb_crop_;
  vcl::TComboBox *cb_format_, *cb_depth_, *cb_resolution_;
  vcl::TLabeledEdit *le_log_, *le_err_log_;
  vcl::TButton *ok_btn_, *cancel_btn_;
};

}  // namespace sg
