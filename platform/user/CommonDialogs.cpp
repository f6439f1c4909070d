// The common dialogs: file names (open and save), colours and the folder browser. Each is a
// modal dialog built from a template of our own; the scripted user answers it through its
// controls or the pick actions, and without a script it is cancelled at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/Path.h"
#include "platform/user/CommDlg.h"
#include "platform/user/Internal.h"
#include "platform/user/Presenter.h"
#include "platform/user/ScriptedUser.h"
#include "platform/win/Status.h"

namespace user {
namespace {

// Backs CommDlgExtendedError for the calling thread. The file and colour dialogs clear it on
// entry, so a plain cancel reads back as 0; the folder browser leaves it untouched.
thread_local DWORD t_dialog_error = 0;

// Caller strings are read at most this far: a missing terminator ends the text here.
constexpr size_t kCallerTextLimit = 0x8000;

// Copies up to the terminator or `limit` characters, whichever comes first. A null pointer gives
// an empty string, so callers can pass optional fields straight in.
std::u16string BoundedText(LPCWSTR text, size_t limit) {
  std::u16string out;
  if (!text)
    return out;
  for (size_t i = 0; i < limit && text[i]; ++i)
    out.push_back(text[i]);
  return out;
}

// A DLGTEMPLATE built in memory, with the dialog font.
class TemplateWriter {
 public:
  // Writes the template header in the order the dialog manager reads it: style, extended style,
  // item count, x, y, cx, cy, menu, class, title. DS_SETFONT is forced on because the point size
  // and face name that follow are read only when that style is set.
  TemplateWriter(DWORD style, short cx, short cy, const std::u16string& title) {
    Dword(style | DS_SETFONT);
    Dword(0);
    // Offset of the item count, the first of the seven words below. It is written as 0 and patched
    // by Item.
    count_at_ = bytes_.size();
    for (WORD w : {WORD(0), WORD(0), WORD(0), static_cast<WORD>(cx), static_cast<WORD>(cy), WORD(0),
                   WORD(0)})
      Word(w);
    String(title);
    Word(8);
    String(u"MS Shell Dlg");
  }
  // Appends one control and returns the writer so calls can be chained. Items become controls in
  // the order they are added, which is also the tab order, and a label's mnemonic moves to the
  // control after it; so each label goes directly before its field.
  TemplateWriter& Item(int id,
                       WORD cls,
                       DWORD style,
                       short x,
                       short y,
                       short cx,
                       short cy,
                       const std::u16string& text) {
    // Every item header must start on a DWORD boundary. With the title "Color" the header takes 62
    // bytes, so two bytes of padding put the first item at 64.
    while (bytes_.size() % 4)
      bytes_.push_back(0);
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    // The 0xFFFF word says that the next word is a predefined class ordinal and not the start of a
    // class name.
    for (WORD w : {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx),
                   static_cast<WORD>(cy), static_cast<WORD>(id), WORD(0xFFFF), cls})
      Word(w);
    String(text);
    // A zero length for the creation data, which ends the item.
    Word(0);
    ++count_;
    // The count is patched after each item, low byte first, so the buffer is a complete template
    // at whatever point the caller stops adding.
    bytes_[count_at_] = static_cast<BYTE>(count_);
    bytes_[count_at_ + 1] = static_cast<BYTE>(count_ >> 8);
    return *this;
  }
  // The reference points into the writer, so the writer must stay alive while a dialog is created
  // from these bytes.
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  void Word(WORD w) {
    bytes_.push_back(static_cast<BYTE>(w));
    bytes_.push_back(static_cast<BYTE>(w >> 8));
  }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  void String(const std::u16string& s) {
    for (char16_t c : s)
      Word(c);
    Word(0);
  }
  std::vector<BYTE> bytes_;
  size_t count_at_ = 0;
  int count_ = 0;
};

// The predefined window class ordinals that a dialog template uses in place of class names.
constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kCombo = 0x85;
constexpr DWORD kFrameStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;

// Runs a common dialog modally as `kind` and returns its end result (-1 when it could not be
// created).
INT_PTR RunCommonDialog(const TemplateWriter& t,
                        HWND owner_window,
                        DLGPROC proc,
                        LPARAM param,
                        const char* kind) {
  // Held over both creation and the first ShowWindow, and released on the failure path as well, so
  // that it does not stay on after this function gives up.
  SuppressShownScript(true);
  HWND dialog = CreateDialogFromBytes(nullptr, t.bytes().data(), t.bytes().size(), owner_window,
                                      proc, param, false);
  if (!dialog) {
    SuppressShownScript(false);
    return -1;
  }
  // The caller may pass a child control as owner; it is the top-level window above it that has to
  // be disabled for the dialog to be modal.
  HWND owner = owner_window ? GetAncestor(owner_window, GA_ROOT) : nullptr;
  // Remembered so that an owner that was already disabled, for example by an outer modal dialog,
  // is not enabled by mistake afterwards.
  bool owner_enabled = owner && IsWindowEnabled(owner);
  if (owner_enabled)
    EnableWindow(owner, FALSE);
  // Taken while the window exists, because the loop condition and the result below read it after
  // the dialog may have been destroyed.
  auto record = GetWindowRecord(dialog);
  ShowWindow(dialog, SW_SHOWNORMAL);
  SuppressShownScript(false);
  RunModalLoop(
      dialog, [record] { return record->ended || record->destroyed; }, kind);
  // A dialog destroyed without EndDialog has no end result and counts as cancelled.
  INT_PTR result = record->ended ? record->end_result : IDCANCEL;
  // The owner is enabled before the dialog goes away. In the other order, activation could pass to
  // some other window because the owner could not yet accept it.
  if (owner_enabled)
    EnableWindow(owner, TRUE);
  if (IsWindow(dialog))
    DestroyWindow(dialog);
  return result;
}

// Reads a control's text of whatever length. The buffer has one extra character for the
// terminator, which the resize drops again; a missing control gives an empty string.
std::u16string ItemText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  int n = item ? GetWindowTextLengthW(item) : 0;
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  if (item)
    GetWindowTextW(item, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Uses stat, so a symbolic link to a folder counts as a folder. An empty path, or one that cannot
// be examined, is false.
bool IsDirectory(const std::string& native) {
  struct stat st {};
  return !native.empty() && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& native) {
  struct stat st {};
  return !native.empty() && stat(native.c_str(), &st) == 0;
}

// Falls back to the root when the working directory cannot be read, so callers get a non-empty
// path.
std::string CurrentFolder() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// File dialogs.

struct FileDialog {
  // The caller's record, written to directly while the dialog runs. This whole structure lives on
  // RunFileDialog's stack and reaches the dialog procedure through the creation parameter.
  OPENFILENAMEW* ofn = nullptr;
  bool save = false;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // display, patterns
  // Native path of the folder shown; names typed without a leading slash are resolved against it.
  std::string folder;
  // The hook's child dialog; stays null without OFN_ENABLEHOOK, which turns NotifyHook into a
  // no-op.
  HWND hook = nullptr;
  // Copied to t_dialog_error once the dialog has ended; 0 for OK and for a plain cancel.
  DWORD error = 0;
};

// Carries the hook to HookTrampoline while its child dialog is being created. Messages already
// arrive during creation, before the creator has a window handle to attach the hook to.
thread_local LPOFNHOOKPROC t_pending_hook = nullptr;
constexpr char16_t kHookProp[] = u"tsl.commdlg.hook";

// The hook's dialog procedure: a hook returns UINT_PTR, a dialog procedure INT_PTR, so calls go
// through here rather than through a cast function pointer.
INT_PTR HookTrampoline(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto hook = reinterpret_cast<LPOFNHOOKPROC>(GetPropW(hwnd, kHookProp));
  // The first message for a new hook window finds no property, takes the pending hook and stores
  // it on the window. Later messages no longer depend on the thread variable, which is cleared
  // right after creation.
  if (!hook && t_pending_hook) {
    hook = t_pending_hook;
    SetPropW(hwnd, kHookProp, reinterpret_cast<HANDLE>(hook));
  }
  return hook ? static_cast<INT_PTR>(hook(hwnd, message, wparam, lparam)) : 0;
}

// Sends one CDN_ notification to the hook's window and returns its answer, or 0 when there is no
// hook. The notification lives on this stack frame, so the hook may use it only during the call.
LRESULT NotifyHook(HWND frame, FileDialog& d, UINT code, LPWSTR file) {
  if (!d.hook || !IsWindow(d.hook))
    return 0;
  OFNOTIFYW notify{};
  notify.hdr.hwndFrom = frame;
  notify.hdr.idFrom = 0;
  notify.hdr.code = code;
  notify.lpOFN = d.ofn;
  notify.pszFile = file;
  return SendMessageW(d.hook, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&notify));
}

// Checks a whole path, not just a name, so slashes pass. A colon is allowed only at index 1, as in
// "C:\a"; "ab:c" is rejected. An empty string is valid.
bool InvalidFileName(const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'*' || c == u'?')
      return true;
    if (c == u':' && i != 1)
      return true;
  }
  return false;
}

