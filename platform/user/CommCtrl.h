// The common controls the system uses (progress bar, up-down control), notification headers,
// property sheets and the printer-driver property-sheet host.
#pragma once

#include "platform/user/User.h"

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
static_assert(sizeof(NMHDR) == 24);
using LPNMHDR = NMHDR*;

inline constexpr UINT NM_CLICK = static_cast<UINT>(-2), NM_DBLCLK = static_cast<UINT>(-3),
                      NM_RETURN = static_cast<UINT>(-4), NM_RCLICK = static_cast<UINT>(-5),
                      NM_SETFOCUS = static_cast<UINT>(-7), NM_KILLFOCUS = static_cast<UINT>(-8),
                      NM_CUSTOMDRAW = static_cast<UINT>(-12);

// Progress bar.
inline const WCHAR PROGRESS_CLASSW[] = u"msctls_progress32";
inline constexpr DWORD PBS_SMOOTH = 0x1, PBS_VERTICAL = 0x4;
inline constexpr UINT PBM_SETRANGE = 0x401, PBM_SETPOS = 0x402, PBM_DELTAPOS = 0x403,
                      PBM_SETSTEP = 0x404, PBM_STEPIT = 0x405, PBM_SETRANGE32 = 0x406,
                      PBM_GETRANGE = 0x407, PBM_GETPOS = 0x408, PBM_SETBARCOLOR = 0x409;
struct PBRANGE {
  int iLow;
  int iHigh;
};

// Up-down control.
inline const WCHAR UPDOWN_CLASSW[] = u"msctls_updown32";
inline constexpr DWORD UDS_WRAP = 0x1, UDS_SETBUDDYINT = 0x2, UDS_ALIGNRIGHT = 0x4,
                       UDS_ALIGNLEFT = 0x8, UDS_AUTOBUDDY = 0x10, UDS_ARROWKEYS = 0x20,
                       UDS_NOTHOUSANDS = 0x80;
inline constexpr UINT UDM_SETRANGE = 0x465, UDM_GETRANGE = 0x466, UDM_SETPOS = 0x467,
                      UDM_GETPOS = 0x468, UDM_SETBUDDY = 0x469, UDM_GETBUDDY = 0x46A,
                      UDM_SETRANGE32 = 0x46F, UDM_GETRANGE32 = 0x470, UDM_SETPOS32 = 0x471,
                      UDM_GETPOS32 = 0x472;
inline constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
struct NMUPDOWN {
  NMHDR hdr;
  int iPos;
  int iDelta;
};

// Tab control (inside property sheets).
inline const WCHAR WC_TABCONTROLW[] = u"SysTabControl32";
inline constexpr UINT TCM_GETITEMCOUNT = 0x1304, TCM_GETCURSEL = 0x130B, TCM_SETCURSEL = 0x130C,
                      TCM_INSERTITEMW = 0x133E;
inline constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551),
                      TCN_SELCHANGING = static_cast<UINT>(-552);

// Property sheets.
struct PROPSHEETPAGEW;
struct _PSP;
using HPROPSHEETPAGE = _PSP*;
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW*);
struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    LPCDLGTEMPLATEW pResource;
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
  HBITMAP hbmHeader;
};
static_assert(sizeof(PROPSHEETPAGEW) == 104);
inline constexpr DWORD PROPSHEETPAGEW_V1_SIZE = 72;
inline constexpr DWORD PSP_DEFAULT = 0x0, PSP_DLGINDIRECT = 0x1, PSP_USEHICON = 0x2,
                       PSP_USEICONID = 0x4, PSP_USETITLE = 0x8, PSP_RTLREADING = 0x10,
                       PSP_HASHELP = 0x20, PSP_USEREFPARENT = 0x40, PSP_USECALLBACK = 0x80,
                       PSP_PREMATURE = 0x400;
inline constexpr UINT PSPCB_ADDREF = 0, PSPCB_RELEASE = 1, PSPCB_CREATE = 2;

