// USER: window classes and windows, messages on the per-thread queue, dialogs from templates
// and the dialog manager, the standard controls, menus and message boxes. Windows live in
// the process that created them; there is no display: painting goes to a per-window surface
// of platform/gdi, and a scripted user (platform/user/Testing.h) answers what a person would.
#pragma once

#include "platform/gdi/Gdi.h"
#include "platform/gdi/UserDraw.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Module.h"
#include "platform/win/ShowCommands.h"
#include "platform/win/Types.h"

// Declares a Win32-style windowing interface: handle types, numeric constants, structures whose
// layout matters, and function prototypes. A caller registers a class, creates windows from it,
// and receives messages in a window procedure; each message packs its arguments into one WPARAM
// and one LPARAM, which the helpers below build and split. Dialogs follow the same path, with a
// DLGPROC consulted by the dialog class's own procedure. Controls report back to their parent
// through WM_COMMAND, or through the owner-draw structures when the parent does the painting. Many
// constants share numeric values across groups, so a value has meaning only together with the
// message, control or function it is used with.
struct HMENU__;
struct HICON__;
struct HCURSOR__;
using HMENU = HMENU__*;
using HICON = HICON__*;
using HCURSOR = HICON;
using ATOM = WORD;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

// Resource names: small integers stand for ids.
constexpr WORD LOWORD(ULONG_PTR v) {
  // Keeps bits 0 to 15: 0x03000064 gives 0x0064, which is the control id when the value is a
  // WM_COMMAND wparam.
  return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(ULONG_PTR v) {
  // Takes bits 16 to 31 and drops the upper half of a 64-bit value: 0x03000064 gives 0x0300, which
  // is EN_CHANGE when an edit control sent the command.
  return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr LONG MAKELONG(WORD low, WORD high) {
  // Both halves are widened to DWORD before the shift. A WORD would otherwise promote to signed
  // int, and a high word of 0x8000 or more would be shifted into the sign bit. The result can be
  // negative: low 1 and high 0x8000 give the bits 0x80000001.
  return static_cast<LONG>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  // The step through DWORD stops sign extension when the signed LONG widens to 64 bits. For low 1
  // and high 0xFFFF the result is 0x00000000FFFF0001; without it the upper 32 bits would all be
  // set.
  return static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  // Zero-extended in the same way, so a packed negative coordinate does not make the LPARAM
  // negative. Whoever unpacks a coordinate must cast the word to a signed 16-bit type: -5 travels
  // as 0xFFFB.
  return static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(low, high)));
}

// Window messages.
inline constexpr UINT WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005,
                      WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
                      WM_ENABLE = 0x000A, WM_SETREDRAW = 0x000B, WM_SETTEXT = 0x000C,
                      WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E, WM_PAINT = 0x000F,
                      WM_CLOSE = 0x0010, WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018,
                      WM_WININICHANGE = 0x001A, WM_SETTINGCHANGE = 0x001A,
                      WM_DEVMODECHANGE = 0x001B, WM_CANCELMODE = 0x001F, WM_SETCURSOR = 0x0020,
                      WM_NEXTDLGCTL = 0x0028, WM_DRAWITEM = 0x002B, WM_MEASUREITEM = 0x002C,
                      WM_DELETEITEM = 0x002D, WM_VKEYTOITEM = 0x002E, WM_CHARTOITEM = 0x002F,
                      WM_SETFONT = 0x0030, WM_GETFONT = 0x0031, WM_COMPAREITEM = 0x0039,
                      WM_WINDOWPOSCHANGING = 0x0046, WM_WINDOWPOSCHANGED = 0x0047,
                      WM_NOTIFY = 0x004E, WM_HELP = 0x0053, WM_CONTEXTMENU = 0x007B,
                      WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082, WM_GETDLGCODE = 0x0087,
                      WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
                      WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106,
                      WM_INITDIALOG = 0x0110, WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112,
                      WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115, WM_INITMENUPOPUP = 0x0117,
                      WM_MENUSELECT = 0x011F, WM_CTLCOLORMSGBOX = 0x0132, WM_CTLCOLOREDIT = 0x0133,
                      WM_CTLCOLORLISTBOX = 0x0134, WM_CTLCOLORBTN = 0x0135, WM_CTLCOLORDLG = 0x0136,
                      WM_CTLCOLORSCROLLBAR = 0x0137, WM_CTLCOLORSTATIC = 0x0138,
                      WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
                      WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
                      WM_RBUTTONDBLCLK = 0x0206, WM_PARENTNOTIFY = 0x0210,
                      WM_CAPTURECHANGED = 0x0215, WM_MOUSELEAVE = 0x02A3;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000, WS_CHILD = 0x40000000,
                       WS_MINIMIZE = 0x20000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                       WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000,
                       WS_MAXIMIZE = 0x01000000, WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                       WS_DLGFRAME = 0x00400000, WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000,
                       WS_SYSMENU = 0x00080000, WS_THICKFRAME = 0x00040000, WS_GROUP = 0x00020000,
                       WS_TABSTOP = 0x00010000, WS_OVERLAPPEDWINDOW = 0x00CF0000;
