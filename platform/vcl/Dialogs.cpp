/*
 * Turns VCL-style requests into calls to the Windows message box, file dialogs and folder browser,
 * and turns the answers back into the caller's values. The file dialog lends the system pointers
 * to its own fields and to local buffers, so these must stay unchanged until the call returns.
 * Results are copied back only on success: a cancelled dialog leaves the file name, filter index
 * or directory as it was.
 */
#include "platform/vcl/Dialogs.h"

#include <algorithm>

#include "platform/user/CommDlg.h"

namespace vcl {

namespace {

// Picks the first box whose whole button set is contained in the mask, so the order of tests
// matters: mbYesNoCancel (11) also contains mbYesNo (3) and has to come first. A mask that holds
// no complete set, such as mbYes alone, ends as MB_OK.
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
    // A custom message takes the application's title and keeps icon at 0, so the box shows no
    // icon.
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

bool TOpenDialog::Execute(HWND owner) {
  // The filter's '|' separators become the NULs the common dialog reads, ending with two.
  String filter = Filter;
  for (char16_t& c : filter) {
    if (c == u'|')
      c = u'\0';
  }
  filter.push_back(u'\0');
  filter.push_back(u'\0');
  std::u16string buffer(4096, u'\0');
  // Copies at most 4095 characters, so the zero-filled buffer still ends with a NUL.
  std::copy_n(FileName.begin(), std::min(FileName.size(), buffer.size() - 1), buffer.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  ofn.Flags = OFN_EXPLORER | ((Options & ofOverwritePrompt) ? OFN_OVERWRITEPROMPT : 0) |
              ((Options & ofHideReadOnly) ? OFN_HIDEREADONLY : 0) |
              ((Options & ofPathMustExist) ? OFN_PATHMUSTEXIST : 0) |
              ((Options & ofFileMustExist) ? OFN_FILEMUSTEXIST : 0) |
              ((Options & ofNoChangeDir) ? OFN_NOCHANGEDIR : 0) |
              ((Options & ofEnableSizing) ? OFN_ENABLESIZING : 0);
  // Save() is the only difference between the open and save dialogs; TSaveDialog overrides it.
  const BOOL chosen = Save() ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!chosen)
    return false;
  FileName = buffer.c_str();
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

bool SelectDirectory(const String& caption, const String& root, String& directory) {
  PIDLIST_ABSOLUTE root_list = root.empty() ? nullptr : ILCreateFromPathW(root.c_str());
  char16_t display[260] = {};
  BROWSEINFOW info{};
  info.hwndOwner = Application().Handle();
  info.pidlRoot = root_list;
  info.pszDisplayName = display;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  // The browser reads the root list through info, so it is freed only after the call returns.
  if (root_list)
    ILFree(root_list);
  if (!chosen)
    return false;
  char16_t path[260] = {};
  // The chosen item is an ID list owned by this function; it is converted to a path first and then
  // freed, whether or not the conversion worked.
  const bool ok = SHGetPathFromIDListW(chosen, path);
  ILFree(chosen);
  if (ok)
    directory = path;
  return ok;
}

}  // namespace vcl
