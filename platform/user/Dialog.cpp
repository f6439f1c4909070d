// Dialogs from templates and the dialog manager.
#include <algorithm>
#include <map>

#include "platform/kernel/Resource.h"
#include "platform/kernel/Wait.h"
#include "platform/user/DialogTemplate.h"
#include "platform/user/Internal.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Format.h"
#include "platform/win/Status.h"

namespace user {
namespace {

// Carries the dialog procedure into window creation. CreateDialogFromBytes sets it just before
// CreateWindowExW, and DefDlgProcW takes it on WM_NCCREATE, so the procedure is in place for the
// messages that follow. Being thread-local, it can't mix up dialogs being created on different
// threads.
thread_local DLGPROC t_pending_proc = nullptr;

// The mutex is allocated once and not freed, so it outlives other statics at process exit.
// Resources() does the same, and its callers hold this lock.
std::mutex& ResourceLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::pair<HINSTANCE, WORD>, std::vector<BYTE>>& Resources() {
  static auto* resources = new std::map<std::pair<HINSTANCE, WORD>, std::vector<BYTE>>;
  return *resources;
}

// The dialog base units of a font: the average width of the Latin letters and the height.
void BaseUnits(HFONT font, int* x, int* y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  // 52 letters are measured; halving width / 26 with the added 1 rounds the average. A width of
  // 338 gives 13, then (13 + 1) / 2 = 7 for an average of 6.5.
  GetTextExtentPoint32W(dc, kLetters, 52, &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The old font goes back before the DC is deleted, so the caller's font is no longer selected
  // anywhere here.
  SelectObject(dc, old);
  DeleteDC(dc);
  *x = std::max(1, static_cast<int>((size.cx / 26 + 1) / 2));
  *y = std::max(1, static_cast<int>(tm.tmHeight));
}

HFONT TemplateFont(const DialogTemplateInfo& info) {
  if (!info.has_font)
    return DialogFont();
  LOGFONTW lf{};
  // A negative height asks for character height rather than cell height. At 96 dots per inch, 9
  // points become -12.
  lf.lfHeight = -MulDiv(info.point_size, 96, 72);
  lf.lfWeight = info.weight ? info.weight : 400;
  lf.lfItalic = info.italic;
  lf.lfCharSet = info.charset;
  std::u16string face = info.font;
  // The shell dialog faces stand for the system's dialog face.
  if (win::EqualsIgnoreCase(face, u"MS Shell Dlg") ||
      win::EqualsIgnoreCase(face, u"MS Shell Dlg 2") ||
      win::EqualsIgnoreCase(face, u"MS Sans Serif") || win::EqualsIgnoreCase(face, u"Tahoma"))
    face = u"DejaVu Sans";
  // lfFaceName holds 32 characters. Copying at most 31 into the zeroed structure leaves the
  // terminator in place.
  size_t n = std::min<size_t>(face.size(), 31);
  std::copy(face.begin(), face.begin() + static_cast<ptrdiff_t>(n), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// Reads the control's own style bits, not the visibility of its ancestors, so a tab stop is found
// even while the dialog is still hidden during creation.
bool IsTabStop(HWND hwnd) {
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

std::vector<HWND> Children(HWND dialog) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    out.push_back(c);
  return out;
}

// The controls in tab order: a visible child that holds controls of its own (a property-sheet
// page) stands for its controls, where it is.
void AppendTabOrder(HWND parent, std::vector<HWND>* out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    // Eight characters hold "#32770" and its terminator. A longer class name arrives cut short and
    // cannot match it.
    WCHAR cls[8] = {};
    GetClassNameW(c, cls, 8);
    bool holder = (GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) ||
                  win::EqualsIgnoreCase(cls, u"#32770");
    if (holder && IsWindowVisible(c))
      AppendTabOrder(c, out);
    else
      out->push_back(c);
  }
}

}  // namespace

void RegisterDialogResource(HINSTANCE module, WORD id, std::vector<BYTE> bytes) {
  std::lock_guard<std::mutex> guard(ResourceLock());
  // Registering the same module and id again replaces the bytes, which ends the life of pointers
  // FindDialogTemplate handed out for that entry. Other insertions leave them valid, since map
  // nodes don't move.
  Resources()[{module, id}] = std::move(bytes);
}

// A template of the module's own resource table (RT_DIALOG).
bool FindModuleDialog(HINSTANCE instance, LPCWSTR name, const BYTE** data, size_t* size) {
  HRSRC resource = FindResourceW(instance, name, RT_DIALOG);
  HGLOBAL loaded = resource ? LoadResource(instance, resource) : nullptr;
  if (!loaded)
    return false;
  *data = static_cast<const BYTE*>(LockResource(loaded));
  *size = SizeofResource(instance, resource);
  return true;
}

// Looks up a template by id or name. Ids are tried among the registered templates first and then
// in the module's resource table; plain string names go straight to the module. On success the
// caller gets a pointer to bytes it does not own.
bool FindDialogTemplate(HINSTANCE instance, LPCWSTR name, const BYTE** data, size_t* size) {
  const LPCWSTR requested = name;
  if (!IS_INTRESOURCE(name)) {
    // "#500" names an id.
    std::u16string text = ToU16(name);
    if (text.size() < 2 || text[0] != u'#')
      return FindModuleDialog(instance, requested, data, size);
    unsigned long id = 0;
    // Builds the id digit by digit: "#500" goes through 5 and 50 to 500. A character that is not a
    // digit fails the whole lookup, with no attempt to find the text as a name.
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] < u'0' || text[i] > u'9' || id > 0xFFFF)
        return false;
      id = id * 10 + (text[i] - u'0');
    }
    name = MAKEINTRESOURCEW(static_cast<WORD>(id));
  }
  WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  std::lock_guard<std::mutex> guard(ResourceLock());
  auto it = Resources().find({instance, id});
  if (it == Resources().end())
    return FindModuleDialog(instance, name, data, size);
  *data = it->second.data();
  *size = it->second.size();
  return true;
}