using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);
struct PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCWSTR pStartPage;
  };
  union {
    const PROPSHEETPAGEW* ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
};
static_assert(sizeof(PROPSHEETHEADERW) == 72);
inline constexpr DWORD PSH_DEFAULT = 0x0, PSH_PROPTITLE = 0x1, PSH_USEHICON = 0x2,
                       PSH_USEICONID = 0x4, PSH_PROPSHEETPAGE = 0x8, PSH_WIZARD = 0x20,
                       PSH_USEPSTARTPAGE = 0x40, PSH_NOAPPLYNOW = 0x80, PSH_USECALLBACK = 0x100,
                       PSH_HASHELP = 0x200, PSH_MODELESS = 0x400;
inline constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200),
                      PSN_KILLACTIVE = static_cast<UINT>(-201), PSN_APPLY = static_cast<UINT>(-202),
                      PSN_RESET = static_cast<UINT>(-203), PSN_HELP = static_cast<UINT>(-205),
                      PSN_QUERYCANCEL = static_cast<UINT>(-209);
inline constexpr LONG PSNRET_NOERROR = 0, PSNRET_INVALID = 1, PSNRET_INVALID_NOCHANGEPAGE = 2;
inline constexpr UINT PSM_SETCURSEL = 0x465, PSM_REMOVEPAGE = 0x466, PSM_ADDPAGE = 0x467,
                      PSM_CHANGED = 0x468, PSM_RESTARTWINDOWS = 0x469, PSM_REBOOTSYSTEM = 0x46A,
                      PSM_CANCELTOCLOSE = 0x46B, PSM_UNCHANGED = 0x46D, PSM_APPLY = 0x46E,
                      PSM_PRESSBUTTON = 0x471, PSM_GETTABCONTROL = 0x474,
                      PSM_GETCURRENTPAGEHWND = 0x476;
inline constexpr int PSBTN_OK = 1, PSBTN_APPLYNOW = 4, PSBTN_CANCEL = 5, PSBTN_HELP = 6;
inline constexpr int ID_PSRESTARTWINDOWS = 2, ID_PSREBOOTSYSTEM = 3;
inline constexpr int IDC_APPLY_NOW = 0x3021;  // the Apply button of a sheet
struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modal: 1 when the user pressed OK (ID_PSRESTARTWINDOWS/ID_PSREBOOTSYSTEM when a page asked
// for it), 0 on Cancel, -1 on failure. Modeless (PSH_MODELESS): the sheet's window.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);

// The common property-sheet host of printer drivers.
using PFNCOMPROPSHEET = LONG_PTR (*)(HANDLE sheet, UINT function, LPARAM lparam1, LPARAM lparam2);
struct PROPSHEETUI_INFO {
  WORD cbSize;
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
};
static_assert(sizeof(PROPSHEETUI_INFO) == 48);
using PFNPROPSHEETUI = LONG (*)(PROPSHEETUI_INFO* info, LPARAM lparam);
struct PROPSHEETUI_INFO_HEADER {
  WORD cbSize;
  WORD Flags;
  LPWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  union {
    HICON hIcon;
    ULONG_PTR IconID;
  };
};
static_assert(sizeof(PROPSHEETUI_INFO_HEADER) == 40);
struct SETRESULT_INFO {
  WORD cbSize;
  WORD wReserved;
  HANDLE hSetResult;
  LRESULT Result;
};
inline constexpr WORD PROPSHEETUI_REASON_INIT = 0, PROPSHEETUI_REASON_GET_INFO_HEADER = 1,
                      PROPSHEETUI_REASON_DESTROY = 2, PROPSHEETUI_REASON_SET_RESULT = 3,
                      PROPSHEETUI_REASON_GET_ICON = 4, PROPSHEETUI_REASON_BEFORE_INIT = 5;
inline constexpr UINT CPSFUNC_ADD_HPROPSHEETPAGE = 0, CPSFUNC_ADD_PROPSHEETPAGEW = 1,
                      CPSFUNC_ADD_PFNPROPSHEETUIW = 5, CPSFUNC_DELETE_HCOMPROPSHEET = 6,
                      CPSFUNC_SET_HSTARTPAGE = 7, CPSFUNC_GET_PAGECOUNT = 8, CPSFUNC_SET_RESULT = 9;
inline constexpr WORD PSUIHDRF_OBSOLETE = 0x1, PSUIHDRF_NOAPPLYNOW = 0x2, PSUIHDRF_PROPTITLE = 0x4,
                      PSUIHDRF_USEHICON = 0x8, PSUIHDRF_DEFTITLE = 0x10,
                      PSUIHDRF_EXACT_PTITLE = 0x20;
inline constexpr LONG CPSUI_CANCEL = 0, CPSUI_OK = 1, CPSUI_RESTARTWINDOWS = 2,
                      CPSUI_REBOOTSYSTEM = 3;
inline constexpr LONG ERR_CPSUI_GETLASTERROR = -1, ERR_CPSUI_GENERIC = -2;
// Runs a driver's property-sheet function: INIT (the driver adds pages through
// pfnComPropSheet), GET_INFO_HEADER, the sheet itself with the scripted user, SET_RESULT with
// the outcome (CPSUI_OK or CPSUI_CANCEL), and DESTROY. `result` receives the outcome.
LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI function, LPARAM lparam, DWORD* result);