// The concrete extension of a filter's first pattern ("*.xml" gives "xml"; "*.*" none).
std::u16string FilterExtension(const std::u16string& patterns) {
  // Only the first pattern counts: "*.htm;*.html" gives "htm". Without a semicolon, find returns
  // npos and substr keeps everything.
  std::u16string first = patterns.substr(0, patterns.find(u';'));
  size_t dot = first.rfind(u'.');
  if (dot == std::u16string::npos)
    return {};
  std::u16string ext = first.substr(dot + 1);
  // An extension that still holds a wildcard, such as "ht?", cannot be appended to a name.
  if (ext.empty() || ext.find_first_of(u"*?") != std::u16string::npos)
    return {};
  return ext;
}

// Index of the first character after the last slash of either kind: 7 for "C:\dir\a.txt", 0
// without a slash, and the full length when the path ends in one.
size_t NameStart(const std::u16string& path) {
  size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? 0 : slash + 1;
}

// Ends the dialog without a chosen file. A non-zero error gives IDABORT, which RunFileDialog
// reports as FALSE together with d.error.
void EndFileDialog(HWND dialog, FileDialog& d, DWORD error) {
  d.error = error;
  EndDialog(dialog, error ? IDABORT : IDCANCEL);
}

// The user pressed OK with the text of the name box: checks, prompts and fills the record.
void AcceptFileName(HWND dialog, FileDialog& d) {
  // Each early return below leaves the dialog open for another try; only EndFileDialog or the
  // final EndDialog closes it.
  OPENFILENAMEW* ofn = d.ofn;
  std::u16string typed = ItemText(dialog, edt1);
  if (typed.empty())
    return;
  std::u16string caption = d.save ? u"Save As" : u"Open";
  if (ofn->lpstrTitle)
    caption = BoundedText(ofn->lpstrTitle, kCallerTextLimit);
  if (InvalidFileName(typed)) {
    MessageBoxW(dialog, (typed + u"\nThe file name is not valid.").c_str(), caption.c_str(),
                MB_OK | MB_ICONWARNING);
    return;
  }
  std::string native = win::NativePath(std::u16string_view(typed));
  if (native.empty())
    return;
  // Joins a relative name to the current folder without doubling the slash: "/home" and "a.txt"
  // give "/home/a.txt", while "/" gives "/a.txt".
  if (native.front() != '/')
    native = (d.folder.empty() || d.folder.back() == '/' ? d.folder : d.folder + "/") + native;
  // This comes before the default extension is added; otherwise typing the folder name "docs"
  // could turn into a file such as "docs.txt".
  if (IsDirectory(native)) {
    // Naming a folder opens it.
    d.folder = native;
    SetDlgItemTextW(dialog, stc1, win::WidePath(native).c_str());
    SetDlgItemTextW(dialog, edt1, u"");
    NotifyHook(dialog, d, CDN_FOLDERCHANGE, nullptr);
    return;
  }
  std::u16string path = win::WidePath(native);
  size_t name_at = NameStart(path);
  std::u16string name = path.substr(name_at);
  // A name without a dot gets an extension if the caller supplied a default one. The selected
  // filter wins over that default: "report" with "*.xml" selected and default "txt" becomes
  // "report.xml", but with "*.*" selected it becomes "report.txt".
  if (name.find(u'.') == std::u16string::npos && ofn->lpstrDefExt) {
    int index = static_cast<int>(SendDlgItemMessageW(dialog, cmb1, CB_GETCURSEL, 0, 0));
    std::u16string ext;
    if (index >= 0 && static_cast<size_t>(index) < d.filters.size())
      ext = FilterExtension(d.filters[static_cast<size_t>(index)].second);
    if (ext.empty())
      ext = BoundedText(ofn->lpstrDefExt, kCallerTextLimit);
    if (!ext.empty())
      path += u"." + ext;
  }
  // Converted again because the extension may have changed the path; the checks below must look at
  // the file that will really be returned.
  native = win::NativePath(std::u16string_view(path));
  // Keeps the trailing slash, so "/a.txt" has the parent "/" and not an empty string.
  std::string parent = native.substr(0, native.rfind('/') + 1);
  if ((ofn->Flags & OFN_PATHMUSTEXIST) && !IsDirectory(parent)) {
    MessageBoxW(dialog, (path + u"\nThe path does not exist.").c_str(), caption.c_str(),
                MB_OK | MB_ICONWARNING);
    return;
  }
  bool exists = Exists(native);
  // Applies to opening only; a save dialog ignores OFN_FILEMUSTEXIST.
  if (!d.save && (ofn->Flags & OFN_FILEMUSTEXIST) && !exists) {
    MessageBoxW(dialog, (path + u"\nFile not found.").c_str(), caption.c_str(),
                MB_OK | MB_ICONWARNING);
    return;
  }
  if (d.save && (ofn->Flags & OFN_OVERWRITEPROMPT) && exists) {
    // No is the default, so an unattended prompt never replaces a file.
    int answer = MessageBoxW(
        dialog,
        (path.substr(NameStart(path)) + u" already exists.\nDo you want to replace it?").c_str(),
        u"Confirm Save As", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer != IDYES)
      return;
  }
  // nMaxFile counts the terminator: a path of 20 characters needs a buffer of 21.
  if (path.size() + 1 > ofn->nMaxFile) {
    // The size needed goes into the first character of the buffer.
    ofn->lpstrFile[0] = static_cast<WCHAR>(std::min<size_t>(path.size() + 1, 0xFFFF));
    EndFileDialog(dialog, d, FNERR_BUFFERTOOSMALL);
    return;
  }
  std::copy(path.begin(), path.end(), ofn->lpstrFile);
  ofn->lpstrFile[path.size()] = 0;
  name_at = NameStart(path);
  // For "C:\dir\a.txt" the name offset is 7 and the extension offset 9. Both fields are 16 bits
  // wide, so larger values are held at 0xFFFF.
  ofn->nFileOffset = static_cast<WORD>(std::min<size_t>(name_at, 0xFFFF));
  size_t dot = path.rfind(u'.');
  // A dot in a folder name, or one that starts the file name as in ".profile", does not begin an
  // extension. The extension offset then points at the terminator.
  bool has_ext = dot != std::u16string::npos && dot > name_at;
  ofn->nFileExtension =
      static_cast<WORD>(std::min<size_t>(has_ext ? dot + 1 : path.size(), 0xFFFF));
  std::u16string ext = has_ext ? path.substr(dot + 1) : std::u16string();
  std::u16string def = BoundedText(ofn->lpstrDefExt, kCallerTextLimit);
  // The flag is set or cleared on each accepted name, so a value left from an earlier call does
  // not survive. Case is ignored, and without a default extension the flag is cleared.
  if (ofn->lpstrDefExt && !win::EqualsIgnoreCase(ext, def))
    ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  else
    ofn->Flags &= ~OFN_EXTENSIONDIFFERENT;
  int index = static_cast<int>(SendDlgItemMessageW(dialog, cmb1, CB_GETCURSEL, 0, 0));
  // The combo box counts from 0 and nFilterIndex from 1. Without a selection the caller's value
  // stays.
  if (index >= 0)
    ofn->nFilterIndex = static_cast<DWORD>(index) + 1;
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle)
    CopyOut(path.substr(name_at), ofn->lpstrFileTitle, static_cast<int>(ofn->nMaxFileTitle));
  // The hook may refuse the name: it answers CDN_FILEOK with a non-zero result.
  if (NotifyHook(dialog, d, CDN_FILEOK, ofn->lpstrFile))
    return;
  // The record is filled before CDN_FILEOK goes out, so the hook can judge the final path and
  // offsets. After a refusal those values remain in the record while the dialog stays open.
  EndDialog(dialog, IDOK);
}

