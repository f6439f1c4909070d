// Message dialogs: a message box with the type's caption, answered by the scripted user in
// tests; the result is the pressed button's modal result.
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

}  // namespace vcl