// Custom draw.
struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
static_assert(sizeof(NMCUSTOMDRAW) == 80);
inline constexpr DWORD CDDS_PREPAINT = 0x1, CDDS_POSTPAINT = 0x2, CDDS_PREERASE = 0x3,
                       CDDS_POSTERASE = 0x4, CDDS_ITEM = 0x10000, CDDS_ITEMPREPAINT = 0x10001,
                       CDDS_ITEMPOSTPAINT = 0x10002, CDDS_SUBITEM = 0x20000;
inline constexpr LRESULT CDRF_DODEFAULT = 0x0, CDRF_NEWFONT = 0x2, CDRF_SKIPDEFAULT = 0x4,
                         CDRF_NOTIFYPOSTPAINT = 0x10, CDRF_NOTIFYITEMDRAW = 0x20,
                         CDRF_NOTIFYSUBITEMDRAW = 0x20, CDRF_NOTIFYPOSTERASE = 0x40;
inline constexpr UINT CDIS_SELECTED = 0x1, CDIS_GRAYED = 0x2, CDIS_DISABLED = 0x4,
                      CDIS_CHECKED = 0x8, CDIS_FOCUS = 0x10, CDIS_DEFAULT = 0x20, CDIS_HOT = 0x40;

// Image lists: images of one size, drawn with their mask or alpha.
struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;
inline constexpr UINT ILC_MASK = 0x1, ILC_COLOR = 0x0, ILC_COLOR4 = 0x4, ILC_COLOR8 = 0x8,
                      ILC_COLOR16 = 0x10, ILC_COLOR24 = 0x18, ILC_COLOR32 = 0x20;
inline constexpr UINT ILD_NORMAL = 0x0, ILD_TRANSPARENT = 0x1, ILD_BLEND25 = 0x2, ILD_BLEND50 = 0x4,
                      ILD_MASK = 0x10, ILD_FOCUS = ILD_BLEND25, ILD_SELECTED = ILD_BLEND50;
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF, CLR_DEFAULT = 0xFF000000;
// Images are at most this many pixels wide and high, and a list holds at most this many.
inline constexpr int kImageListMaxSide = 512, kImageListMaxCount = 4096;
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Adds the images of a bitmap (its width divided by the list's image width); pixels whose mask
// bit is set are transparent. Returns the index of the first, -1 on failure.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of `mask_color` become transparent.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask_color);
BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// Replaces image `index` with an icon, or appends it when `index` is -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
  return ImageList_ReplaceIcon(list, -1, icon);
}
// Removes image `index`, or every image when it is -1.
BOOL ImageList_Remove(HIMAGELIST list, int index);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
COLORREF ImageList_GetBkColor(HIMAGELIST list);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

