// Property sheets (pages, the sheet with its tab control and buttons, PSN_*/PSM_*), the tab
// control, and the common property-sheet host of printer drivers.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "platform/user/CommCtrl.h"
#include "platform/user/ControlSupport.h"
#include "platform/user/DialogTemplate.h"
#include "platform/user/Internal.h"
#include "platform/user/ScriptedUser.h"
#include "platform/win/Format.h"
#include "platform/win/Status.h"

struct _PSP : win::KernelObject {
  win::ObjectType Type() const override { return win::ObjectType::kOther; }
  PROPSHEETPAGEW page{};
};

namespace user {
namespace {

constexpr int kTabId = 0x3020;

struct TabState : ControlState {
  std::vector<std::u16string> items;
  int cur = -1;
};

LRESULT TabProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto& s = State<TabState>(hwnd);
  switch (message) {
    case TCM_INSERTITEMW: {
      size_t at = std::min<size_t>(wparam, s.items.size());
      s.items.insert(s.items.begin() + static_cast<ptrdiff_t>(at),
                     ToU16(reinterpret_cast<LPCWSTR>(lparam)));
      if (s.cur < 0)
        s.cur = 0;
      return static_cast<LRESULT>(at);
    }
    case TCM_GETITEMCOUNT:
      return static_cast<LRESULT>(s.items.size());
    case TCM_GETCURSEL:
      return s.cur;
    case TCM_SETCURSEL: {
      int old = s.cur;
      if (static_cast<size_t>(wparam) >= s.items.size())
        return -1;
      // A user's click asks first (TCN_SELCHANGING), then tells (TCN_SELCHANGE).
      if (NotifyParent(hwnd, TCN_SELCHANGING, nullptr))
        return old;
      s.cur = static_cast<int>(wparam);
      NotifyParent(hwnd, TCN_SELCHANGE, nullptr);
      return old;
    }
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        RECT body{0, 20, rc.right, rc.bottom};
        DrawEdgeRaised(dc, body, false);
        int x = 2;
        for (size_t i = 0; i < s.items.size(); ++i) {
          SIZE size = TextSize(dc, s.items[i]);
          RECT tab{x, static_cast<int>(i) == s.cur ? 0 : 2, x + size.cx + 12, 21};
          FillSolid(dc, tab, GetSysColor(COLOR_BTNFACE));
          DrawEdgeRaised(dc, tab, false);
          DrawText3d(dc, tab, s.items[i], 1, false);
          x = tab.right;
        }
      });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

struct Sheet {
  HWND hwnd = nullptr;
  HWND tab = nullptr;
  std::vector<HPROPSHEETPAGE> pages;
  std::vector<HWND> page_windows;
  std::vector<bool> changed;
  int current = -1;
  bool done = false;
  INT_PTR result = 0;
  int restart = 0;
  bool applied = false;
};

std::map<HWND, Sheet*>& Sheets() {
  static auto* sheets = new std::map<HWND, Sheet*>;
  return *sheets;
}

Sheet* SheetOf(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  auto it = Sheets().find(hwnd);
  return it == Sheets().end() ? nullptr : it->second;
}

std::shared_ptr<_PSP> PageRecord(HPROPSHEETPAGE page) {
  return std::dynamic_pointer_cast<_PSP>(win::LookupHandle(page));
}

LRESULT NotifyPage(Sheet& sheet, int index, UINT code, LPARAM lparam) {
  if (index < 0 || static_cast<size_t>(index) >= sheet.page_windows.size())
    return 0;
  HWND page = sheet.page_windows[static_cast<size_t>(index)];
  if (!page)
    return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = sheet.hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lparam;
  SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
  return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// The dialog template of a page: given in memory, or found among its module's resources.
bool PageTemplate(const PROPSHEETPAGEW& psp, const BYTE** data, size_t* size) {
  if (psp.dwFlags & PSP_DLGINDIRECT) {
    *data = reinterpret_cast<const BYTE*>(psp.pResource);
    *size = kInMemoryTemplateLimit;
    return true;
  }
  return FindDialogTemplate(psp.hInstance, psp.pszTemplate, data, size);
}

bool CreatePage(Sheet& sheet, int index) {
  if (sheet.page_windows[static_cast<size_t>(index)])
    return true;
  auto record = PageRecord(sheet.pages[static_cast<size_t>(index)]);
  if (!record)
    return false;
  PROPSHEETPAGEW& psp = record->page;
  if ((psp.dwFlags & PSP_USECALLBACK) && psp.pfnCallback &&
      !psp.pfnCallback(nullptr, PSPCB_CREATE, &psp))
    return false;
  const BYTE* data = nullptr;
  size_t size = 0;
  if (!PageTemplate(psp, &data, &size))
    return false;
  RECT tab;
  GetClientRect(sheet.tab, &tab);
  HWND page = CreateDialogFromBytes(psp.hInstance, data, size, sheet.hwnd, psp.pfnDlgProc,
                                    reinterpret_cast<LPARAM>(&psp), true);
  if (!page)
    return false;
  RECT tr;
  GetWindowRect(sheet.tab, &tr);
  POINT p{tr.left + 4, tr.top + 24};
  ScreenToClient(sheet.hwnd, &p);
  SetWindowPos(page, HWND_TOP, p.x, p.y, 0, 0, SWP_NOSIZE);
  sheet.page_windows[static_cast<size_t>(index)] = page;
  return true;
}

// Grows the sheet so that its largest page fits inside the tab control (the page sits 4 pixels
// in and 24 down; the buttons take 50 pixels below).
void FitPages(HWND hwnd, const Sheet& sheet) {
  LONG units = GetDialogBaseUnits();
  int bx = LOWORD(static_cast<DWORD>(units)), by = HIWORD(static_cast<DWORD>(units));
  int need_w = 0, need_h = 0;
  for (HPROPSHEETPAGE handle : sheet.pages) {
    auto record = PageRecord(handle);
    if (!record)
      continue;
    const PROPSHEETPAGEW& psp = record->page;
    const BYTE* data = nullptr;
    size_t size = 0;
    if (!PageTemplate(psp, &data, &size))
      continue;
    DialogTemplateInfo info;
    std::string error;
    if (!data || !ParseDialogTemplate(data, size, &info, &error))
      continue;
    need_w = std::max(need_w, MulDiv(info.cx, bx, 4) + 8 + 14);
    need_h = std::max(need_h, MulDiv(info.cy, by, 8) + 28 + 7 + 50);
  }
  RECT window, client;
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  if (need_w <= client.right && need_h <= client.bottom)
    return;
  int width = (window.right - window.left) + std::max(0, need_w - client.right);
  int height = (window.bottom - window.top) + std::max(0, need_h - client.bottom);
  SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool SwitchTo(Sheet& sheet, int index) {
  if (index < 0 || static_cast<size_t>(index) >= sheet.pages.size())
    return false;
  if (index == sheet.current)
    return true;
  if (sheet.current >= 0 && NotifyPage(sheet, sheet.current, PSN_KILLACTIVE, 0))
    return false;  // the page keeps the focus: its data is not valid
  if (!CreatePage(sheet, index))
    return false;
  if (sheet.current >= 0)
    ShowWindow(sheet.page_windows[static_cast<size_t>(sheet.current)], SW_HIDE);
  sheet.current = index;
  HWND page = sheet.page_windows[static_cast<size_t>(index)];
  ShowWindow(page, SW_SHOW);
  NotifyPage(sheet, index, PSN_SETACTIVE, 0);
  return true;
}

void UpdateApply(Sheet& sheet) {
  bool any = std::find(sheet.changed.begin(), sheet.changed.end(), true) != sheet.changed.end();
  if (HWND apply = GetDlgItem(sheet.hwnd, IDC_APPLY_NOW))
    EnableWindow(apply, any);
}

int PageIndex(Sheet& sheet, HWND page) {
  for (size_t i = 0; i < sheet.page_windows.size(); ++i)
    if (sheet.page_windows[i] == page)
      return static_cast<int>(i);
  return -1;
}

// Apply: the current page validates (PSN_KILLACTIVE), then every created page applies.
bool Apply(Sheet& sheet, bool closing) {
  if (sheet.current >= 0 && NotifyPage(sheet, sheet.current, PSN_KILLACTIVE, 0))
    return false;
  for (size_t i = 0; i < sheet.page_windows.size(); ++i) {
    if (!sheet.page_windows[i])
      continue;
    LRESULT r = NotifyPage(sheet, static_cast<int>(i), PSN_APPLY, closing);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID)
        SwitchTo(sheet, static_cast<int>(i));
      return false;
    }
  }
  std::fill(sheet.changed.begin(), sheet.changed.end(), false);
  sheet.applied = true;
  UpdateApply(sheet);
  return true;
}

INT_PTR SheetProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Sheet* sheet = SheetOf(hwnd);
  if (!sheet)
    return FALSE;
  auto reply = [&](LRESULT value) {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, value);
    return TRUE;
  };
  switch (message) {
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
      int i = PageIndex(*sheet, reinterpret_cast<HWND>(wparam));
      if (i >= 0)
        sheet->changed[static_cast<size_t>(i)] = message == PSM_CHANGED;
      UpdateApply(*sheet);
      return reply(0);
    }
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wparam);
      if (lparam) {
        auto it = std::find(sheet->pages.begin(), sheet->pages.end(),
                            reinterpret_cast<HPROPSHEETPAGE>(lparam));
        index = it == sheet->pages.end() ? -1 : static_cast<int>(it - sheet->pages.begin());
      }
      bool ok = SwitchTo(*sheet, index);
      if (ok)
        SendMessageW(sheet->tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
      return reply(ok);
    }
    case PSM_GETCURRENTPAGEHWND:
      return reply(reinterpret_cast<LRESULT>(
          sheet->current >= 0 ? sheet->page_windows[static_cast<size_t>(sheet->current)]
                              : nullptr));
    case PSM_GETTABCONTROL:
      return reply(reinterpret_cast<LRESULT>(sheet->tab));
    case PSM_RESTARTWINDOWS:
      sheet->restart = std::max(sheet->restart, ID_PSRESTARTWINDOWS);
      return reply(0);
    case PSM_REBOOTSYSTEM:
      sheet->restart = ID_PSREBOOTSYSTEM;
      return reply(0);
    case PSM_APPLY:
      return reply(Apply(*sheet, false));
    case PSM_PRESSBUTTON: {
      static const int kIds[] = {0, IDOK, 0, 0, IDC_APPLY_NOW, IDCANCEL, IDHELP};
      if (wparam < std::size(kIds) && kIds[wparam])
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(kIds[wparam]), BN_CLICKED), 0);
      return reply(0);
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lparam);
      if (hdr && hdr->hwndFrom == sheet->tab && hdr->code == TCN_SELCHANGING) {
        // Refused when the current page does not validate.
        bool leave = sheet->current < 0 || !NotifyPage(*sheet, sheet->current, PSN_KILLACTIVE, 0);
        return reply(!leave);
      }
      if (hdr && hdr->hwndFrom == sheet->tab && hdr->code == TCN_SELCHANGE) {
        int index = static_cast<int>(SendMessageW(sheet->tab, TCM_GETCURSEL, 0, 0));
        if (index != sheet->current && CreatePage(*sheet, index)) {
          if (sheet->current >= 0)
            ShowWindow(sheet->page_windows[static_cast<size_t>(sheet->current)], SW_HIDE);
          sheet->current = index;
          ShowWindow(sheet->page_windows[static_cast<size_t>(index)], SW_SHOW);
          NotifyPage(*sheet, index, PSN_SETACTIVE, 0);
        }
        return reply(0);
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
          if (Apply(*sheet, true)) {
            sheet->result = sheet->restart ? sheet->restart : 1;
            sheet->done = true;
          }
          return TRUE;
        case IDCANCEL:
          if (sheet->current >= 0 && NotifyPage(*sheet, sheet->current, PSN_QUERYCANCEL, 0))
            return TRUE;
          for (size_t i = 0; i < sheet->page_windows.size(); ++i)
            NotifyPage(*sheet, static_cast<int>(i), PSN_RESET, 0);
          sheet->result = sheet->applied ? 1 : 0;
          sheet->done = true;
          return TRUE;
        case IDC_APPLY_NOW:
          Apply(*sheet, false);
          return TRUE;
        case IDHELP:
          NotifyPage(*sheet, sheet->current, PSN_HELP, 0);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

HWND AddButton(HWND parent, const char16_t* text, int id, int x, int y, DWORD style) {
  HWND b = CreateWindowExW(0, u"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, 75,
                           23, parent, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr,
                           nullptr);
  SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFont()), 0);
  return b;
}

}  // namespace