// Builds a dialog in a fixed order: parse, measure the font, create the hidden window, fill in its
// record, create the controls, send WM_INITDIALOG, then show it. Returns null if parsing or a
// creation fails, or if the dialog procedure destroys the window on the way.
HWND CreateDialogFromBytes(HINSTANCE instance,
                           const BYTE* data,
                           size_t size,
                           HWND parent,
                           DLGPROC proc,
                           LPARAM param,
                           bool child_page) {
  EnsureSystemClasses();
  DialogTemplateInfo info;
  std::string error;
  if (!ParseDialogTemplate(data, size, &info, &error)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The standard dialog class is used unless the template names one by string; a class given as an
  // ordinal is ignored.
  std::u16string cls = u"#32770";
  if (!info.class_name.empty() && !info.class_name.is_id)
    cls = info.class_name.name;
  HFONT font = TemplateFont(info);
  int bx = 6, by = 13;
  BaseUnits(font, &bx, &by);
  // The window is created hidden so that its controls exist and WM_INITDIALOG has run before it
  // appears. The template's own WS_VISIBLE bit is looked at again at the end.
  DWORD style = info.style & ~WS_VISIBLE;
  if (child_page)
    style = (style & ~(WS_POPUP | WS_CAPTION | DS_MODALFRAME)) | WS_CHILD;
  // Window size: the client area of the template plus the frame.
  Window probe;
  // A temporary record that carries just what the frame calculation is given here. No real window
  // exists yet.
  probe.style = style;
  probe.exstyle = info.ex_style;
  probe.dialog = true;
  RECT nc = NonClientInsets(probe);
  // Horizontal template units are a quarter of the base width, vertical ones an eighth of the base
  // height. With a 7 by 13 font, a 100 by 50 template gives a client area of 175 by 81 pixels.
  int cw = MulDiv(info.cx, bx, 4), ch = MulDiv(info.cy, by, 8);
  int w = cw + nc.left + nc.right, h = ch + nc.top + nc.bottom;
  int x = MulDiv(info.x, bx, 4), y = MulDiv(info.y, by, 8);
  if (!child_page && (info.style & DS_CENTER)) {
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The leftover space is split evenly: a 224-pixel window in a work area 1024 wide, starting at
    // 0, lands at x = 400.
    x = work.left + (work.right - work.left - w) / 2;
    y = work.top + (work.bottom - work.top - h) / 2;
  }
  t_pending_proc = proc;
  HWND dialog = CreateWindowExW(info.ex_style, cls.c_str(), info.title.c_str(), style, x, y, w, h,
                                parent, nullptr, instance, reinterpret_cast<LPVOID>(param));
  // Cleared even if DefDlgProcW did not take it, so a later window on this thread can't inherit
  // this procedure.
  t_pending_proc = nullptr;
  if (!dialog)
    return nullptr;
  // The base units must be stored before the controls are created, because MapDialogRect reads
  // them from this record.
  auto record = GetWindowRecord(dialog);
  record->dialog = true;
  record->font = font;
  record->base_x = bx;
  record->base_y = by;
  // Covers a window class whose procedure did not pass WM_NCCREATE to DefDlgProcW. A procedure
  // already installed is left alone.
  if (GetWindowLongPtrW(dialog, DWLP_DLGPROC) == 0)
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const DialogItem& item : info.items) {
    std::u16string item_class =
        item.class_name.is_id ? PredefinedClassName(item.class_name.id) : item.class_name.name;
    std::u16string text;
    if (!item.title.is_id)
      text = item.title.name;
    // Edges are mapped rather than sizes, so controls that touch in the template still touch in
    // pixels. With a base width of 7, x 10 and width 30 map to edges 18 and 70, a width of 52,
    // where mapping the width alone would give 53.
    RECT rc{item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogRect(dialog, &rc);
    // The creation data points into the parsed template, which lives until this function returns.
    // A control that needs the data later must copy it.
    HWND control = CreateWindowExW(
        item.ex_style | WS_EX_NOPARENTNOTIFY, item_class.c_str(), text.c_str(),
        (item.style | WS_CHILD) & ~WS_POPUP, rc.left, rc.top, rc.right - rc.left,
        rc.bottom - rc.top, dialog, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)),
        instance,
        item.creation_data.empty() ? nullptr : const_cast<BYTE*>(item.creation_data.data()));
    if (!control) {
      if (info.style & DS_NOFAILCREATE)
        continue;
      // Destroying the dialog takes the controls made so far with it. The error is set afterwards
      // so that the cleanup cannot overwrite it.
      DestroyWindow(dialog);
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    // Icons and bitmaps named by an ordinal keep the id as their text, "#id".
    if (item.title.is_id) {
      std::u16string id_text = u"#" + win::Utf8ToUtf16(std::to_string(item.title.id));
      if (auto c = GetWindowRecord(control))
        c->text = id_text;
    }
  }
  // The first tab stop is offered to the dialog procedure in wParam. A nonzero answer puts the
  // focus there; zero means the procedure has chosen the focus itself. WM_INITDIALOG is sent even
  // if there is no tab stop.
  HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first &&
      IsWindow(first))
    SetFocus(first);
  // The procedure may have destroyed the dialog during WM_INITDIALOG, so the handle is checked
  // before it is shown or returned.
  if (!IsWindow(dialog))
    return nullptr;
  if (info.style & WS_VISIBLE)
    ShowWindow(dialog, SW_SHOWNORMAL);
  return dialog;
}

}  // namespace user