// Tree view.
inline const WCHAR WC_TREEVIEWW[] = u"SysTreeView32";
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0xFFFF));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0xFFFE));
inline HTREEITEM const TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0xFFFD));
inline constexpr DWORD TVS_HASBUTTONS = 0x1, TVS_HASLINES = 0x2, TVS_LINESATROOT = 0x4,
                       TVS_EDITLABELS = 0x8, TVS_DISABLEDRAGDROP = 0x10, TVS_SHOWSELALWAYS = 0x20,
                       TVS_CHECKBOXES = 0x100, TVS_FULLROWSELECT = 0x1000;
inline constexpr UINT TVIF_TEXT = 0x1, TVIF_IMAGE = 0x2, TVIF_PARAM = 0x4, TVIF_STATE = 0x8,
                      TVIF_HANDLE = 0x10, TVIF_SELECTEDIMAGE = 0x20, TVIF_CHILDREN = 0x40;
inline constexpr UINT TVIS_SELECTED = 0x2, TVIS_CUT = 0x4, TVIS_DROPHILITED = 0x8, TVIS_BOLD = 0x10,
                      TVIS_EXPANDED = 0x20, TVIS_EXPANDEDONCE = 0x40, TVIS_STATEIMAGEMASK = 0xF000;
struct TVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
static_assert(sizeof(TVITEMW) == 56);
struct TVITEMEXW {
  TVITEMW item;
  int iIntegral;
  UINT uStateEx;
  HWND hwnd;
  int iExpandedImage;
  int iReserved;
};
static_assert(sizeof(TVITEMEXW) == 80);
struct TVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  union {
    TVITEMEXW itemex;
    TVITEMW item;
  };
};
static_assert(sizeof(TVINSERTSTRUCTW) == 96);
struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};
inline constexpr UINT TVHT_NOWHERE = 0x1, TVHT_ONITEMICON = 0x2, TVHT_ONITEMLABEL = 0x4,
                      TVHT_ONITEMINDENT = 0x8, TVHT_ONITEMBUTTON = 0x10, TVHT_ONITEMRIGHT = 0x20,
                      TVHT_ONITEM = 0x46;
inline constexpr UINT TVM_INSERTITEMW = 0x1132, TVM_DELETEITEM = 0x1101, TVM_EXPAND = 0x1102,
                      TVM_GETITEMRECT = 0x1104, TVM_GETCOUNT = 0x1105, TVM_GETINDENT = 0x1106,
                      TVM_SETINDENT = 0x1107, TVM_GETIMAGELIST = 0x1108, TVM_SETIMAGELIST = 0x1109,
                      TVM_GETNEXTITEM = 0x110A, TVM_SELECTITEM = 0x110B,
                      TVM_GETEDITCONTROL = 0x110F, TVM_HITTEST = 0x1111, TVM_ENSUREVISIBLE = 0x1114,
                      TVM_ENDEDITLABELNOW = 0x1116, TVM_SETBKCOLOR = 0x111D,
                      TVM_SETTEXTCOLOR = 0x111E, TVM_GETITEMSTATE = 0x1127, TVM_GETITEMW = 0x113E,
                      TVM_SETITEMW = 0x113F, TVM_EDITLABELW = 0x1141, TVM_SETITEMHEIGHT = 0x111B,
                      TVM_GETITEMHEIGHT = 0x111C;
inline constexpr UINT TVGN_ROOT = 0x0, TVGN_NEXT = 0x1, TVGN_PREVIOUS = 0x2, TVGN_PARENT = 0x3,
                      TVGN_CHILD = 0x4, TVGN_FIRSTVISIBLE = 0x5, TVGN_NEXTVISIBLE = 0x6,
                      TVGN_PREVIOUSVISIBLE = 0x7, TVGN_DROPHILITE = 0x8, TVGN_CARET = 0x9,
                      TVGN_LASTVISIBLE = 0xA;