INT_PTR FileDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until WM_INITDIALOG stores the pointer, so the handlers below test it before use.
  auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      d = reinterpret_cast<FileDialog*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      OPENFILENAMEW* ofn = d->ofn;
      for (const auto& filter : d->filters)
        SendDlgItemMessageW(dialog, cmb1, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(filter.first.c_str()));
      if (!d->filters.empty()) {
        // nFilterIndex counts from 1. Both 0 and a value past the last filter select the first
        // one.
        size_t index = ofn->nFilterIndex ? ofn->nFilterIndex - 1 : 0;
        if (index >= d->filters.size())
          index = 0;
        SendDlgItemMessageW(dialog, cmb1, CB_SETCURSEL, index, 0);
      }
      SetDlgItemTextW(dialog, stc1, win::WidePath(d->folder).c_str());
      std::u16string initial = BoundedText(ofn->lpstrFile, ofn->nMaxFile);
      SetDlgItemTextW(dialog, edt1, initial.c_str());
      if (ofn->Flags & OFN_ENABLEHOOK) {
        // The hook runs a child dialog of the frame: from the caller's template, or empty.
        const BYTE* data = nullptr;
        size_t size = 0;
        // Declared outside the branches below because `data` may point into its buffer until the
        // child dialog has been created.
        TemplateWriter empty(WS_CHILD | DS_CONTROL | DS_3DLOOK, 1, 1, u"");
        // With this flag hInstance is not a module but the template's memory itself. Its size is
        // unknown, so a fixed limit is passed instead.
        if (ofn->Flags & OFN_ENABLETEMPLATEHANDLE) {
          data = reinterpret_cast<const BYTE*>(ofn->hInstance);
          size = kInMemoryTemplateLimit;
        } else if (!(ofn->Flags & OFN_ENABLETEMPLATE) ||
                   !FindDialogTemplate(ofn->hInstance, ofn->lpTemplateName, &data, &size)) {
          data = empty.bytes().data();
          size = empty.bytes().size();
        }
        // Set just before creation and cleared just after it, so that a hook window created later
        // cannot pick up this hook.
        t_pending_hook = ofn->lpfnHook;
        d->hook = CreateDialogFromBytes(ofn->hInstance, data, size, dialog, HookTrampoline,
                                        reinterpret_cast<LPARAM>(ofn), true);
        t_pending_hook = nullptr;
        // Without its hook the dialog would not behave as the caller asked, so it ends with an
        // error instead of carrying on.
        if (!d->hook) {
          EndFileDialog(dialog, *d, CDERR_DIALOGFAILURE);
          return TRUE;
        }
        // Shown without activation, so the focus stays with the frame's controls.
        ShowWindow(d->hook, SW_SHOWNA);
      }
      // Sent last, when the filters, folder, name and hook window are all in place.
      NotifyHook(dialog, *d, CDN_INITDONE, nullptr);
      return TRUE;
    }
    case WM_COMMAND:
      if (!d)
        return FALSE;
      if (LOWORD(wparam) == IDOK) {
        AcceptFileName(dialog, *d);
      } else if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if (LOWORD(wparam) == cmb1 && HIWORD(wparam) == CBN_SELCHANGE) {
        // nFilterIndex is updated before CDN_TYPECHANGE, so a hook that reads the record through
        // lpOFN sees the new filter.
        int index = static_cast<int>(SendDlgItemMessageW(dialog, cmb1, CB_GETCURSEL, 0, 0));
        if (index >= 0)
          d->ofn->nFilterIndex = static_cast<DWORD>(index) + 1;
        NotifyHook(dialog, *d, CDN_TYPECHANGE, nullptr);
      }
      return TRUE;
    case kScriptPickFile:
      if (!d || !lparam)
        return FALSE;
      // The scripted name goes through the name box and the same checks as typed text, so the
      // dialog can stay open if the name is refused.
      SetDlgItemTextW(dialog, edt1, reinterpret_cast<LPCWSTR>(lparam));
      AcceptFileName(dialog, *d);
      return TRUE;
    default:
      return FALSE;
  }
}