// These bits belong in the separate extended style word and overlap the ordinary ones: 0x10000 is
// WS_EX_CONTROLPARENT here but WS_TABSTOP in the plain style.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x1, WS_EX_NOPARENTNOTIFY = 0x4, WS_EX_TOPMOST = 0x8,
                       WS_EX_TRANSPARENT = 0x20, WS_EX_TOOLWINDOW = 0x80, WS_EX_WINDOWEDGE = 0x100,
                       WS_EX_CLIENTEDGE = 0x200, WS_EX_CONTEXTHELP = 0x400,
                       WS_EX_CONTROLPARENT = 0x10000, WS_EX_STATICEDGE = 0x20000,
                       WS_EX_APPWINDOW = 0x40000;
// The DS_ values sit in the low 16 bits of the window style, the part whose meaning depends on the
// class. DS_SHELLFONT is two bits (0x48), so test it by masking and comparing with the whole
// value; a nonzero test would also accept DS_SETFONT alone.
inline constexpr DWORD DS_ABSALIGN = 0x1, DS_SYSMODAL = 0x2, DS_3DLOOK = 0x4, DS_FIXEDSYS = 0x8,
                       DS_NOFAILCREATE = 0x10, DS_SETFONT = 0x40, DS_MODALFRAME = 0x80,
                       DS_SETFOREGROUND = 0x200, DS_CONTROL = 0x400, DS_CENTER = 0x800,
                       DS_CONTEXTHELP = 0x2000, DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x1, CS_HREDRAW = 0x2, CS_DBLCLKS = 0x8, CS_OWNDC = 0x20,
                      CS_PARENTDC = 0x80, CS_SAVEBITS = 0x800, CS_GLOBALCLASS = 0x4000;

// Window longs. The dialog offsets are those of 64-bit code.
inline constexpr int GWLP_WNDPROC = -4, GWLP_HINSTANCE = -6, GWLP_HWNDPARENT = -8, GWLP_ID = -12,
                     GWL_STYLE = -16, GWL_EXSTYLE = -20, GWLP_USERDATA = -21;
// Byte offsets into the window's extra bytes, for GetWindowLongPtrW and SetWindowLongPtrW. Each
// slot is 8 bytes wide, so the three fill bytes 0 to 23.
inline constexpr int DWLP_MSGRESULT = 0, DWLP_DLGPROC = 8, DWLP_USER = 16;
// A class that uses DefDlgProcW as its window procedure must ask for at least this many bytes in
// cbWndExtra; a class's own extra data starts after them.
inline constexpr int DLGWINDOWEXTRA = 48;

// The SWP_NO... flags switch parts of a SetWindowPos call off. With SWP_NOSIZE | SWP_NOMOVE (0x3)
// the four numbers are ignored and just the stacking order changes.
inline constexpr UINT SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOREDRAW = 0x8,
                      SWP_NOACTIVATE = 0x10, SWP_FRAMECHANGED = 0x20, SWP_SHOWWINDOW = 0x40,
                      SWP_HIDEWINDOW = 0x80, SWP_NOOWNERZORDER = 0x200;
// HWND_TOP is the null handle, so a null `insert_after` means "raise to the top" unless
// SWP_NOZORDER is given.
inline HWND const HWND_TOP = nullptr;
// The markers from here to HWND_BROADCAST are numbers dressed as handles and must not be
// dereferenced. They are const rather than constexpr because reinterpret_cast is not allowed in a
// constant expression.
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
// Used as the parent at creation to get a message-only window, which is not visible and is not
// found among the top-level windows.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(-3);
// A destination for messages, standing for the top-level windows as a group; it is not a window
// that can be queried.
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);
// To walk the children of a window, start with GW_CHILD and repeat GW_HWNDNEXT on the result until
// it is null. GW_OWNER is a different relation from the parent.
inline constexpr UINT GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3,
                      GW_OWNER = 4, GW_CHILD = 5, GW_ENABLEDPOPUP = 6;