using namespace user;

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const BYTE* data = nullptr;
  size_t size = 0;
  if (!FindDialogTemplate(instance, name, &data, &size)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateDialogFromBytes(instance, data, size, parent, proc, param, false);
}

HWND CreateDialogIndirectParamW(HINSTANCE instance,
                                LPCDLGTEMPLATEW dialog_template,
                                HWND parent,
                                DLGPROC proc,
                                LPARAM param) {
  // An in-memory template carries no total length, so a fixed limit is passed as its size; a null
  // pointer is passed with size 0.
  return CreateDialogFromBytes(instance, reinterpret_cast<const BYTE*>(dialog_template),
                               dialog_template ? kInMemoryTemplateLimit : 0, parent, proc, param,
                               false);
}

namespace {

// Shows the dialog with its owner disabled and runs a message loop until EndDialog marks the
// record or the window is destroyed. Returns -1 if creation failed or the window went away without
// EndDialog.
INT_PTR RunModal(HWND dialog, HWND parent) {
  if (!dialog)
    return -1;
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  // The earlier state is remembered so that an owner that was already disabled, say by another
  // modal dialog, is not enabled when this one ends.
  bool owner_enabled = owner && IsWindowEnabled(owner);
  if (owner_enabled)
    EnableWindow(owner, FALSE);
  // The record is kept for the whole run, because the result is read from it even if the window is
  // already gone.
  auto record = GetWindowRecord(dialog);
  SuppressShownScript(true);
  ShowWindow(dialog, SW_SHOWNORMAL);
  SuppressShownScript(false);
  RunModalLoop(
      dialog, [record] { return record->ended || record->destroyed; }, "dialog");
  INT_PTR result = record->ended ? record->end_result : -1;
  // The owner is enabled before the dialog is destroyed, so that it can take the activation. In
  // the other order, the system could activate a different window.
  if (owner_enabled)
    EnableWindow(owner, TRUE);
  if (IsWindow(dialog))
    DestroyWindow(dialog);
  return result;
}

}  // namespace

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const BYTE* data = nullptr;
  size_t size = 0;
  if (!FindDialogTemplate(instance, name, &data, &size)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  // The dialog is built from a private copy, so registering the same id again from a dialog
  // procedure does not touch the bytes in use.
  std::vector<BYTE> copy(data, data + size);
  // Creation may itself show the window when the template has WS_VISIBLE, so it is bracketed here
  // just as RunModal brackets its own ShowWindow.
  SuppressShownScript(true);
  HWND dialog =
      CreateDialogFromBytes(instance, copy.data(), copy.size(), parent, proc, param, false);
  SuppressShownScript(false);
  return RunModal(dialog, parent);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance,
                                LPCDLGTEMPLATEW dialog_template,
                                HWND parent,
                                DLGPROC proc,
                                LPARAM param) {
  SuppressShownScript(true);
  HWND dialog = CreateDialogIndirectParamW(instance, dialog_template, parent, proc, param);
  SuppressShownScript(false);
  return RunModal(dialog, parent);
}