void RegisterCommonControlClasses() {
  RegisterSystemClass(WC_TABCONTROLW, TabProc, 0, 0);
  RegisterTreeViewClass();
}

}  // namespace user

using namespace user;

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page) {
  EnsureSystemClasses();
  if (!page || page->dwSize < PROPSHEETPAGEW_V1_SIZE || page->dwSize > sizeof(PROPSHEETPAGEW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto record = std::make_shared<_PSP>();
  std::memcpy(&record->page, page, page->dwSize);
  if (page->dwFlags & PSP_DLGINDIRECT) {
    // An in-memory template is the caller's own data; it is read when the page is created.
    if (!page->pResource) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback)
    page->pfnCallback(nullptr, PSPCB_ADDREF, &record->page);
  return static_cast<HPROPSHEETPAGE>(win::InsertHandle(record));
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  auto record = PageRecord(page);
  if (!record) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((record->page.dwFlags & PSP_USECALLBACK) && record->page.pfnCallback)
    record->page.pfnCallback(nullptr, PSPCB_RELEASE, &record->page);
  return win::RemoveHandle(page);
}

INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
  EnsureSystemClasses();
  if (!header || header->dwSize < sizeof(PROPSHEETHEADERW) || !header->nPages ||
      header->nPages > 100 || !header->phpage) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Sheet sheet;
  std::vector<HPROPSHEETPAGE> created;
  for (UINT i = 0; i < header->nPages; ++i) {
    if (header->dwFlags & PSH_PROPSHEETPAGE) {
      HPROPSHEETPAGE p = CreatePropertySheetPageW(&header->ppsp[i]);
      if (!p)
        return -1;
      created.push_back(p);
      sheet.pages.push_back(p);
    } else {
      sheet.pages.push_back(header->phpage[i]);
    }
  }
  sheet.page_windows.assign(sheet.pages.size(), nullptr);
  sheet.changed.assign(sheet.pages.size(), false);
  std::u16string caption = ToU16(IS_INTRESOURCE(header->pszCaption) ? nullptr : header->pszCaption);
  if (header->dwFlags & PSH_PROPTITLE)
    caption = u"Properties for " + caption;
  HWND hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, u"#32770", caption.c_str(),
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 420, 460,
                              header->hwndParent, nullptr, header->hInstance, nullptr);
  if (!hwnd)
    return -1;
  FitPages(hwnd, sheet);
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    Sheets()[hwnd] = &sheet;
  }
  sheet.hwnd = hwnd;
  SetWindowLongPtrW(hwnd, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(SheetProc));
  GetWindowRecord(hwnd)->font = DialogFont();
  RECT client;
  GetClientRect(hwnd, &client);
  sheet.tab =
      CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 7, 7,
                      client.right - 14, client.bottom - 50, hwnd,
                      reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(kTabId)), nullptr, nullptr);
  SendMessageW(sheet.tab, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFont()), 0);
  for (size_t i = 0; i < sheet.pages.size(); ++i) {
    auto record = PageRecord(sheet.pages[i]);
    std::u16string title =
        record && (record->page.dwFlags & PSP_USETITLE) && !IS_INTRESOURCE(record->page.pszTitle)
            ? ToU16(record->page.pszTitle)
            : u"Page";
    SendMessageW(sheet.tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(title.c_str()));
  }
  int y = client.bottom - 32;
  int x = client.right - 7 - 75;
  bool help = (header->dwFlags & PSH_HASHELP) != 0;
  if (help) {
    AddButton(hwnd, u"Help", IDHELP, x, y, BS_PUSHBUTTON);
    x -= 81;
  }
  if (!(header->dwFlags & PSH_NOAPPLYNOW)) {
    HWND apply = AddButton(hwnd, u"&Apply", IDC_APPLY_NOW, x, y, BS_PUSHBUTTON);
    EnableWindow(apply, FALSE);
    x -= 81;
  }
  AddButton(hwnd, u"Cancel", IDCANCEL, x, y, BS_PUSHBUTTON);
  x -= 81;
  AddButton(hwnd, u"OK", IDOK, x, y, BS_DEFPUSHBUTTON);
  UINT start = (header->dwFlags & PSH_USEPSTARTPAGE) ? 0 : header->nStartPage;
  if (start >= sheet.pages.size())
    start = 0;
  INT_PTR result = -1;
  if (SwitchTo(sheet, static_cast<int>(start))) {
    SendMessageW(sheet.tab, TCM_SETCURSEL, start, 0);
    SuppressShownScript(true);
    ShowWindow(hwnd, SW_SHOW);
    SuppressShownScript(false);
    RunModalLoop(
        hwnd, [&sheet] { return sheet.done; }, "propertysheet");
    result = sheet.done ? sheet.result : 0;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    Sheets().erase(hwnd);
  }
  DestroyWindow(hwnd);
  for (HPROPSHEETPAGE p : created)
    DestroyPropertySheetPage(p);
  return result;
}