inline constexpr UINT SMTO_NORMAL = 0x0, SMTO_BLOCK = 0x1, SMTO_ABORTIFHUNG = 0x2,
                      SMTO_NOTIMEOUTIFNOTHUNG = 0x8;
inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3,
                     SM_CYCAPTION = 4, SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7,
                     SM_CYDLGFRAME = 8, SM_CXICON = 11, SM_CYICON = 12, SM_CXCURSOR = 13,
                     SM_CYCURSOR = 14, SM_CYMENU = 15, SM_CXEDGE = 45, SM_CYEDGE = 46,
                     SM_CXSMICON = 49, SM_CYSMICON = 50;

// Command ids and message-box flags.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
                     IDNO = 7, IDCLOSE = 8, IDHELP = 9, IDTRYAGAIN = 10, IDCONTINUE = 11;
// The type is made of number fields, not independent bits, so mask before comparing:
// MB_YESNOCANCEL (3) contains the bits of both MB_OKCANCEL and MB_ABORTRETRYIGNORE. For example
// 0x124 splits into type 4 (yes and no), icon 0x20 (question) and default 0x100 (second button),
// so the default answer is IDNO.
inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2,
                      MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5,
                      MB_CANCELTRYCONTINUE = 0x6, MB_TYPEMASK = 0xF, MB_ICONHAND = 0x10,
                      MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20,
                      MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40,
                      MB_ICONINFORMATION = 0x40, MB_ICONMASK = 0xF0, MB_DEFBUTTON1 = 0x0,
                      MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_DEFBUTTON4 = 0x300,
                      MB_DEFMASK = 0xF00, MB_APPLMODAL = 0x0, MB_SYSTEMMODAL = 0x1000,
                      MB_TASKMODAL = 0x2000, MB_HELP = 0x4000, MB_SETFOREGROUND = 0x10000,
                      MB_DEFAULT_DESKTOP_ONLY = 0x20000, MB_TOPMOST = 0x40000, MB_RIGHT = 0x80000,
                      MB_SERVICE_NOTIFICATION = 0x200000;

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                       BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5,
                       BS_AUTO3STATE = 0x6, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9,
                       BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF, BS_LEFTTEXT = 0x20, BS_ICON = 0x40,
                       BS_BITMAP = 0x80, BS_NOTIFY = 0x4000;
inline constexpr UINT BM_GETCHECK = 0xF0, BM_SETCHECK = 0xF1, BM_GETSTATE = 0xF2,
                      BM_SETSTATE = 0xF3, BM_SETSTYLE = 0xF4, BM_CLICK = 0xF5, BM_GETIMAGE = 0xF6,
                      BM_SETIMAGE = 0xF7;
// The two low bits hold the check value, 0 to 2; BST_PUSHED and BST_FOCUS are flags added by
// BM_GETSTATE. A state of 9 is a checked button with the focus, so mask with 3 before comparing
// with BST_CHECKED.
inline constexpr UINT BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2, BST_PUSHED = 4,
                      BST_FOCUS = 8;
// Notification codes arrive in the high word of the WM_COMMAND wparam with the control id in the
// low word. BN_CLICKED is 0, so a click on IDOK has wparam 1, the same as a menu command with id
// 1; the lparam tells them apart, being the control's handle for a control and 0 for a menu.
inline constexpr UINT BN_CLICKED = 0, BN_DBLCLK = 5, BN_SETFOCUS = 6, BN_KILLFOCUS = 7;
inline constexpr UINT DM_GETDEFID = 0x400, DM_SETDEFID = 0x401;
// DM_GETDEFID puts this marker in the high word of its answer when a default button exists, with
// the id in the low word: 0x534B0001 means IDOK. An answer without the marker carries no id.
inline constexpr WORD DC_HASDEFID = 0x534B;
// Bits a control returns from WM_GETDLGCODE to tell the dialog manager which keys it wants for
// itself and what kind of control it is. They may be combined.
inline constexpr UINT DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4,
                      DLGC_HASSETSEL = 0x8, DLGC_DEFPUSHBUTTON = 0x10, DLGC_UNDEFPUSHBUTTON = 0x20,
                      DLGC_RADIOBUTTON = 0x40, DLGC_WANTCHARS = 0x80, DLGC_STATIC = 0x100,
                      DLGC_BUTTON = 0x2000;

// Edit controls.
inline constexpr DWORD ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4,
                       ES_UPPERCASE = 0x8, ES_LOWERCASE = 0x10, ES_PASSWORD = 0x20,
                       ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800, ES_NUMBER = 0x2000;