// Records the result and hides the dialog without destroying it; for a modal dialog, RunModal does
// that once its loop ends. The flag is set before the empty message is posted, so the loop finds
// it when that message wakes it.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto w = GetWindowRecord(dialog);
  if (!w)
    return FALSE;
  w->ended = true;
  w->end_result = result;
  ShowWindow(dialog, SW_HIDE);
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

// Offers each message to the dialog procedure first and applies the default behaviour if that
// returns zero.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE && t_pending_proc) {
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(t_pending_proc));
    // Taken once, so a window created from inside the procedure does not pick it up as well.
    t_pending_proc = nullptr;
  }
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
  if (proc) {
    INT_PTR r = proc(dialog, message, wparam, lparam);
    // The procedure may have destroyed the dialog, so its window data is no longer consulted.
    if (!IsWindow(dialog))
      return r;
    // For the listed messages the procedure's return value is itself the answer. For others
    // nonzero just means handled, and the real result is what the procedure stored in
    // DWLP_MSGRESULT.
    if (r) {
      switch (message) {
        case WM_INITDIALOG:
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
          return r;
        default:
          return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
      }
    }
  }
  auto w = GetWindowRecord(dialog);
  if (!w)
    return 0;
  switch (message) {
    case WM_NCCREATE:
      return DefWindowProcW(dialog, message, wparam, lparam);
    case WM_INITDIALOG:
      return 0;
    // Closing is turned into a Cancel command, so the dialog procedure decides whether to end. The
    // command is posted and so runs after WM_CLOSE has returned; its lParam is null if there is no
    // Cancel button.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(dialog, &rc);
      FillRect(reinterpret_cast<HDC>(wparam), &rc, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_SETFOCUS:
      // The remembered control may have been destroyed or moved elsewhere, hence the IsChild test.
      if (w->last_focus && IsChild(dialog, w->last_focus))
        SetFocus(w->last_focus);
      return 0;
    case DM_GETDEFID:
      // The first direct child that reports itself as the default button wins; without one the
      // answer is IDOK.
      for (HWND c : Children(dialog)) {
        if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
          return MAKELONG(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
      }
      return MAKELONG(IDOK, DC_HASDEFID);
    case DM_SETDEFID:
      for (HWND c : Children(dialog)) {
        LRESULT code = SendMessageW(c, WM_GETDLGCODE, 0, 0);
        // Restyling is limited to children that report themselves as push buttons, because
        // BM_SETSTYLE would turn a check box or radio button into one.
        if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))
          SendMessageW(
              c, BM_SETSTYLE,
              GetDlgCtrlID(c) == static_cast<int>(wparam) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
      }
      return TRUE;
    case WM_NEXTDLGCTL: {
      // With a nonzero lParam, wParam is the window to focus. Otherwise wParam is a direction,
      // nonzero meaning backwards from the current focus.
      HWND target = lparam ? reinterpret_cast<HWND>(wparam)
                           : GetNextDlgTabItem(dialog, GetFocus(), wparam != 0);
      if (target)
        SetFocus(target);
      return 0;
    }
    default:
      return DefWindowProcW(dialog, message, wparam, lparam);
  }
}