// Checks the record, gathers the dialog's state on the stack, runs the dialog and turns its result
// into TRUE or FALSE. Each check that fails sets t_dialog_error and returns before a window is
// created.
BOOL RunFileDialog(OPENFILENAMEW* ofn, bool save) {
  t_dialog_error = 0;
  // The shorter record is accepted too, so the last three fields must not be read or written
  // anywhere in this code.
  if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEW) &&
               ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400W)) {
    t_dialog_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_dialog_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((ofn->Flags & OFN_ENABLEHOOK) && !ofn->lpfnHook) {
    t_dialog_error = CDERR_NOHOOK;
    return FALSE;
  }
  // Looked up here already, so that a missing template is reported as CDERR_FINDRESFAILURE. With
  // OFN_ENABLETEMPLATEHANDLE there is no resource to find.
  if ((ofn->Flags & OFN_ENABLETEMPLATE) && !(ofn->Flags & OFN_ENABLETEMPLATEHANDLE)) {
    const BYTE* data = nullptr;
    size_t size = 0;
    if (!FindDialogTemplate(ofn->hInstance, ofn->lpTemplateName, &data, &size)) {
      t_dialog_error = CDERR_FINDRESFAILURE;
      return FALSE;
    }
  }
  FileDialog d;
  d.ofn = ofn;
  d.save = save;
  // The buffer is also input: it holds the name first shown. An invalid one is an error here, not
  // a message to the user.
  std::u16string initial = BoundedText(ofn->lpstrFile, ofn->nMaxFile);
  if (InvalidFileName(initial)) {
    t_dialog_error = FNERR_INVALIDFILENAME;
    return FALSE;
  }
  // Filters: pairs of strings, the list ended by an empty one.
  if (ofn->lpstrFilter) {
    const char16_t* p = ofn->lpstrFilter;
    // Counts the characters consumed, terminators included. For "Text", "*.txt" it goes 5, then
    // 11, which is also how far `p` has moved; each string may use only what is left of the limit.
    size_t used = 0;
    while (*p && used < kCallerTextLimit) {
      std::u16string display = BoundedText(p, kCallerTextLimit - used);
      used += display.size() + 1;
      p += display.size() + 1;
      std::u16string pattern =
          used < kCallerTextLimit ? BoundedText(p, kCallerTextLimit - used) : std::u16string();
      used += pattern.size() + 1;
      p += pattern.size() + 1;
      d.filters.emplace_back(display, pattern);
    }
  }
  d.folder = ofn->lpstrInitialDir ? win::NativePath(std::u16string_view(
                                        BoundedText(ofn->lpstrInitialDir, kCallerTextLimit)))
                                  : CurrentFolder();
  // An initial folder that does not exist is replaced by the working directory without an error.
  if (!IsDirectory(d.folder))
    d.folder = CurrentFolder();
  std::u16string title = save ? u"Save As" : u"Open";
  if (ofn->lpstrTitle)
    title = BoundedText(ofn->lpstrTitle, kCallerTextLimit);
  TemplateWriter t(kFrameStyle, 280, 84, title);
  t.Item(stc2, kStatic, SS_LEFT, 7, 7, 50, 8, u"Look in:")
      .Item(stc1, kStatic, SS_LEFT | SS_SUNKEN, 60, 6, 213, 10, u"")
      .Item(stc3, kStatic, SS_LEFT, 7, 26, 50, 8, u"File &name:")
      .Item(edt1, kEdit, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 60, 24, 155, 12, u"")
      .Item(0x461, kStatic, SS_LEFT, 7, 44, 50, 8, u"Files of &type:")
      .Item(cmb1, kCombo, WS_TABSTOP | CBS_DROPDOWNLIST | CBS_HASSTRINGS, 60, 42, 155, 60, u"")
      .Item(IDOK, kButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 223, 24, 50, 14,
            save ? u"&Save" : u"&Open")
      .Item(IDCANCEL, kButton, WS_TABSTOP, 223, 42, 50, 14, u"Cancel");
  INT_PTR result = RunCommonDialog(t, ofn->hwndOwner, FileDialogProc, reinterpret_cast<LPARAM>(&d),
                                   save ? "save" : "open");
  // RunCommonDialog gives -1 when no window could be created; d.error was then not set, so the
  // error is assigned here.
  if (result < 0) {
    t_dialog_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  t_dialog_error = d.error;
  return result == IDOK;
}

// Colours.

struct ColorDialog {
  CHOOSECOLORW* cc = nullptr;
  // The working colour. It reaches the caller's rgbResult only after OK, so a cancel leaves the
  // record's colour as it was.
  COLORREF color = 0;
  bool updating = false;  // the edits are being filled: their EN_CHANGE is ours
};

// Swatch i has the id 720 + i, and id - 720 is its index in lpCustColors.
constexpr int kCustomFirst = 720;  // the 16 custom colour swatches

// Writes the colour to the three fields and repaints the sample. The flag is needed because each
// field sends EN_CHANGE as it is filled: after red alone, the handler would combine the new red
// with the old green and blue and overwrite c.color.
void ShowColor(HWND dialog, ColorDialog& c) {
  COLORREF color = c.color;
  c.updating = true;
  SetDlgItemInt(dialog, COLOR_RED, GetRValue(color), FALSE);
  SetDlgItemInt(dialog, COLOR_GREEN, GetGValue(color), FALSE);
  SetDlgItemInt(dialog, COLOR_BLUE, GetBValue(color), FALSE);
  c.updating = false;
  InvalidateRect(GetDlgItem(dialog, COLOR_CURRENT), nullptr, TRUE);
}

// An empty field reads as 0 and anything above 255 is held there, so 300 becomes 255 and does not
// wrap to 44.
BYTE Component(HWND dialog, int id) {
  UINT value = GetDlgItemInt(dialog, id, nullptr, FALSE);
  return static_cast<BYTE>(std::min<UINT>(value, 255));
}

INT_PTR ColorDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* c = reinterpret_cast<ColorDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    c = reinterpret_cast<ColorDialog*>(lparam);
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    // The fields are filled before the hook gets WM_INITDIALOG, so it finds the dialog ready and
    // can change it.
    ShowColor(dialog, *c);
    if (c->cc->Flags & CC_ENABLEHOOK)
      c->cc->lpfnHook(dialog, WM_INITDIALOG, wparam, reinterpret_cast<LPARAM>(c->cc));
    return TRUE;
  }
  if (!c)
    return FALSE;
  // The hook sees the dialog's messages first; a non-zero answer means it handled them.
  if ((c->cc->Flags & CC_ENABLEHOOK) && c->cc->lpfnHook(dialog, message, wparam, lparam))
    return TRUE;
  switch (message) {
    case WM_DRAWITEM: {
      // Owner-drawn controls: a swatch takes its colour from the caller's array at the time of
      // painting, the sample from the working colour.
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      COLORREF color = c->color;
      if (item->CtlID >= kCustomFirst && item->CtlID < kCustomFirst + 16)
        color = c->cc->lpCustColors[item->CtlID - kCustomFirst];
      else if (item->CtlID != COLOR_CURRENT)
        return FALSE;
      FillSolid(item->hDC, item->rcItem, color);
      FrameRect(item->hDC, &item->rcItem, GetSysColorBrush(COLOR_BTNSHADOW));
      return TRUE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wparam);
      if (id == IDOK) {
        // Read from the fields again, so what they show at this moment is what counts.
        c->color = RGB(Component(dialog, COLOR_RED), Component(dialog, COLOR_GREEN),
                       Component(dialog, COLOR_BLUE));
        EndDialog(dialog, IDOK);
      } else if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if ((id == COLOR_RED || id == COLOR_GREEN || id == COLOR_BLUE) &&
                 HIWORD(wparam) == EN_CHANGE && !c->updating) {
        c->color = RGB(Component(dialog, COLOR_RED), Component(dialog, COLOR_GREEN),
                       Component(dialog, COLOR_BLUE));
        InvalidateRect(GetDlgItem(dialog, COLOR_CURRENT), nullptr, TRUE);
      } else if (id >= kCustomFirst && id < kCustomFirst + 16) {
        // Swatches are static controls with SS_NOTIFY, which is what makes a click on them arrive
        // as WM_COMMAND.
        c->color = c->cc->lpCustColors[id - kCustomFirst];
        ShowColor(dialog, *c);
      }
      return TRUE;
    }
    case kScriptPickColor:
      // Keeps the 24 colour bits. ShowColor must run before OK is sent, because the OK handler
      // takes the colour from the fields.
      c->color = static_cast<COLORREF>(wparam) & 0xFFFFFF;
      ShowColor(dialog, *c);
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      return TRUE;
    default:
      return FALSE;
  }
}