// EM_LIMITTEXT and EM_SETLIMITTEXT are one value, so a switch can name just one of them. EM_SETSEL
// takes the start and end positions; 0 and -1 select the whole text.
inline constexpr UINT EM_GETSEL = 0xB0, EM_SETSEL = 0xB1, EM_GETMODIFY = 0xB8, EM_SETMODIFY = 0xB9,
                      EM_REPLACESEL = 0xC2, EM_LIMITTEXT = 0xC5, EM_SETLIMITTEXT = 0xC5,
                      EM_SETPASSWORDCHAR = 0xCC, EM_SETREADONLY = 0xCF, EM_GETPASSWORDCHAR = 0xD2,
                      EM_GETLIMITTEXT = 0xD5;
// EN_UPDATE comes before the changed text is drawn and EN_CHANGE after. Setting the text from an
// EN_CHANGE handler can raise EN_CHANGE again, so such a handler needs a guard.
inline constexpr UINT EN_SETFOCUS = 0x100, EN_KILLFOCUS = 0x200, EN_CHANGE = 0x300,
                      EN_UPDATE = 0x400, EN_MAXTEXT = 0x501;

// Static controls.
inline constexpr DWORD SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3,
                       SS_BLACKRECT = 0x4, SS_GRAYRECT = 0x5, SS_WHITERECT = 0x6,
                       SS_BLACKFRAME = 0x7, SS_SIMPLE = 0xB, SS_LEFTNOWORDWRAP = 0xC,
                       SS_OWNERDRAW = 0xD, SS_BITMAP = 0xE, SS_ETCHEDHORZ = 0x10,
                       SS_ETCHEDVERT = 0x11, SS_ETCHEDFRAME = 0x12, SS_TYPEMASK = 0x1F,
                       SS_NOPREFIX = 0x80, SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200,
                       SS_SUNKEN = 0x1000;
inline constexpr UINT STM_SETICON = 0x170, STM_GETICON = 0x171, STM_SETIMAGE = 0x172,
                      STM_GETIMAGE = 0x173;
inline constexpr UINT STN_CLICKED = 0, STN_DBLCLK = 1;
// Passed as the wparam of STM_SETIMAGE and BM_SETIMAGE to say what kind of handle the lparam
// holds.
inline constexpr UINT IMAGE_BITMAP = 0, IMAGE_ICON = 1, IMAGE_CURSOR = 2;

// Combo boxes.
inline constexpr DWORD CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
                       CBS_OWNERDRAWFIXED = 0x10, CBS_OWNERDRAWVARIABLE = 0x20,
                       CBS_AUTOHSCROLL = 0x40, CBS_SORT = 0x100, CBS_HASSTRINGS = 0x200;
inline constexpr UINT CB_GETEDITSEL = 0x140, CB_LIMITTEXT = 0x141, CB_SETEDITSEL = 0x142,
                      CB_ADDSTRING = 0x143, CB_DELETESTRING = 0x144, CB_GETCOUNT = 0x146,
                      CB_GETCURSEL = 0x147, CB_GETLBTEXT = 0x148, CB_GETLBTEXTLEN = 0x149,
                      CB_INSERTSTRING = 0x14A, CB_RESETCONTENT = 0x14B, CB_FINDSTRING = 0x14C,
                      CB_SELECTSTRING = 0x14D, CB_SETCURSEL = 0x14E, CB_SHOWDROPDOWN = 0x14F,
                      CB_GETITEMDATA = 0x150, CB_SETITEMDATA = 0x151, CB_SETITEMHEIGHT = 0x153,
                      CB_GETITEMHEIGHT = 0x154, CB_GETDROPPEDSTATE = 0x157,
                      CB_FINDSTRINGEXACT = 0x158, CB_GETCOMBOBOXINFO = 0x164;
// Returned through an LRESULT, so compare as signed. For CB_GETCURSEL, CB_ERR is the normal answer
// when nothing is selected; check it before using the result as an index.
inline constexpr int CB_ERR = -1, CB_ERRSPACE = -2;
inline constexpr UINT CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_SETFOCUS = 3, CBN_KILLFOCUS = 4,
                      CBN_EDITCHANGE = 5, CBN_EDITUPDATE = 6, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8,
                      CBN_SELENDOK = 9, CBN_SELENDCANCEL = 10;