// Converts template units to pixels in place, using the base units in the dialog's record. With
// units of 6 by 13, right = 50 becomes 75 and bottom = 14 becomes 23.
BOOL MapDialogRect(HWND dialog, RECT* rect) {
  auto w = GetWindowRecord(dialog);
  if (!w || !rect)
    return FALSE;
  rect->left = MulDiv(rect->left, w->base_x, 4);
  rect->right = MulDiv(rect->right, w->base_x, 4);
  rect->top = MulDiv(rect->top, w->base_y, 8);
  rect->bottom = MulDiv(rect->bottom, w->base_y, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  int x = 6, y = 13;
  BaseUnits(DialogFont(), &x, &y);
  return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y));
}

HWND GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Searches direct children only, so controls on a nested page must be looked up through that
  // page. If ids repeat, the first in window order is returned.
  for (HWND c : Children(dialog)) {
    if (GetDlgCtrlID(c) == id)
      return c;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  auto w = GetWindowRecord(window);
  if (!w || !(w->style & WS_CHILD))
    return 0;
  return static_cast<int>(w->id);
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // The buffer is emptied when the control is missing, so the caller does not read stale text.
    if (buffer && size > 0)
      buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  // The flag decides how the same bits are written: 0xFFFFFFFF gives "-1" when signed and
  // "4294967295" when not.
  std::string text = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  std::u16string wide = win::Utf8ToUtf16(text);
  return SetDlgItemTextW(dialog, id, wide.c_str());
}

// Parses optional leading spaces, a minus sign if signed, and digits up to a space or the end.
// Zero is also a valid value, so callers need the translated flag to tell it from a failure.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  if (translated)
    *translated = FALSE;
  WCHAR buffer[64];
  if (!GetDlgItemTextW(dialog, id, buffer, 64) && !GetDlgItem(dialog, id))
    return 0;
  std::u16string text = buffer;
  size_t i = 0;
  while (i < text.size() && text[i] == u' ')
    ++i;
  bool negative = false;
  if (is_signed && i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i >= text.size())
    return 0;
  uint64_t value = 0;
  for (; i < text.size() && text[i] != u' '; ++i) {
    if (text[i] < u'0' || text[i] > u'9')
      return 0;
    value = value * 10 + (text[i] - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow. The signed limit lets
    // 2147483648 through for the sake of "-2147483648"; without the minus it is refused after the
    // loop.
    if (value > (is_signed ? 0x80000000ull : 0xFFFFFFFFull))
      return 0;
  }
  if (is_signed && !negative && value > 0x7FFFFFFF)
    return 0;
  if (translated)
    *translated = TRUE;
  return negative ? static_cast<UINT>(-static_cast<int64_t>(value)) : static_cast<UINT>(value);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c)
    return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  // Ids in the range with no control are skipped. If check lies outside the range, each button
  // found is cleared.
  for (int id = first; id <= last; ++id) {
    HWND c = GetDlgItem(dialog, id);
    if (c)
      SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

// Walks the flattened tab order, reversed for backwards, and wraps round once. A null or unlisted
// control starts the search at the beginning of that list.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> list;
  AppendTabOrder(dialog, &list);
  if (previous)
    std::reverse(list.begin(), list.end());
  auto it = control ? std::find(list.begin(), list.end(), control) : list.end();
  size_t start = it == list.end() ? 0 : static_cast<size_t>(it - list.begin()) + 1;
  // The starting control is tried last: in a list of 4, index 3 gives start 4 and the order 0, 1,
  // 2, 3. If nothing qualifies, the control passed in is returned.
  for (size_t n = 0; n < list.size(); ++n) {
    HWND c = list[(start + n) % list.size()];
    if (IsTabStop(c))
      return c;
  }
  return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> list = Children(dialog);
  auto it = std::find(list.begin(), list.end(), control);
  if (it == list.end())
    return nullptr;
  // The group runs from the previous WS_GROUP item to the next one.
  size_t index = static_cast<size_t>(it - list.begin());
  size_t begin = index;
  while (begin > 0 && !(GetWindowLongPtrW(list[begin], GWL_STYLE) & WS_GROUP))
    --begin;
  size_t end = index + 1;
  while (end < list.size() && !(GetWindowLongPtrW(list[end], GWL_STYLE) & WS_GROUP))
    ++end;
  size_t count = end - begin;
  for (size_t n = 1; n <= count; ++n) {
    // Steps round within the group. For a group at 4 to 6 and index 5, the next item is (1 + 1) %
    // 3 = 2, so list[6], and the previous is (1 + 3 - 1) % 3 = 0, so list[4]. Adding count keeps
    // the unsigned subtraction from going below zero.
    size_t k = previous ? (index - begin + count - n) % count : (index - begin + n) % count;
    HWND c = list[begin + k];
    if (IsWindowVisible(c) && IsWindowEnabled(c))
      return c;
  }
  return control;
}

