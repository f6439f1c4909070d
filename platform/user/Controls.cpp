// The standard controls: BUTTON, STATIC, EDIT, LISTBOX (COMBOBOX is in ComboBox.cpp), and the
// progress bar and up-down control of the common controls. Each keeps the state the callers
// use and sends the real notification codes.
#include <algorithm>
#include <cwctype>

#include "platform/user/CommCtrl.h"
#include "platform/user/ControlSupport.h"
#include "platform/user/Internal.h"
#include "platform/user/ListControl.h"
#include "platform/user/ScriptedUser.h"
#include "platform/win/CodePage.h"
#include "platform/win/Format.h"

namespace user {
namespace {

// Implements the window procedures of the built-in controls and registers them under their class
// names. Each procedure keeps its own state type behind the window through State, which casts
// without a check, so a class must use the same type in all its handlers. Input messages change
// that state, invalidate the window where its look depends on it, and tell the parent through
// WM_COMMAND codes or, for the up-down control, WM_NOTIFY and WM_VSCROLL. Painting happens later
// in WM_PAINT and reads the stored state and the window text. List boxes pass each message to the
// shared list code first and handle here only what it leaves.
std::u16string TextOf(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  return w ? w->text : std::u16string();
}

// BUTTON.

struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  // Borrowed handle: the button stores and returns it but does not delete it.
  HANDLE image = nullptr;
};

// Applies the effect of a click by button type, then reports BN_CLICKED. The check state changes
// first, so a parent that asks for it while handling the notification gets the new value. Types
// without an automatic state, such as push buttons and plain check boxes, only repaint and notify.
void ClickButton(HWND hwnd) {
  DWORD style = StyleOf(hwnd);
  ButtonState& s = State<ButtonState>(hwnd);
  switch (style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
      s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked, checked, indeterminate and back: 0, 1, 2, 0.
      s.check = (s.check + 1) % 3;
      break;
    case BS_AUTORADIOBUTTON: {
      // Checks this one and clears the other radio buttons of its group.
      HWND parent = GetParent(hwnd);
      s.check = BST_CHECKED;
      // The group walk is circular, so it ends when it comes back to this button, or at once if
      // there is no next item. The others are cleared with BM_SETCHECK, which sends no BN_CLICKED,
      // so the parent hears of one click only.
      for (HWND c = GetNextDlgGroupItem(parent, hwnd, FALSE); c && c != hwnd;
           c = GetNextDlgGroupItem(parent, c, FALSE)) {
        if ((StyleOf(c) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
          SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      break;
    }
    default:
      break;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyParentCommand(hwnd, BN_CLICKED);
}

void PaintButton(HWND hwnd, HDC dc) {
  DWORD style = StyleOf(hwnd);
  ButtonState& s = State<ButtonState>(hwnd);
  RECT rc;
  GetClientRect(hwnd, &rc);
  bool grayed = !IsWindowEnabled(hwnd);
  std::u16string text = TextOf(hwnd);
  switch (style & BS_TYPEMASK) {
    case BS_OWNERDRAW: {
      // The parent draws the button during SendMessageW, so this structure on the stack lives long
      // enough. The pushed, disabled and focus states are passed on as flags because the parent
      // has no other part in this paint.
      DRAWITEMSTRUCT dis{ODT_BUTTON,
                         static_cast<UINT>(GetDlgCtrlID(hwnd)),
                         0,
                         ODA_DRAWENTIRE,
                         (s.pushed ? ODS_SELECTED : 0u) | (grayed ? ODS_DISABLED : 0u) |
                             (GetFocus() == hwnd ? ODS_FOCUS : 0u),
                         hwnd,
                         dc,
                         rc,
                         0};
      SendMessageW(GetParent(hwnd), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                   reinterpret_cast<LPARAM>(&dis));
      return;
    }
    case BS_GROUPBOX: {
      RECT frame = rc;
      // Lowering the frame's top edge by 6 pixels lets the caption sit across the line instead of
      // under it.
      frame.top += 6;
      FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
      SIZE size = TextSize(dc, text);
      // Covers the frame line behind the caption, with 2 pixels to spare on each side of the text,
      // which starts at x 10. It must be filled after the frame and before the text.
      RECT label{8, 0, 8 + size.cx + 4, size.cy};
      FillSolid(dc, label, GetSysColor(COLOR_BTNFACE));
      DrawTextLine(dc, 10, 0, text, GetSysColor(grayed ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
      return;
    }
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: {
      int box = 13;
      // Centres the 13-pixel box vertically: a client height of 21 puts its top at 4.
      int top = (rc.bottom - box) / 2;
      RECT b{0, top, box, top + box};
      FillSolid(dc, b, GetSysColor(COLOR_WINDOW));
      DrawEdgeSunken(dc, b);
      if (s.check == BST_CHECKED) {
        // The mark is inset 3 pixels on each side, which leaves a 7 by 7 square clear of the
        // two-pixel edge.
        RECT mark{3, top + 3, box - 3, top + box - 3};
        FillSolid(dc, mark, GetSysColor(COLOR_WINDOWTEXT));
      } else if (s.check == BST_INDETERMINATE) {
        RECT mark{3, top + 3, box - 3, top + box - 3};
        FillSolid(dc, mark, GetSysColor(COLOR_BTNSHADOW));
      }
      RECT label{box + 4, 0, rc.right, rc.bottom};
      DrawText3d(dc, label, text, 0, grayed);
      return;
    }
    default: {
      FillSolid(dc, rc, GetSysColor(COLOR_BTNFACE));
      if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
      // A default button has an extra one-pixel frame, so its raised edge moves inside it;
      // otherwise the edge would paint over the frame.
      RECT inner = rc;
      if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        InflateRect(&inner, -1, -1);
      DrawEdgeRaised(dc, inner, s.pushed);
      DrawText3d(dc, rc, text, 1, grayed);
      return;
    }
  }
}

LRESULT CALLBACK_Button(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
  switch (message) {
    case BM_GETCHECK:
      return State<ButtonState>(hwnd).check;
    case BM_SETCHECK:
      State<ButtonState>(hwnd).check = static_cast<UINT>(wparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_GETSTATE: {
      ButtonState& s = State<ButtonState>(hwnd);
      // The check value occupies the low bits and the pushed and focus flags have bits of their
      // own, so one result carries all three.
      return s.check | (s.pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      State<ButtonState>(hwnd).pushed = wparam != 0;
      return 0;
    case BM_SETSTYLE:
      // Only the low 16 bits hold button styles. The high word, with general window styles such as
      // visible and disabled, is kept as it is.
      SetWindowLongPtrW(hwnd, GWL_STYLE,
                        static_cast<LONG_PTR>((StyleOf(hwnd) & ~0xFFFFu) | (wparam & 0xFFFF)));
      return 0;
    case BM_CLICK:
      if (IsWindowEnabled(hwnd))
        ClickButton(hwnd);
      return 0;
    case BM_SETIMAGE: {
      // The previous handle goes back to the caller, who can then release it; this applies to the
      // first call too, which returns null.
      HANDLE old = State<ButtonState>(hwnd).image;
      State<ButtonState>(hwnd).image = reinterpret_cast<HANDLE>(lparam);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
      return reinterpret_cast<LRESULT>(State<ButtonState>(hwnd).image);
    // Tells the dialog code what kind of button this is, so that it can move the default button
    // and handle the arrow keys among radio buttons. A group box answers as static because it
    // takes no input.
    case WM_GETDLGCODE:
      if (type == BS_DEFPUSHBUTTON)
        return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON)
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
        return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX)
        return DLGC_STATIC;
      return DLGC_BUTTON;
    case WM_LBUTTONDOWN:
      State<ButtonState>(hwnd).pushed = true;
      // With the capture set, the button-up message arrives here even if the pointer has left the
      // button, so the pushed state is cleared.
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      // The pushed flag is read before it is cleared, so a release with no press before it clicks
      // nothing. The capture is given up before ClickButton, because the parent's handler may open
      // another window that needs the mouse.
      bool was = State<ButtonState>(hwnd).pushed;
      State<ButtonState>(hwnd).pushed = false;
      ReleaseCapture();
      if (was)
        ClickButton(hwnd);
      return 0;
    }
    case WM_KEYUP:
      if (wparam == VK_SPACE)
        ClickButton(hwnd);
      return 0;
    // Focus changes are told to the parent only by buttons with BS_NOTIFY.
    case WM_SETFOCUS:
      if (StyleOf(hwnd) & BS_NOTIFY)
        NotifyParentCommand(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (StyleOf(hwnd) & BS_NOTIFY)
        NotifyParentCommand(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { PaintButton(hwnd, dc); });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// STATIC.

struct StaticState : ControlState {
  // Bitmap or icon handle, owned by the program that set it; which of the two it is follows from
  // the window style, not from the handle.
  HANDLE image = nullptr;
};

LRESULT CALLBACK_Static(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD style = StyleOf(hwnd);
  DWORD type = style & SS_TYPEMASK;
  switch (message) {
    case STM_SETICON:
    case STM_SETIMAGE: {
      StaticState& s = State<StaticState>(hwnd);
      HANDLE old = s.image;
      // STM_SETICON carries its handle in wparam, while STM_SETIMAGE has the image type there and
      // the handle in lparam.
      s.image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wparam : lparam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(State<StaticState>(hwnd).image);
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Without SS_NOTIFY the clicks are swallowed and the parent hears nothing.
      if (style & SS_NOTIFY)
        NotifyParentCommand(hwnd, message == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (type == SS_OWNERDRAW) {
          DRAWITEMSTRUCT dis{
              ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE, 0, hwnd, dc, rc,
              0};
          SendMessageW(GetParent(hwnd), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                       reinterpret_cast<LPARAM>(&dis));
        } else if (type == SS_BITMAP || type == SS_ICON) {
          HANDLE image = State<StaticState>(hwnd).image;
          if (image && type == SS_BITMAP) {
            // A bitmap can be copied only from a DC it is selected into, hence the temporary
            // memory DC. The old bitmap is selected back before the DC is deleted, so the image is
            // free for its owner. The copy is not scaled: a larger image is cut off at the client
            // area.
            HDC src = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(src, image);
            BitBlt(dc, 0, 0, rc.right, rc.bottom, src, 0, 0, 0x00CC0020);
            SelectObject(src, old);
            DeleteDC(src);
          } else if (image) {
            DrawIconEx(dc, 0, 0, static_cast<HICON>(image), 0, 0, 0, nullptr, 3);
          }
        } else if (type == SS_ETCHEDHORZ) {
          // A dark row with a light row right below it gives the engraved look.
          RECT line{0, 0, rc.right, 1};
          FillSolid(dc, line, GetSysColor(COLOR_BTNSHADOW));
          OffsetRect(&line, 0, 1);
          FillSolid(dc, line, GetSysColor(COLOR_BTNHIGHLIGHT));
        } else if (type == SS_BLACKRECT || type == SS_GRAYRECT || type == SS_WHITERECT) {
          FillSolid(dc, rc,
                    GetSysColor(type == SS_BLACKRECT  ? COLOR_WINDOWFRAME
                                : type == SS_GRAYRECT ? COLOR_BTNSHADOW
                                                      : COLOR_WINDOW));
        } else if (type <= SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
          DrawText3d(dc, rc, TextOf(hwnd),
                     ((style & SS_NOPREFIX) ? kTextNoPrefix : 0) | (type == SS_CENTER  ? 1
                                                                    : type == SS_RIGHT ? 2
                                                                                       : 0),
                     !IsWindowEnabled(hwnd));
        }
      });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// EDIT.

struct EditState : ControlState {
  // Greatest text length in characters. It is applied when text is inserted at the selection, not
  // when the whole text is set.
  UINT limit = 30000;
  // Selection bounds as character positions; equal values mean a plain caret. The start may be
  // greater than the end after EM_SETSEL, so code that needs an order takes the smaller and the
  // larger of the two.
  DWORD sel_start = 0;
  DWORD sel_end = 0;
  bool modified = false;
  WCHAR password = u'*';
};

// Stores the whole text, after the case styles are applied, and puts the caret at its end. With
// `notify` set it also marks the text as modified and reports EN_UPDATE, then EN_CHANGE;
// WM_SETTEXT passes false because it handles both itself.
void EditSetText(HWND hwnd, std::u16string text, bool notify) {
  auto w = GetWindowRecord(hwnd);
  EditState& s = State<EditState>(hwnd);
  DWORD style = w->style;
  if (style & ES_UPPERCASE)
    for (auto& c : text)
      c = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (style & ES_LOWERCASE)
    for (auto& c : text)
      c = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  w->text = std::move(text);
  s.sel_start = s.sel_end = static_cast<DWORD>(w->text.size());
  InvalidateRect(hwnd, nullptr, TRUE);
  if (notify) {
    s.modified = true;
    NotifyParentCommand(hwnd, EN_UPDATE);
    NotifyParentCommand(hwnd, EN_CHANGE);
  }
}

// Replaces the selection with `insert`; typing, backspace, Delete and EM_REPLACESEL all come
// through here. An empty string deletes the selection. `typed` marks user input, which alone is
// held to the digits-only style.
void EditReplaceSel(HWND hwnd, const std::u16string& insert, bool typed) {
  auto w = GetWindowRecord(hwnd);
  EditState& s = State<EditState>(hwnd);
  // The bounds are put in order and cut to the text length, so substr cannot be given a start past
  // the end even if the text has become shorter.
  DWORD a = std::min<DWORD>(std::min(s.sel_start, s.sel_end), static_cast<DWORD>(w->text.size()));
  DWORD b = std::min<DWORD>(std::max(s.sel_start, s.sel_end), static_cast<DWORD>(w->text.size()));
  std::u16string text = w->text.substr(0, a);
  // Room is the limit less the text that stays on both sides of the selection. With a limit of 10,
  // 8 characters and 3 of them selected, 5 stay and 5 may be inserted. Comparing first keeps the
  // unsigned subtraction from wrapping when the text is already over the limit.
  size_t room = s.limit > text.size() + (w->text.size() - b)
                    ? s.limit - text.size() - (w->text.size() - b)
                    : 0;
  std::u16string piece = insert;
  // Text that is too long is cut to fit and the parent is told, rather than the whole insertion
  // being refused.
  if (piece.size() > room) {
    piece.resize(room);
    NotifyParentCommand(hwnd, EN_MAXTEXT);
  }
  // One non-digit rejects the whole typed piece and leaves text and selection alone. Deletions
  // pass, since an empty piece has no character to fail the test.
  if ((w->style & ES_NUMBER) && typed &&
      std::any_of(piece.begin(), piece.end(), [](char16_t c) { return c < '0' || c > '9'; }))
    return;
  text += piece + w->text.substr(b);
  // The caret belongs right after the inserted piece. It is stored after EditSetText, which would
  // otherwise leave it at the end of the text.
  DWORD caret = a + static_cast<DWORD>(piece.size());
  EditSetText(hwnd, text, true);
  s.sel_start = s.sel_end = caret;
}

void PaintEdit(HWND hwnd, HDC dc) {
  auto w = GetWindowRecord(hwnd);
  RECT rc;
  GetClientRect(hwnd, &rc);
  bool readonly = (w->style & ES_READONLY) || (w->style & WS_DISABLED);
  FillSolid(dc, rc, GetSysColor(readonly ? COLOR_BTNFACE : COLOR_WINDOW));
  std::u16string shown = w->text;
  // Only the drawn copy is masked, one mask character for each real one; the window text keeps the
  // true content.
  if (w->style & ES_PASSWORD)
    shown.assign(shown.size(), State<EditState>(hwnd).password);
  RECT inner{2, 0, rc.right - 2, rc.bottom};
  DrawText3d(dc, inner, shown,
             kTextNoPrefix | ((w->style & ES_RIGHT)    ? 2
                              : (w->style & ES_CENTER) ? 1
                                                       : 0),
             (w->style & WS_DISABLED) != 0);
}

LRESULT CALLBACK_Edit(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETTEXT:
      EditSetText(hwnd, ToU16(reinterpret_cast<LPCWSTR>(lparam)), false);
      // Text set by the program does not count as a user's edit, and the flag is cleared before
      // the parent is notified so its handler sees that.
      State<EditState>(hwnd).modified = false;
      // A program's own SetWindowText notifies as well, as on the platform.
      NotifyParentCommand(hwnd, EN_UPDATE);
      NotifyParentCommand(hwnd, EN_CHANGE);
      return TRUE;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit instead of forbidding text.
      State<EditState>(hwnd).limit = wparam ? static_cast<UINT>(wparam) : 0x7FFFFFFE;
      return 0;
    case EM_GETLIMITTEXT:
      return State<EditState>(hwnd).limit;
    case EM_SETSEL: {
      EditState& s = State<EditState>(hwnd);
      DWORD len = static_cast<DWORD>(TextOf(hwnd).size());
      long a = static_cast<long>(wparam), b = static_cast<long>(lparam);
      // A start of -1 only drops the selection, leaving the caret at its end. An end of -1 means
      // the end of the text, so 0 and -1 select everything.
      if (a == -1) {
        s.sel_start = s.sel_end;
        return 0;
      }
      if (b == -1)
        b = static_cast<long>(len);
      s.sel_start = static_cast<DWORD>(std::clamp<long>(a, 0, len));
      s.sel_end = static_cast<DWORD>(std::clamp<long>(b, 0, len));
      return 0;
    }
    case EM_GETSEL: {
      EditState& s = State<EditState>(hwnd);
      if (wparam)
        *reinterpret_cast<DWORD*>(wparam) = s.sel_start;
      if (lparam)
        *reinterpret_cast<DWORD*>(lparam) = s.sel_end;
      // The packed result has 16 bits for each position; texts longer than 65535 characters need
      // the two pointers, which receive full values.
      return MAKELONG(static_cast<WORD>(s.sel_start), static_cast<WORD>(s.sel_end));
    }
    case EM_REPLACESEL:
      EditReplaceSel(hwnd, ToU16(reinterpret_cast<LPCWSTR>(lparam)), false);
      return 0;
    case EM_GETMODIFY:
      return State<EditState>(hwnd).modified;
    case EM_SETMODIFY:
      State<EditState>(hwnd).modified = wparam != 0;
      return 0;
    case EM_SETPASSWORDCHAR:
      State<EditState>(hwnd).password = static_cast<WCHAR>(wparam);
      return 0;
    case EM_GETPASSWORDCHAR:
      return State<EditState>(hwnd).password;
    case EM_SETREADONLY: {
      DWORD style = StyleOf(hwnd);
      SetWindowLongPtrW(hwnd, GWL_STYLE, wparam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      return TRUE;
    }
    case WM_CHAR:
      if (StyleOf(hwnd) & ES_READONLY)
        return 0;
      if (wparam == 8) {  // backspace
        EditState& s = State<EditState>(hwnd);
        // With no selection, backspace first selects the character before the caret, so the same
        // replacement call deletes either that character or the selection. At the start of the
        // text nothing is selected.
        if (s.sel_start == s.sel_end && s.sel_start > 0)
          --s.sel_start;
        EditReplaceSel(hwnd, u"", true);
      } else if (wparam == 1) {  // Ctrl+A selects all
        EditState& s = State<EditState>(hwnd);
        s.sel_start = 0;
        s.sel_end = static_cast<DWORD>(GetWindowTextLengthW(hwnd));
        InvalidateRect(hwnd, nullptr, TRUE);
      } else if (wparam >= 0x20) {
        EditReplaceSel(hwnd, std::u16string(1, static_cast<char16_t>(wparam)), true);
      }
      return 0;
    case WM_KEYDOWN: {
      // Caret keys: the caret moves (the selection collapses); Delete removes the selection or
      // the character after the caret.
      EditState& s = State<EditState>(hwnd);
      const DWORD length = static_cast<DWORD>(GetWindowTextLengthW(hwnd));
      // The end of the selection serves as the caret, limited to the current length because the
      // text may have changed since it was set.
      DWORD caret = std::min(s.sel_end, length);
      switch (wparam) {
        case VK_LEFT:
          // With a selection, Left and Right go to its lower or upper end rather than one
          // character on: from a selection of 2 to 5, Left gives 2 and Right gives 5. Without one
          // they move by one and stop at the ends of the text.
          caret = s.sel_start != s.sel_end ? std::min(s.sel_start, s.sel_end)
                                           : (caret > 0 ? caret - 1 : 0);
          break;
        case VK_RIGHT:
          caret = s.sel_start != s.sel_end ? std::max(s.sel_start, s.sel_end)
                                           : std::min(caret + 1, length);
          break;
        case VK_HOME:
          caret = 0;
          break;
        case VK_END:
          caret = length;
          break;
        case VK_DELETE:
          if (StyleOf(hwnd) & ES_READONLY)
            return 0;
          // Selects the character after the caret so that the replacement below removes it; an
          // existing selection is removed as it stands.
          if (s.sel_start == s.sel_end && s.sel_end < length)
            ++s.sel_end;
          EditReplaceSel(hwnd, u"", true);
          return 0;
        default:
          return 0;
      }
      s.sel_start = s.sel_end = std::min(caret, length);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_GETDLGCODE:
      // Asks the dialog for characters and arrow keys, which it would otherwise use for
      // navigation. Only a multiline edit takes the remaining keys too, such as Enter.
      return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS |
             ((StyleOf(hwnd) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      NotifyParentCommand(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParentCommand(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { PaintEdit(hwnd, dc); });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// LISTBOX.

LRESULT CALLBACK_ListBox(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ListState& s = State<ListState>(hwnd);
  bool handled = false;
  // The shared list code sees each message first and sets `handled` when its result is final. The
  // false argument marks a plain list box here as in the other calls.
  LRESULT r = ListMessage(hwnd, s, message, wparam, lparam, false, &handled);
  if (handled)
    return r;
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      ListMeasureOnce(hwnd, s, false);
      // The fallback of 16 pixels keeps the division below from dividing by zero when no item
      // height is set.
      int h = s.item_height ? s.item_height : 16;
      // Turns the click's y position into an item index: with 16-pixel rows, y 40 is item 2.
      // Clicks under the last item give an index past the list and are ignored.
      int index = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam))) / h;
      if (index >= 0 && index < static_cast<int>(s.items.size())) {
        // Compared before LB_SETCURSEL is passed on, since afterwards the old selection can no
        // longer be told. The parent gets LBN_SELCHANGE only for a real change, and before any
        // LBN_DBLCLK, so it knows the item by then.
        bool changed = s.cur != index;
        ListMessage(hwnd, s, LB_SETCURSEL, static_cast<WPARAM>(index), 0, false, &handled);
        if (StyleOf(hwnd) & LBS_NOTIFY) {
          if (changed)
            NotifyParentCommand(hwnd, LBN_SELCHANGE);
          if (message == WM_LBUTTONDBLCLK)
            NotifyParentCommand(hwnd, LBN_DBLCLK);
        }
      }
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      if (StyleOf(hwnd) & LBS_NOTIFY)
        NotifyParentCommand(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (StyleOf(hwnd) & LBS_NOTIFY)
        NotifyParentCommand(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) {
        ListMeasureOnce(hwnd, s, false);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillSolid(dc, rc, GetSysColor(COLOR_WINDOW));
        int h = s.item_height ? s.item_height : 16;
        for (size_t i = 0; i < s.items.size(); ++i) {
          RECT item{0, static_cast<LONG>(i) * h, rc.right, static_cast<LONG>(i + 1) * h};
          // Rows run downwards, so the first one that starts below the client area ends the loop,
          // and long lists cost no more than the visible part.
          if (item.top >= rc.bottom)
            break;
          ListDrawItem(hwnd, dc, s, static_cast<int>(i), item, ListPlace::kListBox,
                       static_cast<int>(i) == s.cur);
        }
      });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// msctls_progress32.

struct ProgressState : ControlState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  // CLR_INVALID stands for no colour chosen; painting then uses the system highlight colour.
  COLORREF bar = CLR_INVALID;
};

LRESULT CALLBACK_Progress(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ProgressState& s = State<ProgressState>(hwnd);
  // Stores a position within the range, repaints and returns the old position, which is the result
  // several messages need. The bounds are sorted first because std::clamp requires the lower one
  // first and a program may set a reversed range.
  auto set = [&](int pos) {
    int old = s.pos;
    s.pos = std::clamp(pos, std::min(s.low, s.high), std::max(s.low, s.high));
    InvalidateRect(hwnd, nullptr, TRUE);
    return old;
  };
  switch (message) {
    case PBM_SETRANGE: {
      LRESULT old = MAKELONG(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
      // The two words are read as unsigned, so this message covers 0 to 65535; PBM_SETRANGE32
      // takes full signed values. In both cases the position is then clamped again, as it may lie
      // outside the new range.
      s.low = LOWORD(static_cast<ULONG_PTR>(lparam));
      s.high = HIWORD(static_cast<ULONG_PTR>(lparam));
      set(s.pos);
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELONG(static_cast<WORD>(s.low), static_cast<WORD>(s.high));
      s.low = static_cast<int>(wparam);
      s.high = static_cast<int>(lparam);
      set(s.pos);
      return old;
    }
    case PBM_GETRANGE: {
      if (lparam) {
        auto* range = reinterpret_cast<PBRANGE*>(lparam);
        range->iLow = s.low;
        range->iHigh = s.high;
      }
      // The result is one bound only, chosen by wparam; the optional structure receives both.
      return wparam ? s.low : s.high;
    }
    case PBM_SETPOS:
      // The log entry holds the position as requested, before it is clamped, and the upper bound.
      user::LogProcessEvent(
          "progress " + std::to_string(static_cast<int>(wparam)) + " " + std::to_string(s.high),
          u"");
      return set(static_cast<int>(wparam));
    case PBM_DELTAPOS:
      return set(s.pos + static_cast<int>(wparam));
    case PBM_SETSTEP: {
      int old = s.step;
      s.step = static_cast<int>(wparam);
      return old;
    }
    case PBM_STEPIT: {
      int next = s.pos + s.step;
      // A step past the top carries the excess over to the bottom: in a range of 0 to 100,
      // position 95 with step 10 gives 105 and then 5.
      if (next > s.high)
        next = s.low + (next - s.high);
      return set(next);
    }
    case PBM_GETPOS:
      return s.pos;
    case PBM_SETBARCOLOR: {
      COLORREF old = s.bar;
      s.bar = static_cast<COLORREF>(lparam);
      return old;
    }
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillSolid(dc, rc, GetSysColor(COLOR_BTNFACE));
        DrawEdgeSunken(dc, rc);
        int range = s.high - s.low;
        int inner = rc.right - 4;
        // MulDiv multiplies in 64 bits, so wide ranges do not overflow. Position 25 of 0 to 100 on
        // a 200-pixel inner width fills 50 pixels. An empty or reversed range shows no bar and
        // avoids a division by zero.
        int filled = range > 0 ? MulDiv(s.pos - s.low, inner, range) : 0;
        COLORREF color = s.bar == CLR_INVALID ? GetSysColor(COLOR_HIGHLIGHT) : s.bar;
        if (StyleOf(hwnd) & PBS_SMOOTH) {
          RECT bar{2, 2, 2 + filled, rc.bottom - 2};
          FillSolid(dc, bar, color);
        } else {
          // Blocks are two thirds as wide as they are high, and the minimum of 2 keeps the loop
          // moving in very low windows. A 15-pixel inner height gives blocks of 10 with gaps of 2;
          // at 50 filled pixels four are drawn, as only whole blocks count.
          int block = std::max(2, static_cast<int>((rc.bottom - 4) * 2 / 3));
          for (int x = 0; x + block <= filled; x += block + 2) {
            RECT bar{2 + x, 2, 2 + x + block, rc.bottom - 2};
            FillSolid(dc, bar, color);
          }
        }
      });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// msctls_updown32.

struct UpDownState : ControlState {
  // The low bound may be greater than the high one; this reverses the direction of the arrows, and
  // code that clamps sorts the two first.
  int low = 0;
  int high = 100;
  int pos = 0;
  // Window that shows the number. It is only referred to, not owned, and may be null.
  HWND buddy = nullptr;
};

// Writes the position into the buddy's text, if there is one and UDS_SETBUDDYINT asks for it.
// ReadBuddy is the way back and has to accept the format made here, including the commas.
void UpdateBuddy(HWND hwnd, UpDownState& s) {
  if (s.buddy && (StyleOf(hwnd) & UDS_SETBUDDYINT)) {
    std::string text = std::to_string(s.pos);
    if (!(StyleOf(hwnd) & UDS_NOTHOUSANDS) && (s.pos >= 1000 || s.pos <= -1000)) {
      // Widened to 64 bits before the sign is removed, because the lowest int has no positive
      // counterpart.
      std::string digits = std::to_string(s.pos < 0 ? -static_cast<int64_t>(s.pos) : s.pos);
      std::string grouped;
      for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits left is a multiple of three, but not at
        // the start: 1234567 gets one before the 2 and one before the 5.
        if (i && (digits.size() - i) % 3 == 0)
          grouped.push_back(',');
        grouped.push_back(digits[i]);
      }
      text = (s.pos < 0 ? "-" : "") + grouped;
    }
    std::u16string wide = win::Utf8ToUtf16(text);
    SetWindowTextW(s.buddy, wide.c_str());
  }
}

// Reads the buddy's number back (the user may have typed there).
void ReadBuddy(HWND hwnd, UpDownState& s) {
  if (!s.buddy || !(StyleOf(hwnd) & UDS_SETBUDDYINT))
    return;
  std::u16string text = TextOf(s.buddy);
  std::u16string digits;
  // Commas are dropped wherever they stand, so both the grouped form and plain digits can be read.
  for (char16_t c : text)
    if (c != u',')
      digits.push_back(c);
  if (digits.empty())
    return;
  int64_t value = 0;
  bool negative = digits[0] == u'-';
  for (size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
    // A character that is not a digit leaves the stored position unchanged. Checking the size
    // before each further digit keeps the 64-bit value from overflowing on very long input.
    if (digits[i] < u'0' || digits[i] > u'9' || value > 0x7FFFFFFF)
      return;
    value = value * 10 + (digits[i] - u'0');
  }
  // A typed number outside the range counts as the nearest bound: 1,250 in a range of 0 to 1000
  // becomes 1000. The buddy's text is not rewritten here.
  s.pos = static_cast<int>(std::clamp<int64_t>(negative ? -value : value, std::min(s.low, s.high),
                                               std::max(s.low, s.high)));
}

// Moves the position by one arrow press. What the user typed is read first, so the step starts
// from the number on screen; then the parent may refuse or change it, and only after that are
// position, buddy and scroll message updated.
void Delta(HWND hwnd, UpDownState& s, int delta) {
  ReadBuddy(hwnd, s);
  // An up press always heads for the high bound. With low 10 and high 0 the step 1 becomes -1, so
  // 5 goes to 4.
  if (s.high < s.low)
    delta = -delta;
  NMUPDOWN nm{};
  nm.iPos = s.pos;
  nm.iDelta = delta;
  if (NotifyParent(hwnd, UDN_DELTAPOS, &nm))
    return;  // the parent refused the change
  int lo = std::min(s.low, s.high), hi = std::max(s.low, s.high);
  // The step is taken from the structure again because the parent may have changed it in its
  // handler. The sum is made in 64 bits so that a large step cannot overflow.
  int64_t next = static_cast<int64_t>(s.pos) + nm.iDelta;
  // At the top of 0 to 100, one more step gives 0 with UDS_WRAP and stays at 100 without it. The
  // excess is not carried over.
  if (next > hi)
    next = (StyleOf(hwnd) & UDS_WRAP) ? lo : hi;
  if (next < lo)
    next = (StyleOf(hwnd) & UDS_WRAP) ? hi : lo;
  s.pos = static_cast<int>(next);
  UpdateBuddy(hwnd, s);
  // The scroll message has room for only 16 bits of the position; a parent with a wider range has
  // to ask with UDM_GETPOS32.
  SendMessageW(GetParent(hwnd), WM_VSCROLL,
               MAKEWPARAM(4 /*SB_THUMBPOSITION*/, static_cast<WORD>(s.pos)),
               reinterpret_cast<LPARAM>(hwnd));
}

LRESULT CALLBACK_UpDown(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  UpDownState& s = State<UpDownState>(hwnd);
  switch (message) {
    case WM_CREATE:
      if (StyleOf(hwnd) & UDS_AUTOBUDDY) {
        // The buddy is the window just before this one in the sibling order, so it must exist
        // before the up-down control is created.
        HWND prev = GetWindow(hwnd, GW_HWNDPREV);
        if (prev)
          s.buddy = prev;
      }
      return 0;
    case UDM_SETRANGE:
      // Here the high bound is in the low word and the low bound in the high word, both signed, so
      // negative bounds work down to -32768.
      s.low = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)));
      s.high = static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam)));
      return 0;
    case UDM_SETRANGE32:
      s.low = static_cast<int>(wparam);
      s.high = static_cast<int>(lparam);
      return 0;
    case UDM_GETRANGE32:
      if (wparam)
        *reinterpret_cast<int*>(wparam) = s.low;
      if (lparam)
        *reinterpret_cast<int*>(lparam) = s.high;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = s.pos;
      int value = message == UDM_SETPOS ? static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam)))
                                        : static_cast<int>(lparam);
      s.pos = std::clamp(value, std::min(s.low, s.high), std::max(s.low, s.high));
      UpdateBuddy(hwnd, s);
      return old;
    }
    case UDM_GETPOS32:
      // Reading the buddy first makes typed text count even if no arrow was pressed since.
      ReadBuddy(hwnd, s);
      if (lparam)
        *reinterpret_cast<BOOL*>(lparam) = FALSE;
      return s.pos;
    case UDM_GETPOS:
      ReadBuddy(hwnd, s);
      return MAKELONG(static_cast<WORD>(s.pos), 0);
    case UDM_SETBUDDY: {
      HWND old = s.buddy;
      s.buddy = reinterpret_cast<HWND>(wparam);
      // The new buddy shows the current position at once; the former one keeps its text and is
      // returned.
      UpdateBuddy(hwnd, s);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
      return reinterpret_cast<LRESULT>(s.buddy);
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      int y = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)));
      // The upper half counts up and the lower half down, the same split the painting uses: at a
      // height of 20, y 9 is up and y 10 is down.
      Delta(hwnd, s, y < rc.bottom / 2 ? 1 : -1);
      return 0;
    }
    case WM_KEYDOWN:
      if (wparam == VK_UP || wparam == VK_DOWN)
        Delta(hwnd, s, wparam == VK_UP ? 1 : -1);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        RECT up{0, 0, rc.right, rc.bottom / 2};
        RECT down{0, rc.bottom / 2, rc.right, rc.bottom};
        FillSolid(dc, rc, GetSysColor(COLOR_BTNFACE));
        DrawEdgeRaised(dc, up, false);
        DrawEdgeRaised(dc, down, false);
      });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

// Fills in the common header and sends WM_NOTIFY to the parent, returning its answer. A given
// `header` must begin with an NMHDR, as NMUPDOWN does, because it is written through that type.
// The send is synchronous, so headers on the stack are fine. Without a parent the result is 0,
// which Delta takes as consent.
LRESULT NotifyParent(HWND control, UINT code, void* header) {
  NMHDR local{};
  auto* hdr = header ? static_cast<NMHDR*>(header) : &local;
  hdr->hwndFrom = control;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  hdr->code = code;
  HWND parent = GetParent(control);
  if (!parent)
    return 0;
  return SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

// Must run before a window of these classes is created. CS_DBLCLKS is needed for the double-click
// messages that the static and list box procedures turn into notifications; the progress bar and
// up-down classes do without it.
void RegisterControlClasses() {
  RegisterSystemClass(u"Button", CALLBACK_Button, 0, CS_DBLCLKS | CS_PARENTDC);
  RegisterSystemClass(u"Static", CALLBACK_Static, 0, CS_DBLCLKS | CS_PARENTDC);
  RegisterSystemClass(u"Edit", CALLBACK_Edit, 0, CS_DBLCLKS | CS_PARENTDC);
  RegisterSystemClass(u"ListBox", CALLBACK_ListBox, 0, CS_DBLCLKS | CS_PARENTDC);
  RegisterComboBoxClasses();
  RegisterSystemClass(PROGRESS_CLASSW, CALLBACK_Progress, 0, 0);
  RegisterSystemClass(UPDOWN_CLASSW, CALLBACK_UpDown, 0, 0);
}

}  // namespace user
