/*
 * Fills the About page from the string table and the engine, and shows that same page alone inside
 * the About box. OnInitDialog acquires the engine connection, which the page keeps until its
 * destructor; the texts, the link and the opening of web pages all depend on it being bound. A
 * click on the link is turned into a WM_COMMAND, so it takes the same path through OnCommand as
 * the support button. AboutBox owns the page object and creates its window as a child of its own.
 */
#include "driver/ui/AboutPage.h"

#include <string>

#include "driver/EngineConnection.h"
#include "driver/shared/Localizer.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/Runtime.h"
#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/Helpers.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/Icons.h"
#include "platform/gdi/UserDraw.h"
#include "platform/shell/ShellExecute.h"
#include "platform/user/CommCtrl.h"

namespace ui {

namespace {

constexpr int kProductName = 1181, kVersion = 1184, kDescription = 1182, kSupport = 1155,
              kProductIcon = 1192, kFixedLine = 1183, kLink = 1156, kPagePlace = 1023;
// Page numbers as the engine takes them: kSitePage selects both the link's text and the page it
// opens.
constexpr uint16_t kSitePage = 1, kSupportPage = 2;
// Extended style bit that keeps a control's text out of translation.
constexpr LONG_PTR kNoTranslation = 0x100000;
constexpr char16_t kFixedText[] = u"Print to image and PDF files";

}  // namespace

// Sends the parent what a clicked button would send, with the link's own id and window.
bool CommandLink::Open() {
  SendMessageW(GetParent(window_), WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(window_)), BN_CLICKED),
               reinterpret_cast<LPARAM>(window_));
  return true;
}

AboutPage::AboutPage(SettingsDialog* owner) : SettingsPage(kAboutPageTemplate, owner) {}

AboutPage::~AboutPage() {
  // Gives back what OnInitDialog acquired; null when the page was never initialised.
  if (engine_)
    engine_->Release();
}

void AboutPage::OnInitDialog() {
  // Taken when the page is first shown: binding may start the engine and wait for it, which
  // the sheet's other pages need not wait for.
  if (!engine_)
    engine_ = EngineConnection::Acquire();
  // Without a bound engine the texts below are skipped, but the base class still does its part of
  // the initialising.
  if (!engine_ || !engine_->bound()) {
    MessageBoxW(window_, u"Could not start the engine!", u"Tessaline", MB_ICONERROR);
    SettingsPage::OnInitDialog();
    return;
  }
  const char16_t* product = GetString(124);
  SetDlgItemTextW(window_, kProductName, product ? product : u"");
  char16_t* version = nullptr;
  const win::FormatArg args[] = {win::FormatArg(u"5.4"), win::FormatArg(int32_t{1210}),
                                 win::FormatArg(int32_t{18180})};
  // Text 123 receives one string and two integers, so each of its translations has to fit these
  // three arguments in this order.
  FormatText(&version, 123, args, 3, ResolveText);
  if (version) {
    std::u16string line(version);
    SetDlgItemTextW(window_, kVersion, line.substr(0, 1023).c_str());
  }
  LocalText::Free(version);
  SetDlgItemTextW(window_, kFixedLine, kFixedText);

  if (HWND icon = GetDlgItem(window_, kProductIcon))
    icon_.Attach(icon, IconDescriptor(12, 32, 0));
  char16_t text[1024] = {};
  if (HWND link = GetDlgItem(window_, kLink)) {
    // A result of 0 or less discards whatever the call may have left in the buffer.
    if (engine_->GetAboutText(kSitePage, text, 1024) <= 0)
      text[0] = 0;
    // Cuts the address to 259 characters, although the buffer holds 1024.
    text[259] = 0;
    SetWindowTextW(link, text);
    link_.Init(link);
    link_.SetLabel(text);
    link_.SetAddress(text);
  }
  // The buffer still holds the link's address, which must not show up as the description.
  text[0] = 0;
  if (engine_->GetDescription(text, 1024) <= 0)
    text[0] = 0;
  text[1023] = 0;
  SetDlgItemTextW(window_, kDescription, text);
  // These texts are final once set. The bit is added to the styles already there; the support
  // button is left out and stays translatable.
  for (int id : {kProductName, kVersion, kDescription, kLink, kFixedLine}) {
    if (HWND control = GetDlgItem(window_, id))
      SetWindowLongPtrW(control, GWL_EXSTYLE,
                        GetWindowLongPtrW(control, GWL_EXSTYLE) | kNoTranslation);
  }
  // The window that holds the page sits centred across its own parent.
  if (HWND holder = GetParent(window_))
    Prn::CenterWindow(holder, nullptr, false);
  SettingsPage::OnInitDialog();
}

LRESULT AboutPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  if (id != kSupport && id != kLink)
    return 0;
  *handled = true;
  // Without a bound engine the click still counts as handled, but opens nothing.
  if (engine_ && engine_->bound())
    engine_->OpenWebPage(id == kSupport ? kSupportPage : kSitePage);
  return Prn::kNoResult;
}

AboutBox::AboutBox() : TSL::Dialog(kAboutBoxTemplate), page_(new AboutPage(nullptr)) {}

AboutBox::~AboutBox() {
  // The window goes before page_ frees the object its dialog procedure was given. IsWindow covers
  // the case that the box's window has already taken its child down with it.
  if (page_ && page_->window() && IsWindow(page_->window()))
    DestroyWindow(page_->window());
}

void AboutBox::OnInitDialog() {
  Prn::CenterWindow(window_, nullptr, true);
  // The page object travels as the creation parameter; whether a window came of it is read from
  // page_->window() below.
  CreateDialogParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(kAboutPageTemplate), window_,
                     Prn::Dialog::DialogProc, reinterpret_cast<LPARAM>(page_.get()));
  if (HWND page = page_->window()) {
    RECT place{};
    if (HWND marker = GetDlgItem(window_, kPagePlace)) {
      // The marker's rectangle is in screen coordinates, while a child is placed in its parent's
      // client coordinates. Without a marker the page stays where it was created.
      GetWindowRect(marker, &place);
      POINT corner{place.left, place.top};
      ScreenToClient(window_, &corner);
      SetWindowPos(page, nullptr, corner.x, corner.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(page, SW_SHOW);
  }
  Localize();
}

LRESULT AboutBox::OnNotify(int, NMHDR* header, bool* handled) {
  if (!header)
    return 0;
  if (header->code == PSN_HELP) {
    char16_t folder[260] = {};
    GetModuleDirectory(folder, 260);
    const std::u16string help = std::u16string(folder) + u"\\TSLHELP.html";
    ShellExecuteW(window_, u"open", help.c_str(), nullptr, nullptr, SW_SHOW);
    *handled = true;
    return 0;
  }
  if (header->code == PSN_APPLY) {
    SetFocus(GetParent(window_));
    *handled = true;
    return 0;
  }
  return 0;
}

// Tells the property sheet that this page has unsaved changes, which enables its Apply button.
void AboutBox::MarkModified() {
  SendMessageW(GetParent(window_), PSM_CHANGED, reinterpret_cast<WPARAM>(window_), 0);
}

}  // namespace ui