namespace {

// The mnemonic of a control's text: the character after a single '&', lower-cased.
char16_t MnemonicOf(const std::u16string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&')
      continue;
    // A doubled '&' is a literal one and both characters are skipped, so "Save && &Exit" gives
    // 'e'.
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    char16_t c = text[i + 1];
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  }
  return 0;
}

// Alt+letter: the visible, enabled control whose text underlines the letter acts. A button is
// pressed; a label hands the focus to the control after it.
bool PressMnemonic(HWND dialog, char16_t key) {
  if (key >= u'A' && key <= u'Z')
    key = static_cast<char16_t>(key + 32);
  // Goes through the window tree level by level, so the dialog's own controls are tried before
  // those nested inside them.
  std::vector<HWND> level{dialog};
  while (!level.empty()) {
    std::vector<HWND> next;
    for (HWND parent : level) {
      for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A hidden or disabled window is not added to the next level either, which leaves out
        // everything inside it.
        if (!IsWindowVisible(c) || !IsWindowEnabled(c))
          continue;
        next.push_back(c);
        WCHAR cls[16] = {};
        GetClassNameW(c, cls, 16);
        bool button = win::EqualsIgnoreCase(cls, u"Button");
        bool label = win::EqualsIgnoreCase(cls, u"Static");
        if ((!button && !label) || (label && (StyleOf(c) & SS_NOPREFIX)))
          continue;
        int length = GetWindowTextLengthW(c);
        // GetWindowTextW writes a terminator, so there is room for one more character. The text is
        // then cut to the length actually copied.
        std::u16string text(static_cast<size_t>(length) + 1, u'\0');
        text.resize(static_cast<size_t>(GetWindowTextW(c, text.data(), length + 1)));
        if (MnemonicOf(text) != key)
          continue;
        if (button) {
          if ((StyleOf(c) & BS_TYPEMASK) == BS_GROUPBOX)
            continue;
          SetFocus(c);
          // The click may destroy the dialog; the function returns right afterwards without
          // touching its windows again.
          SendMessageW(c, BM_CLICK, 0, 0);
        } else if (HWND after = GetNextDlgTabItem(parent, c, FALSE)) {
          SetFocus(after);
        }
        return true;
      }
    }
    level = std::move(next);
  }
  return false;
}

}  // namespace

// Handles keyboard navigation for a message loop. FALSE means the message is not for this dialog
// and the caller must dispatch it; TRUE means it was consumed or has already been dispatched here.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !IsWindow(dialog))
    return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
    return FALSE;
  if (msg->message == WM_KEYDOWN) {
    // The control that receives the key is asked first, and is given the message so that it can
    // answer for this particular key.
    LRESULT code =
        SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    switch (msg->wParam) {
      case VK_TAB:
        if (!(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
          HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
          if (next)
            SetFocus(next);
          return TRUE;
        }
        break;
      case VK_RETURN:
        if (!(code & DLGC_WANTALLKEYS)) {
          // A push button with the focus is the one Enter presses.
          if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
            SendMessageW(msg->hwnd, BM_CLICK, 0, 0);
            return TRUE;
          }
          // The question goes through the dialog, so its procedure can name a default button of
          // its own.
          LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
          WORD id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
          HWND button = GetDlgItem(dialog, id);
          // A disabled default button swallows Enter. If no such control exists, the command is
          // still sent, with a null handle.
          if (!button || IsWindowEnabled(button))
            SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
          return TRUE;
        }
        break;
      // Escape becomes the Cancel command whatever the control answered to WM_GETDLGCODE.
      case VK_ESCAPE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(cancel));
        return TRUE;
      }
      default:
        break;
    }
  }
  if (msg->message == WM_SYSCHAR && PressMnemonic(dialog, static_cast<char16_t>(msg->wParam)))
    return TRUE;
  // Translation turns key presses into character messages, so the WM_SYSCHAR tested above comes
  // from an earlier Alt+letter press that passed through here.
  TranslateMessage(msg);
  DispatchMessageW(msg);
  return TRUE;
}
