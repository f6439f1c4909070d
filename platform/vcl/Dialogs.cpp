#include "platform/vcl/Dialogs.h"

namespace vcl {

namespace {

UINT BoxButtons(TMsgDlgButtons buttons) {
  if ((buttons & mbYesNoCancel) == mbYesNoCancel)
    return MB_YESNOCANCEL;
  if ((buttons & mbYesNo) == mbYesNo)
    return MB_YESNO;
  if ((buttons & (mbAbort | mbRetry | mbIgnore)) == (mbAbort | mbRetry | mbIgnore))
    return MB_ABORTRETRYIGNORE;
  if ((buttons & (mbRetry | mbCancel)) == (mbRetry | mbCancel))
    return MB_RETRYCANCEL;
  if ((buttons & mbOKCancel) == mbOKCancel)
    return MB_OKCANCEL;
  return MB_OK;
}

}  // namespace

TModalResult MessageDlg(const String& message, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  const char16_t* caption = u"";
  UINT icon = 0;
  switch (type) {
    case TMsgDlgType::mtWarning:
      caption = u"Warning";
      icon = MB_ICONWARNING;
      break;
    case TMsgDlgType::mtError:
      caption = u"Error";
      icon = MB_ICONERROR;
      break;
    case TMsgDlgType::mtInformation:
      caption = u"Information";
      icon = MB_ICONINFORMATION;
      break;
    case TMsgDlgType::mtConfirmation:
      caption = u"Confirm";
      icon = MB_ICONQUESTION;
      break;
    case TMsgDlgType::mtCustom:
      caption = Application().Title().c_str();
      break;
  }
  // Message-box answers are the modal results' values (IDOK = mrOk, IDYES = mrYes, ...).
  return MessageBoxW(nullptr, message.c_str(), caption, BoxButtons(buttons) | icon);
}

void ShowMessage(const String& message) {
  MessageBoxW(nullptr, message.c_str(), Application().Title().c_str(), MB_OK);
}

}  // namespace vcl
