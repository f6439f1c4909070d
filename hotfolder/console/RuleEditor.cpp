/*
 * Builds and runs a dialog for editing a single conversion rule. The constructor creates the
 * controls and their handlers, Bind copies a caller-owned rule into them, and Validate writes the
 * entries back. User edits set modified_, while filling_ keeps the code's own changes from
 * counting as edits. Closing with OK, or in any way during first start, runs Validate if something
 * was modified and then saves the rule to the registry; a failed check keeps the dialog open.
 * Closing drops the rule pointer and the row index, so both have to be supplied again before the
 * next showing.
 */
#include "hotfolder/console/RuleEditor.h"

#include <filesystem>
#include <system_error>

#include "hotfolder/console/DialogTexts.h"
#include "hotfolder/console/LabelledEdit.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"

namespace sg {

namespace {

namespace fs = std::filesystem;

// Row numbers match the item order of the resolution box, because Bind and Validate convert
// between the two by index. The columns are horizontal and vertical dpi, so row 3 stores 204 by
// 196.
constexpr int kResolutions[][2] = {{96, 96},   {100, 100}, {150, 150},
                                   {204, 196}, {300, 300}, {600, 600}};
// The path-not-found code, the system's answer for a folder that is not there.
constexpr uint32_t kPathNotFound = 3;

// The error_code overload keeps is_directory from throwing over file system errors; a missing path
// or a plain file gives false.
bool FolderExists(const String& folder) {
  std::error_code ec;
  return fs::is_directory(fs::path(win::Utf16ToUtf8(folder)), ec);
}

// A drive letter with its colon, a network share, or an absolute POSIX path.
bool HasDrive(const String& path) {
  if (path.size() >= 2 && path[1] == u':' &&
      ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
    return true;
  // The length must exceed 2, so a bare pair of backslashes with no server name is refused.
  if (path.size() > 2 && (path.compare(0, 2, u"\\\\") == 0 || path.compare(0, 2, u"//") == 0))
    return true;
  return !path.empty() && path[0] == u'/';
}

// Upper-cases the letters a to z only.
String AsciiUpper(const String& text) {
  // Works on a copy and subtracts 32, as in 'a' 97 to 'A' 65. Folder names that differ in the case
  // of an accented letter therefore compare as different.
  String result = text;
  for (char16_t& c : result) {
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
  }
  return result;
}

}  // namespace

// The position of a text in depth_texts_ is the value stored as ImageFileColorDepth, so 5 is True
// Color; reordering the texts would change the meaning of saved rules. The rule list and status
// texts are held by pointer and must outlive the form.
TfmLocalSettings::TfmLocalSettings(vcl::TComponent* owner,
                                   const vcl::TListView* rules,
                                   const TStatusTexts* texts)
    : vcl::TForm(owner, u"TfmLocalSettings", vcl::TFormBorderStyle::bsDialog),
      rules_(rules),
      texts_(texts),
      depth_texts_{u"Black & White (1bit)",  u"16 Gray Scale (4 bit)", u"16 Colors (4 bit)",
                   u"256 Gray Scale (8bit)", u"256 Colors (8bit)",     u"True Color (24 bit)"} {
  using namespace vcl;
  SetName(u"fmLocalSettings");
  SetCaption(u"Editing rule ");
  Position = TPosition::poScreenCenter;
  SetClientSize(480, 330);
  ed_rule_name_ = AddEdit(u"edRuleName", u"lbRuleName", u"Rule name:", 12, 64, &lb_rule_name_);
  ed_input_ = AddEdit(u"edInputFolder", u"lbInputFolder", u"Input folder:", 40, 260, &lb_input_);
  ed_output_ =
      AddEdit(u"edOutputFolder", u"lbOutputFolder", u"Output folder:", 68, 260, &lb_output_);
  ed_ex_strings_ = AddEdit(u"edExStrings1", u"lbPassThrough", u"Pass-through filter:", 96, 260,
                           &lb_pass_through_);
  ed_ex_strings_->Hint = u"extensions separated by comma";
  // The click handler copies the edit and label pointers, because browse's parameters are gone by
  // the time of the click.
  auto browse = [this](const char16_t* name, int top, TEdit* edit, TLabel* label) {
    auto* b = new TSpeedButton(this, this);
    b->SetName(name);
    b->SetCaption(u"...");
    b->SetBounds(446, top, 22, 22);
    b->OnClick = [this, edit, label](TObject*) { Browse(edit, label); };
  };
  // The folder edits shrink from 292 to 264 to make room for their buttons: they end at 176 + 264
  // = 440, and a button spans 446 to 468, level with the right edge of the full-width fields.
  ed_input_->SetWidth(264);
  ed_output_->SetWidth(264);
  browse(u"sbInputFolder", 40, ed_input_, lb_input_);
  browse(u"sbOutputFolder", 68, ed_output_, lb_output_);

  chb_move_ = new TCheckBox(this, this);
  chb_move_->SetName(u"chbMoveInputFiles");
  chb_move_->SetCaption(u"Move Input files to \"Processed\" folder");
  chb_move_->SetBounds(176, 124, 292, 22);
  chb_move_->OnClick = [this](TObject*) { chbMoveInputFilesClick(); };

  cb_format_ = AddCombo(u"cbFileFormat", u"lbFormat", u"File format : ", 152);
  // An item's position is stored as ImageFileFormat, so the order has to agree with the case
  // labels in cbFileFormatChange and the names in FormatShortName.
  cb_format_->SetItems({u"BMP Image", u"GIF Image", u"JPEG Image", u"TIFF Image", u"PCX Image",
                        u"DCX Image", u"PNG Image", u"PDF Document"});
  // Replaces the handler AddCombo installed; cbFileFormatChange sets modified_ itself.
  cb_format_->OnChange = [this](TObject*) {
    if (!filling_)
      cbFileFormatChange();
  };
  cb_depth_ = AddCombo(u"cbColorDepth", u"lbColors", u"Color depth : ", 180);
  cb_resolution_ = AddCombo(u"cbResolution", u"lbResolution", u"Image resolution :", 208);
  cb_resolution_->SetItems({u"Screen (96 dpi)", u"Fast (100 dpi)", u"Normal (150 dpi)",
                            u"Fine Fax Mode (204*196 dpi)", u"Archive (300 dpi)",
                            u"Super fine (600 dpi)"});
  chb_crop_ = new TCheckBox(this, this);
  chb_crop_->SetName(u"chbCropMargins");
  chb_crop_->SetCaption(u"Crop empty margins");
  chb_crop_->SetBounds(176, 236, 292, 22);
  chb_crop_->OnClick = [this](TObject*) {
    if (!filling_)
      modified_ = true;
  };

  // Both log name fields stay invisible, yet they carry the rule's values from Bind to Validate,
  // so saving does not blank the names.
  for (auto [name, caption, out] :
       {std::tuple{u"leLocLogFName", u"Log file name:", &le_log_},
        std::tuple{u"leLocalErrLogFileName", u"Error log file name:", &le_err_log_}}) {
    auto* edit = new TLabeledEdit(this, this);
    edit->SetName(name);
    edit->EditLabel()->SetCaption(caption);
    edit->Place(12, 300, 10, 10);
    edit->SetVisible(false);
    edit->EditLabel()->SetVisible(false);
    *out = edit;
  }
  // Message texts as hidden labels, so that a language file translates them.
  auto hidden = [this](const char16_t* name, const String& caption) {
    auto* l = new TLabel(this, this);
    l->SetName(name);
    l->SetCaption(caption);
    l->SetVisible(false);
    return l;
  };
  lb_move_ = hidden(u"lbMoveInputFiles",
                    u"Attention! Input documents will be DELETED after processing if this "
                    u"checkbox is unchecked.");
  lb_move2_ = hidden(u"lbMoveInputFiles2", u"Would you like to continue?");
  lb_same_ = hidden(u"lbSameFolderName", u"is the same as for Rule");

  ok_btn_ = new TButton(this, this);
  ok_btn_->SetName(u"OKBtn");
  ok_btn_->SetCaption(u"OK");
  ok_btn_->SetBounds(300, 292, 80, 26);
  ok_btn_->SetDefault(true);
  // A button's ModalResult becomes the form's when it is clicked, which is how OnCloseQuery tells
  // OK from Cancel.
  ok_btn_->ModalResult = mrOk;
  cancel_btn_ = new TButton(this, this);
  cancel_btn_->SetName(u"CancelBtn");
  cancel_btn_->SetCaption(u"Cancel");
  cancel_btn_->SetBounds(388, 292, 80, 26);
  cancel_btn_->ModalResult = mrCancel;
  cancel_btn_->Cancel = true;

  OnShow = [this](TObject*) { SetFocus(ed_rule_name_->Handle()); };
  OnCloseQuery = [this](TObject*, bool& can_close) {
    // With first_start_ set, Cancel goes through validation and saving as well. Without a
    // modification or a bound rule the form closes and writes nothing.
    if ((ModalResult() == mrOk || first_start_) && modified_ && rule_ != nullptr) {
      if (!Validate()) {
        can_close = false;
        return;
      }
      vcl::TRegistry reg;
      reg.SetRootKey(HKEY_USERS);
      rule_->SaveToRegistry(reg, rule_->KeyPath);
      // Cleared after the save has returned, so an exception from it leaves the entries marked as
      // unsaved.
      modified_ = false;
    }
  };
  OnClose = [this](TObject*, TCloseAction&) {
    // The rule belongs to the caller, so the pointer is not kept past the dialog. While it is
    // null, chbMoveInputFilesClick returns at once. An index of -1 matches no row.
    rule_ = nullptr;
    edit_index_ = -1;
  };
}

vcl::TEdit* TfmLocalSettings::AddEdit(const char16_t* name,
                                      const char16_t* label_name,
                                      const String& label,
                                      int top,
                                      int max_length,
                                      vcl::TLabel** label_out) {
  auto* edit = AddLabelledEdit(this, name, label_name, label, top, max_length, {12, 160, 176, 292},
                               label_out);
  edit->OnChange = [this](vcl::TObject*) {
    if (!filling_)
      modified_ = true;
  };
  return edit;
}

vcl::TComboBox* TfmLocalSettings::AddCombo(const char16_t* name,
                                           const char16_t* label_name,
                                           const String& label,
                                           int top) {
  auto* l = new vcl::TLabel(this, this);
  l->SetName(label_name);
  l->SetBounds(12, top + 4, 160, 16);
  l->SetCaption(label);
  auto* combo = new vcl::TComboBox(this, this, vcl::TComboBoxStyle::csDropDownList);
  combo->SetName(name);
  combo->SetBounds(176, top, 292, 22);
  combo->OnChange = [this](vcl::TObject*) {
    if (!filling_)
      modified_ = true;
  };
  return combo;
}

void TfmLocalSettings::SetButtons(bool ok_enabled, bool cancel_enabled) {
  ok_btn_->SetEnabled(ok_enabled);
  cancel_btn_->SetEnabled(cancel_enabled);
}

// Refills the depth box for the chosen format and selects the first entry, so an earlier choice is
// lost. A box index is not the stored depth: with JPEG, item 1 is True Color, depth 5. Bind and
// Validate therefore translate by text.
void TfmLocalSettings::cbFileFormatChange() {
  modified_ = true;
  std::vector<String> offered;
  switch (cb_format_->ItemIndex()) {
    case 2:  // JPEG
      // JPEG stores gray or full colour samples rather than palette indexes, which leaves entries
      // 3 and 5.
      offered = {depth_texts_[3], depth_texts_[5]};
      break;
    case 1:  // GIF
      // Takes entries 0 to 4 and leaves out True Color, since a GIF palette holds at most 256
      // colours.
      offered.assign(depth_texts_.begin(), depth_texts_.begin() + 5);
      break;
    default:
      offered = depth_texts_;
      break;
  }
  // The old value is put back rather than false, since Bind calls this in the middle of its own
  // filling and has more controls to set.
  const bool filling = filling_;
  filling_ = true;
  cb_depth_->SetItems(offered);
  cb_depth_->SetItemIndex(0);
  filling_ = filling;
}

void TfmLocalSettings::Bind(TLocalSettings& rule) {
  // Checked before anything is touched, so a refused rule leaves the controls and the binding as
  // they were. The value later indexes the six depth texts.
  if (rule.ImageFileColorDepth < 0 || rule.ImageFileColorDepth > 5)
    throw vcl::Exception(u"The rule's colour depth " + vcl::IntToStr(rule.ImageFileColorDepth) +
                         u" is not one of 0 to 5");
  filling_ = true;
  cb_format_->SetItemIndex(rule.ImageFileFormat);
  // Must follow the format selection and precede the depth lookup, because it rebuilds the list
  // being searched. It also sets modified_, which the end of Bind overrides.
  cbFileFormatChange();
  const String& depth = depth_texts_[static_cast<size_t>(rule.ImageFileColorDepth)];
  // Stays -1 when the format does not offer the stored depth. A JPEG rule with depth 0 gets no
  // selection, and Validate then stores the first offered text, depth 3.
  int depth_index = -1;
  for (int i = 0; i < cb_depth_->ItemCount(); ++i) {
    if (cb_depth_->Item(i) == depth)
      depth_index = i;
  }
  cb_depth_->SetItemIndex(depth_index);
  // Index 5, 600 dpi, is both the last choice and the fallback, so the loop can end at 4. Matching
  // uses the horizontal value alone: 204 gives 3, while an unlisted 200 gives 5.
  int resolution = 5;
  for (int i = 0; i < 5; ++i) {
    if (rule.PrintQualityX == kResolutions[i][0])
      resolution = i;
  }
  cb_resolution_->SetItemIndex(resolution);
  chb_crop_->SetChecked(rule.CropImageMargins != 0);
  ed_rule_name_->SetText(rule.RuleName);
  ed_input_->SetText(rule.InputFolder);
  ed_output_->SetText(rule.OutputFolder);
  ed_ex_strings_->SetText(rule.ExStrings1);
  le_log_->SetText(rule.LocalLogFileName);
  le_err_log_->SetText(rule.LocalErrLogFileName);
  // Checked means move and the stored flag means delete, hence the inversion.
  chb_move_->SetChecked(!rule.DeleteInputFile);
  filling_ = false;
  rule_ = &rule;
  // A first-start rule counts as modified from the beginning, so it is validated and saved even if
  // the user changes nothing.
  modified_ = rule.FirstStart;
}

void TfmLocalSettings::chbMoveInputFilesClick() {
  if (filling_ || rule_ == nullptr)
    return;
  if (!chb_move_->Checked() &&
      vcl::MessageDlg(lb_move_->Caption() + u"\n\r" + lb_move2_->Caption(),
                      vcl::TMsgDlgType::mtWarning, vcl::mbOKCancel, 0) != vcl::mrOk) {
    // Refusing the warning restores the check mark; filling_ makes a click event raised by this
    // change return at once instead of asking again.
    filling_ = true;
    chb_move_->SetChecked(true);
    filling_ = false;
  }
  // The two have opposite senses, so equality means a difference from the rule: with
  // DeleteInputFile false and the box cleared, false == false marks the form as modified.
  if (chb_move_->Checked() == rule_->DeleteInputFile)
    modified_ = true;
}

void TfmLocalSettings::Browse(vcl::TEdit* edit, vcl::TLabel* label) {
  String folder = edit->Text();
  if (vcl::SelectDirectory((*texts_)[16] + u" " + QuoteTrimmed(label->Caption(), 1), u"", folder))
    edit->SetText(folder);
}

// Accepts a folder that exists or that the user agrees to create. On failure the focus goes to the
// edit concerned, so the user can correct it directly.
bool TfmLocalSettings::CheckFolder(vcl::TEdit* edit, vcl::TLabel* label, String* folder) {
  if (folder->empty() || !HasDrive(*folder)) {
    vcl::MessageDlg(u"Please choose Drive and Path for " + QuoteTrimmed(label->Caption(), 1) + u"!",
                    vcl::TMsgDlgType::mtWarning, vcl::mbOK, 0);
    SetFocus(edit->Handle());
    return false;
  }
  if (FolderExists(*folder))
    return true;
  const String quoted = QuoteTrimmed(*folder, 0);
  if (vcl::MessageDlg(u"Folder " + quoted + u" not found!\n\r" + ErrorCodeText(kPathNotFound) +
                          u"\n\rCreate this folder?",
                      vcl::TMsgDlgType::mtConfirmation, vcl::mbOKCancel, 0) != vcl::mrOk) {
    SetFocus(edit->Handle());
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(win::Utf16ToUtf8(*folder)), ec);
  // Success is judged by looking for the folder again, not by ec. If ec holds no error and the
  // folder is still absent, the message falls back to code 3.
  if (!FolderExists(*folder)) {
    vcl::MessageDlg(u"Could not create " + quoted + u"!\n\r" +
                        ErrorCodeText(static_cast<uint32_t>(ec ? ec.value() : kPathNotFound)),
                    vcl::TMsgDlgType::mtWarning, vcl::mbOK, 0);
    SetFocus(edit->Handle());
    return false;
  }
  return true;
}

// Ignores ASCII case and reports matches as a question, so shared folders remain possible if the
// user agrees. The message is written just when the result is true.
bool TfmLocalSettings::DuplicateFolders(String* message) const {
  const String input = vcl::Trim(ed_input_->Text());
  const String output = vcl::Trim(ed_output_->Text());
  const String in_label = QuoteTrimmed(lb_input_->Caption(), 1);
  const String out_label = QuoteTrimmed(lb_output_->Caption(), 1);
  String m;
  if (AsciiUpper(input) == AsciiUpper(output))
    m += in_label + u" == " + out_label + u"\n\r";
  // Columns 1 and 2 are the sub-items that FillRuleList fills with the input and output folder.
  // Input is compared with input and output with output, and the first matching row per column is
  // named.
  for (int column : {1, 2}) {
    const String& folder = column == 1 ? input : output;
    for (int i = 0; rules_ && i < rules_->Count(); ++i) {
      const vcl::TListItem* row = rules_->Item(i);
      // Skips the edited rule's own row, which could otherwise match itself, and rows too short to
      // hold the column.
      if (i == edit_index_ || row->SubItems.size() <= static_cast<size_t>(column))
        continue;
      if (AsciiUpper(row->SubItems[static_cast<size_t>(column)]) == AsciiUpper(folder)) {
        m += (column == 1 ? in_label : out_label) + u" " + lb_same_->Caption() + u" \"" +
             row->Caption + u"\"\n\r";
        break;
      }
    }
  }
  if (m.empty())
    return false;
  *message = m + lb_move2_->Caption();
  return true;
}

// Needs a bound rule; OnCloseQuery tests for it before calling. It stops at the first problem, so
// the user deals with a single message at a time.
bool TfmLocalSettings::Validate() {
  TLocalSettings& rule = *rule_;
  rule.SetRuleName(vcl::Trim(ed_rule_name_->Text()));
  if (rule.RuleName.empty()) {
    vcl::MessageDlg(u"Please enter " + QuoteTrimmed(lb_rule_name_->Caption(), 1) + u"!",
                    vcl::TMsgDlgType::mtWarning, vcl::mbOK, 0);
    SetFocus(ed_rule_name_->Handle());
    return false;
  }
  rule.SetInputFolder(vcl::Trim(ed_input_->Text()));
  if (!CheckFolder(ed_input_, lb_input_, &rule.InputFolder))
    return false;
  rule.SetOutputFolder(vcl::Trim(ed_output_->Text()));
  if (!CheckFolder(ed_output_, lb_output_, &rule.OutputFolder))
    return false;
  String message;
  if (DuplicateFolders(&message) &&
      vcl::MessageDlg(message, vcl::TMsgDlgType::mtWarning, vcl::mbOKCancel, 0) != vcl::mrOk)
    return false;
  rule.DeleteInputFile = !chb_move_->Checked();
  rule.LocalLogFileName = vcl::Trim(le_log_->Text());
  rule.LocalErrLogFileName = vcl::Trim(le_err_log_->Text());
  rule.SetExStrings(vcl::Trim(ed_ex_strings_->Text()));
  rule.ImageFileFormat = cb_format_->ItemIndex() < 0 ? 0 : cb_format_->ItemIndex();
  // An empty colour depth choice takes the first depth offered.
  const String depth =
      cb_depth_->ItemIndex() >= 0 ? cb_depth_->Item(cb_depth_->ItemIndex()) : cb_depth_->Item(0);
  // The texts must stay distinct, because a repeated one would store the later position.
  for (size_t i = 0; i < depth_texts_.size(); ++i) {
    if (depth_texts_[i] == depth)
      rule.ImageFileColorDepth = static_cast<int32_t>(i);
  }
  // No selection maps to 5, the same fallback as in Bind, which keeps the index inside the table.
  const int resolution = cb_resolution_->ItemIndex() < 0 ? 5 : cb_resolution_->ItemIndex();
  rule.PrintQualityX = kResolutions[resolution][0];
  rule.PrintQualityY = kResolutions[resolution][1];
  rule.CropImageMargins = chb_crop_->Checked() ? 1 : 0;
  return true;
}

}  // namespace sg