// Item-id lists: one item holding a signature and the folder's native path in UTF-8.
constexpr BYTE kItemSignature[4] = {'T', 'S', 'L', 'F'};
// Two bytes of length plus four of signature: the path starts at offset 6.
constexpr size_t kItemHeader = sizeof(USHORT) + sizeof kItemSignature;

struct FolderDialog {
  BROWSEINFOW* info = nullptr;
  // Native path of the current choice. After the start it changes only through SelectFolder, which
  // accepts nothing but existing folders.
  std::string selection;
  // The folder field takes typing: asked for (BIF_EDITBOX), or on a screen, where the field is
  // the person's only way to name another folder.
  bool typed = false;
};

// Does nothing without a callback. The caller's own lParam goes along as the last argument.
void CallBrowse(HWND dialog, FolderDialog& f, UINT reason, LPARAM lparam) {
  if (f.info->lpfn)
    f.info->lpfn(dialog, reason, lparam, f.info->lParam);
}

// Makes an existing folder the selection, shows it and tells the callback; anything else returns
// false and leaves the selection alone. The list is freed as soon as the callback returns, so a
// callback that wants to keep it must copy it.
bool SelectFolder(HWND dialog, FolderDialog& f, const std::string& native) {
  if (!IsDirectory(native))
    return false;
  f.selection = native;
  SetDlgItemTextW(dialog, kBrowseEditId, win::WidePath(native).c_str());
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(win::WidePath(native).c_str());
  CallBrowse(dialog, f, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
  ILFree(list);
  return true;
}

INT_PTR FolderDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* f = reinterpret_cast<FolderDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      f = reinterpret_cast<FolderDialog*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      // The pointer is stored and the folder shown before BFFM_INITIALIZED, because callbacks
      // commonly answer that one by sending BFFM_SETSELECTIONW straight back.
      SetDlgItemTextW(dialog, kBrowseEditId, win::WidePath(f->selection).c_str());
      CallBrowse(dialog, *f, BFFM_INITIALIZED, 0);
      return TRUE;
    }
    case BFFM_SETSELECTIONW:
      if (!f || !lparam)
        return TRUE;
      // A non-zero wparam means lparam is a path string; zero means it is an item-id list.
      if (wparam) {
        SelectFolder(dialog, *f,
                     win::NativePath(std::u16string_view(
                         BoundedText(reinterpret_cast<LPCWSTR>(lparam), kCallerTextLimit))));
      } else {
        WCHAR path[MAX_PATH];
        if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lparam), path))
          SelectFolder(dialog, *f, win::NativePath(std::u16string_view(path)));
      }
      return TRUE;
    case BFFM_ENABLEOK:
      EnableWindow(GetDlgItem(dialog, IDOK), lparam != 0);
      return TRUE;
    case BFFM_SETSTATUSTEXTW:
      // This control exists only when the caller asked for BIF_STATUSTEXT.
      SetDlgItemTextW(dialog, kBrowseStatusId,
                      BoundedText(reinterpret_cast<LPCWSTR>(lparam), kCallerTextLimit).c_str());
      return TRUE;
    case BFFM_SETOKTEXT:
      SetDlgItemTextW(dialog, IDOK,
                      BoundedText(reinterpret_cast<LPCWSTR>(lparam), kCallerTextLimit).c_str());
      return TRUE;
    case kScriptPickFolder:
      if (!f || !lparam)
        return TRUE;
      // OK is sent only if the folder was accepted; otherwise the dialog stays open.
      if (SelectFolder(dialog, *f,
                       win::NativePath(std::u16string_view(reinterpret_cast<LPCWSTR>(lparam)))))
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      return TRUE;
    case WM_COMMAND:
      if (!f)
        return FALSE;
      if (LOWORD(wparam) == IDOK) {
        // A WM_COMMAND sent directly, as the scripted pick does, would get past a button that the
        // callback disabled with BFFM_ENABLEOK.
        if (!IsWindowEnabled(GetDlgItem(dialog, IDOK)))
          return TRUE;
        if (f->typed) {
          // A typed folder counts; with BIF_VALIDATE the callback hears of a bad one and
          // keeps the dialog open by answering non-zero.
          std::u16string typed = ItemText(dialog, kBrowseEditId);
          std::string native = win::NativePath(std::u16string_view(typed));
          // An unchanged field is not selected again, which spares the callback a second
          // BFFM_SELCHANGED for the same folder.
          if (native != f->selection && !SelectFolder(dialog, *f, native)) {
            // Without BIF_VALIDATE a bad folder name just leaves the dialog open.
            if (!(f->info->ulFlags & BIF_VALIDATE))
              return TRUE;
            int keep = f->info->lpfn
                           ? f->info->lpfn(dialog, BFFM_VALIDATEFAILEDW,
                                           reinterpret_cast<LPARAM>(typed.c_str()), f->info->lParam)
                           : 0;
            // A zero answer, or no callback at all, closes the dialog as cancelled.
            if (!keep)
              EndDialog(dialog, IDCANCEL);
            return TRUE;
          }
        }
        // Checked once more because the starting folder was not tested and a chosen one may have
        // been removed since.
        if (IsDirectory(f->selection))
          EndDialog(dialog, IDOK);
      } else if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace
}  // namespace user