// Values for COMBOBOXINFO::stateButton; 0 there means a button that is present and not pressed.
inline constexpr DWORD STATE_SYSTEM_PRESSED = 0x8, STATE_SYSTEM_INVISIBLE = 0x8000;
// The parts of a combo box: the field, the button and the drop-down list window (null for
// CBS_SIMPLE, whose list is not built here).
struct COMBOBOXINFO {
  // The caller sets this to the structure's size before calling GetComboBoxInfo.
  DWORD cbSize;
  RECT rcItem;
  RECT rcButton;
  DWORD stateButton;
  HWND hwndCombo;
  HWND hwndItem;
  HWND hwndList;
};
BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info);

// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x1, LBS_SORT = 0x2, LBS_MULTIPLESEL = 0x8,
                       LBS_OWNERDRAWFIXED = 0x10, LBS_OWNERDRAWVARIABLE = 0x20,
                       LBS_HASSTRINGS = 0x40;
// LB_SETCURSEL and LB_GETCURSEL are for single-selection lists; with LBS_MULTIPLESEL use
// LB_SETSEL, LB_GETSEL and LB_GETSELCOUNT.
inline constexpr UINT LB_ADDSTRING = 0x180, LB_INSERTSTRING = 0x181, LB_DELETESTRING = 0x182,
                      LB_RESETCONTENT = 0x184, LB_SETSEL = 0x185, LB_SETCURSEL = 0x186,
                      LB_GETSEL = 0x187, LB_GETCURSEL = 0x188, LB_GETTEXT = 0x189,
                      LB_GETTEXTLEN = 0x18A, LB_GETCOUNT = 0x18B, LB_SELECTSTRING = 0x18C,
                      LB_GETTOPINDEX = 0x18E, LB_FINDSTRING = 0x18F, LB_GETSELCOUNT = 0x190,
                      LB_GETITEMDATA = 0x199, LB_SETITEMDATA = 0x19A, LB_SETITEMHEIGHT = 0x1A0,
                      LB_GETITEMHEIGHT = 0x1A1, LB_FINDSTRINGEXACT = 0x1A2;
inline constexpr int LB_ERR = -1, LB_ERRSPACE = -2;
// Codes are numbered per control type: 4 is LBN_SETFOCUS from a list box but CBN_KILLFOCUS from a
// combo box. A handler must know which control sent the command before it reads the code.
inline constexpr UINT LBN_SELCHANGE = 1, LBN_DBLCLK = 2, LBN_SELCANCEL = 3, LBN_SETFOCUS = 4,
                      LBN_KILLFOCUS = 5;

// Owner draw.
inline constexpr UINT ODT_MENU = 1, ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4,
                      ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4;
inline constexpr UINT ODS_SELECTED = 1, ODS_GRAYED = 2, ODS_DISABLED = 4, ODS_CHECKED = 8,
                      ODS_FOCUS = 0x10, ODS_DEFAULT = 0x20, ODS_COMBOBOXEDIT = 0x1000;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  // For list and combo boxes this is the item's index, and (UINT)-1 when the control is empty;
  // check for that before fetching the item's text or data.
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
// Five UINTs take 20 bytes, 4 bytes of padding align the handles at 24, then two handles, a
// 16-byte RECT and the 8-byte itemData end at 64.
static_assert(sizeof(DRAWITEMSTRUCT) == 64);
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  // An output: the owner fills it while handling WM_MEASUREITEM, and the control reads it back
  // when the message returns.
  UINT itemHeight;
  ULONG_PTR itemData;
};
static_assert(sizeof(MEASUREITEMSTRUCT) == 32);

