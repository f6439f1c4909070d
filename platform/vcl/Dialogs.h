// Message dialogs (a message box with the type's caption; the result is the pressed button's
// modal result), the file dialogs and the folder chooser, over USER's common dialogs, which the
// scripted user answers in tests.
#pragma once

#include "platform/vcl/Forms.h"

namespace vcl {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned {
  mbYes = 1,
  mbNo = 2,
  mbOK = 4,
  mbCancel = 8,
  mbAbort = 16,
  mbRetry = 32,
  mbIgnore = 64
};
using TMsgDlgButtons = unsigned;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

TModalResult MessageDlg(const String& message,
                        TMsgDlgType type,
                        TMsgDlgButtons buttons,
                        int help_context);
// ShowMessage: an information box with OK and the application's title.
void ShowMessage(const String& message);

enum TOpenOption : unsigned {
  ofOverwritePrompt = 1,
  ofHideReadOnly = 2,
  ofPathMustExist = 4,
  ofFileMustExist = 8,
  ofNoChangeDir = 16,
  ofEnableSizing = 32,
};

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
  // "Text files|*.txt|All files|*.*"
  String Filter;
  int FilterIndex = 1;
  String InitialDir;
  String FileName;
  String DefaultExt;
  String Title;
  unsigned Options = ofHideReadOnly | ofEnableSizing;
  // True with FileName set when the user chose a file.
  bool Execute(HWND owner = nullptr);

 protected:
  virtual bool Save() const { return false; }
};

class TSaveDialog : public TOpenDialog {
 public:
  using TOpenDialog::TOpenDialog;

 protected:
  bool Save() const override { return true; }
};

// The folder chooser (SHBrowseForFolderW): true with `directory` set to the chosen folder.
bool SelectDirectory(const String& caption, const String& root, String& directory);

}  // namespace vcl