using namespace user;

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
  return RunFileDialog(ofn, false);
}

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
  return RunFileDialog(ofn, true);
}

// Reports on the calling thread only, and reading the value does not clear it.
DWORD CommDlgExtendedError() {
  return t_dialog_error;
}

// Runs the colour dialog on a copy of the colour and writes rgbResult back only after OK. Unlike
// the file dialogs it accepts just one record size.
BOOL ChooseColorW(CHOOSECOLORW* cc) {
  t_dialog_error = 0;
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) {
    t_dialog_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // The swatches are painted from this array and clicks read it, so it is required whatever the
  // flags say.
  if (!cc->lpCustColors) {
    t_dialog_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  if ((cc->Flags & CC_ENABLEHOOK) && !cc->lpfnHook) {
    t_dialog_error = CDERR_NOHOOK;
    return FALSE;
  }
  ColorDialog c;
  c.cc = cc;
  // Starts from the caller's colour when CC_RGBINIT is set, cut to 24 bits, and from black
  // otherwise.
  c.color = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : RGB(0, 0, 0);
  TemplateWriter t(kFrameStyle, 222, 120, u"Color");
  t.Item(0x2C0, kStatic, SS_LEFT, 7, 7, 100, 8, u"&Custom colors:");
  // Two rows of eight: swatch 9 is in column 1 of row 1, at x = 7 + 14 = 21 and y = 18 + 13 = 31.
  for (int i = 0; i < 16; ++i)
    t.Item(kCustomFirst + i, kStatic, SS_OWNERDRAW | SS_NOTIFY,
           static_cast<short>(7 + (i % 8) * 14), static_cast<short>(18 + (i / 8) * 13), 11, 10,
           u"");
  t.Item(COLOR_CURRENT, kStatic, SS_OWNERDRAW, 130, 18, 85, 23, u"")
      .Item(0x2C1, kStatic, SS_LEFT, 130, 50, 30, 8, u"&Red:")
      .Item(COLOR_RED, kEdit, WS_TABSTOP | WS_BORDER | ES_NUMBER, 165, 48, 30, 12, u"")
      .Item(0x2C2, kStatic, SS_LEFT, 130, 64, 30, 8, u"&Green:")
      .Item(COLOR_GREEN, kEdit, WS_TABSTOP | WS_BORDER | ES_NUMBER, 165, 62, 30, 12, u"")
      .Item(0x2C3, kStatic, SS_LEFT, 130, 78, 30, 8, u"&Blue:")
      .Item(COLOR_BLUE, kEdit, WS_TABSTOP | WS_BORDER | ES_NUMBER, 165, 76, 30, 12, u"")
      .Item(IDOK, kButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 7, 99, 50, 14, u"OK")
      .Item(IDCANCEL, kButton, WS_TABSTOP, 61, 99, 50, 14, u"Cancel");
  INT_PTR result =
      RunCommonDialog(t, cc->hwndOwner, ColorDialogProc, reinterpret_cast<LPARAM>(&c), "color");
  if (result < 0) {
    t_dialog_error = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  // Cancelled: t_dialog_error is still 0, which tells the caller that this was no failure.
  if (result != IDOK)
    return FALSE;
  cc->rgbResult = c.color;
  return TRUE;
}

// Runs the folder browser and returns a new list that the caller must free. Null covers both a
// cancel and a dialog that could not be created.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FolderDialog f;
  f.info = info;
  WCHAR root[MAX_PATH];
  // The starting selection is the folder of pidlRoot, or the working directory when there is none
  // or its list holds no usable path.
  f.selection = info->pidlRoot && SHGetPathFromIDListW(info->pidlRoot, root)
                    ? win::NativePath(std::u16string_view(root))
                    : CurrentFolder();
  f.typed = (info->ulFlags & BIF_EDITBOX) || ScreenPresenter();
  TemplateWriter t(kFrameStyle, 230, 92, u"Browse For Folder");
  t.Item(kBrowseTitleId, kStatic, SS_LEFT, 7, 7, 216, 16,
         BoundedText(info->lpszTitle, kCallerTextLimit));
  if (info->ulFlags & BIF_STATUSTEXT)
    t.Item(kBrowseStatusId, kStatic, SS_LEFT, 7, 25, 216, 8, u"");
  t.Item(0x3745, kStatic, SS_LEFT, 7, 40, 30, 8, u"Folder:")
      .Item(kBrowseEditId, kEdit,
            WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | (f.typed ? 0 : ES_READONLY), 40, 38, 183, 12,
            u"")
      .Item(IDOK, kButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 119, 71, 50, 14, u"OK")
      .Item(IDCANCEL, kButton, WS_TABSTOP, 173, 71, 50, 14, u"Cancel");
  INT_PTR result =
      RunCommonDialog(t, info->hwndOwner, FolderDialogProc, reinterpret_cast<LPARAM>(&f), "folder");
  if (result != IDOK)
    return nullptr;
  std::u16string wide = win::WidePath(f.selection);
  if (info->pszDisplayName) {
    // The display name is the last part of the path. A path that ends in a slash has none, so the
    // whole path is shown instead. The caller's buffer must hold MAX_PATH characters.
    std::u16string name = wide.substr(NameStart(wide));
    CopyOut(name.empty() ? wide : name, info->pszDisplayName, MAX_PATH);
  }
  info->iImage = 0;
  return ILCreateFromPathW(wide.c_str());
}

// Builds one item (length, signature, path with terminator) followed by a zero length that ends
// the list. For a native path "/tmp" the item takes 6 + 4 + 1 = 11 bytes and the allocation 13.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path) {
  if (!path)
    return nullptr;
  std::string native = win::NativePath(std::u16string_view(BoundedText(path, kCallerTextLimit)));
  size_t item = kItemHeader + native.size() + 1;
  // The item's length must fit its 16-bit field, which leaves room for a native path of at most
  // 65528 bytes.
  if (item > 0xFFFF) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(item + sizeof(USHORT)));
  if (!bytes)
    return nullptr;
  USHORT cb = static_cast<USHORT>(item);
  // Copied as bytes because the structures are packed and a list need not be aligned.
  std::memcpy(bytes, &cb, sizeof cb);
  std::memcpy(bytes + sizeof cb, kItemSignature, sizeof kItemSignature);
  std::memcpy(bytes + kItemHeader, native.c_str(), native.size() + 1);
  std::memset(bytes + item, 0, sizeof(USHORT));
  return reinterpret_cast<PIDLIST_ABSOLUTE>(bytes);
}