// Classes.
struct WNDCLASSEXW {
  // The caller sets this to sizeof(WNDCLASSEXW) before RegisterClassExW.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  // Bytes reserved in each window of the class and initially zero. They are reached with indexes
  // from 0 up, while the built-in values have negative indexes.
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
static_assert(sizeof(WNDCLASSEXW) == 80);
struct CREATESTRUCTW {
  // The `param` argument of CreateWindowExW. It reaches the window procedure through the lparam of
  // WM_NCCREATE and WM_CREATE, the usual place to pick up an object pointer and store it in
  // GWLP_USERDATA.
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  // Height precedes width and y precedes x, the reverse of the CreateWindowExW arguments, so an
  // initializer without field names must follow this order.
  int cy;
  int cx;
  int y;
  int x;
  // Signed, so a style with WS_POPUP (the top bit) reads as negative; convert to DWORD before
  // comparing or widening.
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
struct PAINTSTRUCT {
  // Valid from BeginPaint until EndPaint; do not keep it afterwards.
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// Returns 0 on failure. The atom can stand in for the class name, passed as a small integer in the
// name pointer.
ATOM RegisterClassExW(const WNDCLASSEXW* cls);
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance);
// System classes ("BUTTON", "#32770", "SysTreeView32", ...) are found with any instance.
BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* out);
int GetClassNameW(HWND window, LPWSTR buffer, int size);

// WM_NCCREATE and WM_CREATE are delivered before this returns, so the procedure runs before the
// caller has the handle. FALSE from the first or -1 from the second cancels creation and gives
// null. For a WS_CHILD window `menu_or_id` carries the control id rather than a menu.
HWND CreateWindowExW(DWORD ex_style,
                     LPCWSTR class_name,
                     LPCWSTR title,
                     DWORD style,
                     int x,
                     int y,
                     int width,
                     int height,
                     HWND parent,
                     HMENU menu_or_id,
                     HINSTANCE instance,
                     LPVOID param);
// The literal does not fit in a signed int, hence the cast; the value is the lowest int, which no
// ordinary coordinate uses.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
// Destroys child windows as well. WM_DESTROY arrives while the children still exist and
// WM_NCDESTROY is the last message, so per-window data is best released in the latter.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Takes the ancestors into account: a child with WS_VISIBLE inside a hidden parent is reported as
// not visible.
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
BOOL IsChild(HWND parent, HWND window);
// The result tells whether the window was visible before the call, not whether the call succeeded.
BOOL ShowWindow(HWND window, int command);
BOOL EnableWindow(HWND window, BOOL enable);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Lets a replacement procedure pass messages on to the one it replaced, which SetWindowLongPtrW
// returned when GWLP_WNDPROC was set.
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);

LONG_PTR GetWindowLongPtrW(HWND window, int index);
// Returns the previous value, so 0 may mean either a failure or an old value of 0.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG GetWindowLongW(HWND window, int index);
// Carries 32 bits: suitable for the style words, but a pointer or procedure address would be cut
// in half. Use the Ptr form for those.
LONG SetWindowLongW(HWND window, int index, LONG value);
ULONG_PTR GetClassLongPtrW(HWND window, int index);
BOOL SetPropW(HWND window, LPCWSTR name, HANDLE value);
HANDLE GetPropW(HWND window, LPCWSTR name);
HANDLE RemovePropW(HWND window, LPCWSTR name);

BOOL SetWindowTextW(HWND window, LPCWSTR text);
// `size` counts characters including the terminator, and longer text is cut. The result excludes
// the terminator: a size of 4 returns at most 3 characters.
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND window);

// Returns the owner for an owned popup and the parent for a child. GetAncestor with GA_PARENT
// gives the parent alone.
HWND GetParent(HWND window);
HWND SetParent(HWND window, HWND parent);
HWND GetWindow(HWND window, UINT command);
HWND GetAncestor(HWND window, UINT flags);
inline constexpr UINT GA_PARENT = 1, GA_ROOT = 2, GA_ROOTOWNER = 3;
HWND GetDesktopWindow();
HWND FindWindowW(LPCWSTR class_name, LPCWSTR title);
// The search starts with the sibling following `after`, so passing the last match back in finds
// the next one; null starts at the first child.
HWND FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR title);
// Continues while the callback returns TRUE; returning FALSE stops it early and becomes the result
// here.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);
BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM param);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id);

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// A null window stands for the screen. A RECT can be converted in place as two points by passing a
// count of 2.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
BOOL AllowSetForegroundWindow(DWORD process_id);
inline constexpr DWORD ASFW_ANY = 0xFFFFFFFF;
HWND GetActiveWindow();
HWND SetActiveWindow(HWND window);
BOOL SystemParametersInfoW(UINT action, UINT uparam, void* pvparam, UINT winini);
int GetSystemMetrics(int index);
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL InflateRect(RECT* rect, int dx, int dy);
// The left and top edges are inside, the right and bottom edges outside: a rectangle from 0,0 to
// 10,10 contains 9,9 but not 10,10.
BOOL PtInRect(const RECT* rect, POINT point);
BOOL IsRectEmpty(const RECT* rect);
// When the rectangles do not overlap, `out` becomes empty and the result is FALSE. Rectangles that
// merely share an edge do not overlap.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);

// Messages.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Returns without waiting for the message to be handled, so a pointer in the parameters must
// outlive the call; the address of a local variable will not do.
BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// The return value tells whether the call completed, with 0 for failure or timeout. The window
// procedure's own answer goes to `result`.
LRESULT SendMessageTimeoutW(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            UINT flags,
                            UINT timeout,
                            DWORD_PTR* result);