// The printer-driver host.

namespace user {
namespace {

struct Host {
  PFNPROPSHEETUI function = nullptr;
  PROPSHEETUI_INFO info{};
  std::vector<HPROPSHEETPAGE> pages;
  LONG result = CPSUI_CANCEL;
};

std::map<HANDLE, Host*>& Hosts() {
  static auto* hosts = new std::map<HANDLE, Host*>;
  return *hosts;
}

LONG_PTR ComPropSheet(HANDLE handle, UINT function, LPARAM lparam1, LPARAM lparam2) {
  Host* host = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    auto it = Hosts().find(handle);
    if (it != Hosts().end())
      host = it->second;
  }
  if (!host) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERR_CPSUI_GETLASTERROR;
  }
  switch (function) {
    case CPSFUNC_ADD_HPROPSHEETPAGE: {
      auto page = reinterpret_cast<HPROPSHEETPAGE>(lparam1);
      if (!PageRecord(page))
        return 0;
      host->pages.push_back(page);
      return reinterpret_cast<LONG_PTR>(page);
    }
    case CPSFUNC_ADD_PROPSHEETPAGEW: {
      HPROPSHEETPAGE page =
          CreatePropertySheetPageW(reinterpret_cast<const PROPSHEETPAGEW*>(lparam1));
      if (!page)
        return 0;
      host->pages.push_back(page);
      return reinterpret_cast<LONG_PTR>(page);
    }
    case CPSFUNC_GET_PAGECOUNT:
      return static_cast<LONG_PTR>(host->pages.size());
    case CPSFUNC_SET_RESULT: {
      host->result = static_cast<LONG>(lparam2);
      SETRESULT_INFO info{sizeof(SETRESULT_INFO), 0, reinterpret_cast<HANDLE>(lparam1),
                          static_cast<LRESULT>(lparam2)};
      host->info.Reason = PROPSHEETUI_REASON_SET_RESULT;
      host->function(&host->info, reinterpret_cast<LPARAM>(&info));
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace
}  // namespace user

LONG CommonPropertySheetUIW(HWND owner, PFNPROPSHEETUI function, LPARAM lparam, DWORD* result) {
  if (!function) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  static std::atomic<ULONG_PTR> next{1};
  HANDLE handle = reinterpret_cast<HANDLE>(0x7C000000 + next++);
  Host host;
  host.function = function;
  host.info.cbSize = sizeof(PROPSHEETUI_INFO);
  host.info.Version = 0x0100;
  host.info.hComPropSheet = handle;
  host.info.pfnComPropSheet = ComPropSheet;
  host.info.lParamInit = lparam;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    Hosts()[handle] = &host;
  }
  LONG status = 1;
  host.info.Reason = PROPSHEETUI_REASON_INIT;
  if (function(&host.info, lparam) <= 0) {
    status = ERR_CPSUI_GETLASTERROR;
  } else {
    WCHAR title[256] = u"";
    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    header.pTitle = title;
    header.hWndParent = owner;
    host.info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
    function(&host.info, reinterpret_cast<LPARAM>(&header));
    if (!host.pages.empty()) {
      PROPSHEETHEADERW psh{};
      psh.dwSize = sizeof psh;
      psh.dwFlags = ((header.Flags & PSUIHDRF_NOAPPLYNOW) ? PSH_NOAPPLYNOW : 0) |
                    ((header.Flags & PSUIHDRF_PROPTITLE) ? PSH_PROPTITLE : 0);
      psh.hwndParent = owner;
      psh.hInstance = header.hInst;
      psh.pszCaption = header.pTitle;
      psh.nPages = static_cast<UINT>(host.pages.size());
      psh.phpage = host.pages.data();
      INT_PTR r = PropertySheetW(&psh);
      if (r < 0)
        status = ERR_CPSUI_GENERIC;
      else if (r == 0)
        host.result = CPSUI_CANCEL;
    }
  }
  host.info.Reason = PROPSHEETUI_REASON_DESTROY;
  function(&host.info, host.result == CPSUI_OK);
  for (HPROPSHEETPAGE page : host.pages)
    if (PageRecord(page))
      DestroyPropertySheetPage(page);
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    Hosts().erase(handle);
  }
  if (result)
    *result = static_cast<DWORD>(host.result);
  return status;
}