inline constexpr UINT TVE_COLLAPSE = 0x1, TVE_EXPAND = 0x2, TVE_TOGGLE = 0x3;
inline constexpr UINT TVSIL_NORMAL = 0, TVSIL_STATE = 2;
inline constexpr UINT TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2;
inline constexpr UINT TVN_SELCHANGINGW = static_cast<UINT>(-450),
                      TVN_SELCHANGEDW = static_cast<UINT>(-451),
                      TVN_GETDISPINFOW = static_cast<UINT>(-452),
                      TVN_ITEMEXPANDINGW = static_cast<UINT>(-454),
                      TVN_ITEMEXPANDEDW = static_cast<UINT>(-455),
                      TVN_DELETEITEMW = static_cast<UINT>(-458),
                      TVN_BEGINLABELEDITW = static_cast<UINT>(-459),
                      TVN_ENDLABELEDITW = static_cast<UINT>(-460);
struct NMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
};
static_assert(sizeof(NMTREEVIEWW) == 152);
struct NMTVDISPINFOW {
  NMHDR hdr;
  TVITEMW item;
};
struct NMTVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  int iLevel;
};
static_assert(sizeof(NMTVCUSTOMDRAW) == 96);

inline HTREEITEM TreeView_InsertItem(HWND tree, const TVINSERTSTRUCTW* insert) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(insert)));
}
inline HTREEITEM TreeView_GetNextItem(HWND tree, HTREEITEM item, UINT code) {
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}
inline HTREEITEM TreeView_GetRoot(HWND tree) {
  return TreeView_GetNextItem(tree, nullptr, TVGN_ROOT);
}
inline HTREEITEM TreeView_GetChild(HWND tree, HTREEITEM item) {
  return TreeView_GetNextItem(tree, item, TVGN_CHILD);
}
inline HTREEITEM TreeView_GetNextSibling(HWND tree, HTREEITEM item) {
  return TreeView_GetNextItem(tree, item, TVGN_NEXT);
}
inline HTREEITEM TreeView_GetParent(HWND tree, HTREEITEM item) {
  return TreeView_GetNextItem(tree, item, TVGN_PARENT);
}
inline HTREEITEM TreeView_GetSelection(HWND tree) {
  return TreeView_GetNextItem(tree, nullptr, TVGN_CARET);
}
inline BOOL TreeView_SelectItem(HWND tree, HTREEITEM item) {
  return static_cast<BOOL>(
      SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_Expand(HWND tree, HTREEITEM item, UINT code) {
  return static_cast<BOOL>(SendMessageW(tree, TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_GetItem(HWND tree, TVITEMW* item) {
  return static_cast<BOOL>(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_SetItem(HWND tree, const TVITEMW* item) {
  return static_cast<BOOL>(SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_DeleteItem(HWND tree, HTREEITEM item) {
  return static_cast<BOOL>(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_DeleteAllItems(HWND tree) {
  return TreeView_DeleteItem(tree, TVI_ROOT);
}
inline UINT TreeView_GetCount(HWND tree) {
  return static_cast<UINT>(SendMessageW(tree, TVM_GETCOUNT, 0, 0));
}
inline HWND TreeView_EditLabel(HWND tree, HTREEITEM item) {
  return reinterpret_cast<HWND>(
      SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL TreeView_EndEditLabelNow(HWND tree, BOOL cancel) {
  return static_cast<BOOL>(SendMessageW(tree, TVM_ENDEDITLABELNOW, cancel, 0));
}
inline HIMAGELIST TreeView_SetImageList(HWND tree, HIMAGELIST list, UINT which) {
  return reinterpret_cast<HIMAGELIST>(
      SendMessageW(tree, TVM_SETIMAGELIST, which, reinterpret_cast<LPARAM>(list)));
}
inline BOOL TreeView_GetItemRect(HWND tree, HTREEITEM item, RECT* rect, BOOL text_only) {
  *reinterpret_cast<HTREEITEM*>(rect) = item;
  return static_cast<BOOL>(
      SendMessageW(tree, TVM_GETITEMRECT, text_only, reinterpret_cast<LPARAM>(rect)));
}