BOOL InSendMessage();
BOOL ReplyMessage(LRESULT result);
// Posts a character message for a key press and leaves `msg` unchanged, so the key message still
// has to be dispatched afterwards.
BOOL TranslateMessage(const MSG* msg);
// TRUE means the message has been dealt with; the loop must then skip TranslateMessage and
// dispatch, or the key would act twice. Modeless dialogs need this call in the loop for Tab, Enter
// and Escape to work.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
BOOL IsHungAppWindow(HWND window);

// Painting.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND window, const RECT* rect);
// Delivers WM_PAINT directly instead of waiting for the queue, and does nothing when no area is
// invalid.
BOOL UpdateWindow(HWND window);
BOOL RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
inline constexpr UINT RDW_INVALIDATE = 0x1, RDW_ERASE = 0x4, RDW_ALLCHILDREN = 0x80,
                      RDW_UPDATENOW = 0x100;
// Clears the invalid area as well as giving a drawing context. A WM_PAINT handler that neither
// calls this nor validates the window will be sent WM_PAINT again. Pair it with EndPaint.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// The window's own surface (not the screen's), for drawing outside WM_PAINT.
HDC GetWindowDC(HWND window);

// Focus, capture, mouse tracking and cursors.
HWND SetFocus(HWND window);
HWND GetFocus();
HWND SetCapture(HWND window);
HWND GetCapture();
BOOL ReleaseCapture();
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
// A tracking request ends once its message is delivered, so WM_MOUSELEAVE must be requested again
// when the mouse next enters.
inline constexpr DWORD TME_HOVER = 0x1, TME_LEAVE = 0x2, TME_CANCEL = 0x80000000;
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HICON CreateIconFromBitmap(HBITMAP color);  // an icon over a bitmap (no mask)
BOOL DestroyIcon(HICON icon);
BOOL DrawIconEx(HDC dc,
                int x,
                int y,
                HICON icon,
                int cx,
                int cy,
                UINT step,
                HBRUSH flicker,
                UINT flags);
// Ids in pointer form, not readable strings. IDC_ARROW and IDI_APPLICATION are both 32512; the
// function used, LoadCursorW or LoadIconW, decides which is meant.
inline LPCWSTR const IDC_ARROW = MAKEINTRESOURCEW(32512);
inline LPCWSTR const IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline LPCWSTR const IDC_WAIT = MAKEINTRESOURCEW(32514);
inline LPCWSTR const IDC_HAND = MAKEINTRESOURCEW(32649);
inline LPCWSTR const IDI_APPLICATION = MAKEINTRESOURCEW(32512);
inline LPCWSTR const IDI_WARNING = MAKEINTRESOURCEW(32515);
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);

// Dialogs.
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  // Position and size are in dialog units: a quarter of the base width across and an eighth of the
  // base height down. With a base of 8 by 16 pixels, 100 by 50 units become 200 by 100 pixels, the
  // conversion MapDialogRect does.
  short x;
  short y;
  short cx;
  short cy;
} __attribute__((packed));
// Without packing, the DWORD alignment would round the size up to 20, and code stepping past the
// header would miss the menu, class and title data that begin at byte 18.
static_assert(sizeof(DLGTEMPLATE) == 18);
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance,
                                LPCDLGTEMPLATEW dialog_template,
                                HWND parent,
                                DLGPROC proc,
                                LPARAM param);
// Runs its own message loop and returns the value given to EndDialog. -1 reports that the dialog
// could not be created, so avoid it as a normal result.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance,
                                LPCDLGTEMPLATEW dialog_template,
                                HWND parent,
                                DLGPROC proc,
                                LPARAM param);
// Marks the modal loop to finish; the dialog is not destroyed until its procedure returns. A
// modeless dialog is closed with DestroyWindow instead.
BOOL EndDialog(HWND dialog, INT_PTR result);
// Calls the DLGPROC first and applies the default handling if that returns FALSE. A DLGPROC must
// therefore not call this itself, or it would re-enter without end; it returns FALSE for what it
// does not handle.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
BOOL MapDialogRect(HWND dialog, RECT* rect);
LONG GetDialogBaseUnits();
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
// `is_signed` selects how the same bits are shown: 0xFFFFFFFF becomes "-1" when TRUE and
// "4294967295" when FALSE.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
// 0 is both a valid number and the failure result; `translated` tells them apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Clears the buttons with ids from `first` to `last` and checks the one named by `check`, so the
// ids of a group must be consecutive and unshared.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// A group starts at a control with WS_GROUP and runs to the next one that has it; the search wraps
// around inside that range.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

