// The common dialogs: open and save file names, colours, and the folder browser with its
// item-id lists. They are modal dialogs of this library: the scripted user answers them
// (PickFile, PickColor, PickFolder, or the controls themselves); unscripted, they are
// cancelled at once so that nothing blocks.
#pragma once

#include "platform/user/CommCtrl.h"

// File dialogs.
using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
static_assert(sizeof(OPENFILENAMEW) == 152);
static_assert(offsetof(OPENFILENAMEW, Flags) == 96);
static_assert(offsetof(OPENFILENAMEW, lpfnHook) == 120);
// The record without its last three fields, as older callers fill it.
inline constexpr DWORD OPENFILENAME_SIZE_VERSION_400W = 136;

inline constexpr DWORD OFN_READONLY = 0x1, OFN_OVERWRITEPROMPT = 0x2, OFN_HIDEREADONLY = 0x4,
                       OFN_NOCHANGEDIR = 0x8, OFN_SHOWHELP = 0x10, OFN_ENABLEHOOK = 0x20,
                       OFN_ENABLETEMPLATE = 0x40, OFN_ENABLETEMPLATEHANDLE = 0x80,
                       OFN_NOVALIDATE = 0x100, OFN_ALLOWMULTISELECT = 0x200,
                       OFN_EXTENSIONDIFFERENT = 0x400, OFN_PATHMUSTEXIST = 0x800,
                       OFN_FILEMUSTEXIST = 0x1000, OFN_CREATEPROMPT = 0x2000,
                       OFN_SHAREAWARE = 0x4000, OFN_NOREADONLYRETURN = 0x8000,
                       OFN_NOTESTFILECREATE = 0x10000, OFN_NONETWORKBUTTON = 0x20000,
                       OFN_NOLONGNAMES = 0x40000, OFN_EXPLORER = 0x80000,
                       OFN_NODEREFERENCELINKS = 0x100000, OFN_LONGNAMES = 0x200000,
                       OFN_ENABLEINCLUDENOTIFY = 0x400000, OFN_ENABLESIZING = 0x800000,
                       OFN_DONTADDTORECENT = 0x2000000, OFN_FORCESHOWHIDDEN = 0x10000000;

// What the hook of an explorer-style dialog receives with WM_NOTIFY.
struct OFNOTIFYW {
  NMHDR hdr;
  OPENFILENAMEW* lpOFN;
  LPWSTR pszFile;
};
static_assert(sizeof(OFNOTIFYW) == 40);
inline constexpr UINT CDN_FIRST = static_cast<UINT>(-601);
inline constexpr UINT CDN_INITDONE = CDN_FIRST, CDN_SELCHANGE = CDN_FIRST - 1,
                      CDN_FOLDERCHANGE = CDN_FIRST - 2, CDN_SHAREVIOLATION = CDN_FIRST - 3,
                      CDN_HELP = CDN_FIRST - 4, CDN_FILEOK = CDN_FIRST - 5,
                      CDN_TYPECHANGE = CDN_FIRST - 6;

// Control ids of the file dialog: the file name, the file types, the folder, and the label.
inline constexpr int edt1 = 0x480, cmb1 = 0x470, stc1 = 0x440, stc2 = 0x441, stc3 = 0x442;
// Control ids of the colour dialog: red, green and blue, and the colour sample.
inline constexpr int COLOR_RED = 706, COLOR_GREEN = 707, COLOR_BLUE = 708, COLOR_CURRENT = 709;

// Returns TRUE with the chosen name in lpstrFile (nFileOffset and nFileExtension set), FALSE
// when cancelled or failed; CommDlgExtendedError then tells which.
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);

// Colours.
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
static_assert(sizeof(CHOOSECOLORW) == 72);
inline constexpr DWORD CC_RGBINIT = 0x1, CC_FULLOPEN = 0x2, CC_PREVENTFULLOPEN = 0x4,
                       CC_SHOWHELP = 0x8, CC_ENABLEHOOK = 0x10, CC_ENABLETEMPLATE = 0x20,
                       CC_ENABLETEMPLATEHANDLE = 0x40, CC_SOLIDCOLOR = 0x80, CC_ANYCOLOR = 0x100;
// The 16 custom colours in lpCustColors are shown and kept.
BOOL ChooseColorW(CHOOSECOLORW* cc);

inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF, CDERR_STRUCTSIZE = 0x1,
                       CDERR_INITIALIZATION = 0x2, CDERR_NOTEMPLATE = 0x3, CDERR_NOHINSTANCE = 0x4,
                       CDERR_FINDRESFAILURE = 0x6, CDERR_NOHOOK = 0xB,
                       FNERR_SUBCLASSFAILURE = 0x3001, FNERR_INVALIDFILENAME = 0x3002,
                       FNERR_BUFFERTOOSMALL = 0x3003;
// The error of the calling thread's last common dialog; 0 after success or a plain cancel.
DWORD CommDlgExtendedError();

// The folder browser. An item-id list here holds one file-system item: the folder's native
// path. Lists come from CoTaskMemAlloc and are freed with CoTaskMemFree (or ILFree).
struct SHITEMID {
  USHORT cb;
  BYTE abID[1];
} __attribute__((packed));
struct ITEMIDLIST {
  SHITEMID mkid;
} __attribute__((packed));
using LPITEMIDLIST = ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);
struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
static_assert(sizeof(BROWSEINFOW) == 64);
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x1, BIF_DONTGOBELOWDOMAIN = 0x2, BIF_STATUSTEXT = 0x4,
                      BIF_EDITBOX = 0x10, BIF_VALIDATE = 0x20, BIF_NEWDIALOGSTYLE = 0x40,
                      BIF_USENEWUI = 0x50, BIF_NONEWFOLDERBUTTON = 0x200;
// Callback reasons.
inline constexpr UINT BFFM_INITIALIZED = 1, BFFM_SELCHANGED = 2, BFFM_VALIDATEFAILEDW = 4;
// Messages the callback sends to the browser.
inline constexpr UINT BFFM_ENABLEOK = 0x465, BFFM_SETSELECTIONW = 0x467,
                      BFFM_SETSTATUSTEXTW = 0x468, BFFM_SETOKTEXT = 0x469;
// Control ids of the browser: the title, the status text, the folder tree and the edit box.
inline constexpr int kBrowseTitleId = 0x3742, kBrowseStatusId = 0x3743, kBrowseTreeId = 0x3741,
                     kBrowseEditId = 0x3744;

// The chosen folder's list, or null when cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The file-system path of a list into `path` (MAX_PATH, 260 characters).
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// A list for a file-system path (native or with a drive letter); null when it is too long.
PIDLIST_ABSOLUTE ILCreateFromPathW(LPCWSTR path);
void ILFree(PIDLIST_ABSOLUTE list);
LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID memory);