// Reads back what ILCreateFromPathW wrote. Lists without this signature are refused, and only the
// first item is looked at.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!list || !path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so the caller has an empty string after each failure below.
  path[0] = 0;
  const auto* bytes = reinterpret_cast<const BYTE*>(list);
  USHORT cb;
  std::memcpy(&cb, bytes, sizeof cb);
  // The empty list is the desktop, which is no file-system folder.
  if (cb < kItemHeader + 1 || std::memcmp(bytes + sizeof cb, kItemSignature, 4) != 0)
    return FALSE;
  const char* text = reinterpret_cast<const char*>(bytes + kItemHeader);
  size_t length = cb - kItemHeader;
  // The terminator must lie inside the item; otherwise reading the path as a C string would run
  // past its end.
  if (std::memchr(text, 0, length) == nullptr)
    return FALSE;
  std::u16string wide = win::WidePath(text);
  // 259 characters and the terminator just fill the buffer. A longer path fails and is not cut
  // short, since a shortened path would name something else.
  if (wide.size() >= MAX_PATH)
    return FALSE;
  CopyOut(wide, path, MAX_PATH);
  return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE list) {
  CoTaskMemFree(list);
}

// A request for 0 bytes still allocates one, so null means failure and nothing else.
LPVOID CoTaskMemAlloc(SIZE_T size) {
  return std::malloc(size ? size : 1);
}

// Must be paired with CoTaskMemAlloc, since both rest on the C heap. Null is accepted and does
// nothing.
void CoTaskMemFree(LPVOID memory) {
  std::free(memory);
}