// Message boxes: answered by the scripted user, or at once with the default button.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD language);
BOOL MessageBeep(UINT type);

// Menus.
inline constexpr UINT MF_STRING = 0x0, MF_ENABLED = 0x0, MF_UNCHECKED = 0x0, MF_BYCOMMAND = 0x0,
                      MF_GRAYED = 0x1, MF_DISABLED = 0x2, MF_BITMAP = 0x4, MF_CHECKED = 0x8,
                      MF_POPUP = 0x10, MF_OWNERDRAW = 0x100, MF_BYPOSITION = 0x400,
                      MF_SEPARATOR = 0x800, MF_DEFAULT = 0x1000;
// These bits go in fMask and choose which fields are read or written; a field whose bit is absent
// is ignored. MIIM_TYPE is the older form and is not combined with MIIM_STRING, MIIM_BITMAP or
// MIIM_FTYPE.
inline constexpr UINT MIIM_STATE = 0x1, MIIM_ID = 0x2, MIIM_SUBMENU = 0x4, MIIM_CHECKMARKS = 0x8,
                      MIIM_TYPE = 0x10, MIIM_DATA = 0x20, MIIM_STRING = 0x40, MIIM_BITMAP = 0x80,
                      MIIM_FTYPE = 0x100;
// MFS_GRAYED is two bits, MF_GRAYED | MF_DISABLED, so clearing just one of them does not enable
// the item.
inline constexpr UINT MFT_STRING = 0x0, MFT_SEPARATOR = 0x800, MFS_ENABLED = 0x0, MFS_GRAYED = 0x3,
                      MFS_DISABLED = 0x3, MFS_CHECKED = 0x8, MFS_DEFAULT = 0x1000;
inline constexpr UINT TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2, TPM_CENTERALIGN = 0x4,
                      TPM_RIGHTALIGN = 0x8, TPM_TOPALIGN = 0x0, TPM_VCENTERALIGN = 0x10,
                      TPM_BOTTOMALIGN = 0x20, TPM_NONOTIFY = 0x80, TPM_RETURNCMD = 0x100;
struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  // When text is fetched this is the buffer's capacity in characters on entry and the text length
  // on return, so reset it before reusing the structure for another item.
  UINT cch;
  HBITMAP hbmpItem;
};
static_assert(sizeof(MENUITEMINFOW) == 80);
struct TPMPARAMS {
  UINT cbSize;
  RECT rcExclude;
};
HMENU CreatePopupMenu();
HMENU CreateMenu();
BOOL DestroyMenu(HMENU menu);
// With MF_POPUP, `id` is a submenu handle, which is why it is pointer-sized.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL by_position, const MENUITEMINFOW* info);
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL by_position, MENUITEMINFOW* info);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
// Also destroys a submenu the item opens; RemoveMenu detaches the submenu and leaves it for the
// caller to reuse or destroy.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The scripted user chooses the item; on a screen, with no script for the menu, the person does.
// With TPM_RETURNCMD the chosen id is returned (0 when none); otherwise it is sent as WM_COMMAND
// to `owner`.
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS* params);
// Declared BOOL, but with TPM_RETURNCMD the result is a command id such as 5; test it against 0,
// not against TRUE.
BOOL TrackPopupMenu(HMENU menu,
                    UINT flags,
                    int x,
                    int y,
                    int reserved,
                    HWND owner,
                    const RECT* rect);
// The screen rectangle of the row at `position` of a popup menu shown on the screen; FALSE when
// the menu is not shown.
BOOL GetMenuItemRect(HWND window, HMENU menu, UINT position, RECT* rect);

// Virtual keys the dialog manager handles.
inline constexpr UINT VK_TAB = 0x09, VK_RETURN = 0x0D, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                      VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_F1 = 0x70,
                      VK_SHIFT = 0x10;
// Key codes, not characters: VK_DELETE is 0x2E, which as a character is a full stop. Compare them
// with the wparam of WM_KEYDOWN, not of WM_CHAR.
inline constexpr UINT VK_BACK = 0x08, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PRIOR = 0x21,
                      VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_INSERT = 0x2D,
                      VK_DELETE = 0x2E;
// Bits in the wparam of mouse messages, which may be combined; they are unrelated to the VK_
// numbers, so MK_SHIFT is 4 while VK_SHIFT is 0x10.
inline constexpr WPARAM MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8;
// Bit 15 set while the key is held down (on a display; never in the headless model).
SHORT GetKeyState(int virtual_key);
