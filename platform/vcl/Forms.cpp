/*
 * Implements form closing and modal display, the application's message loop, and the screen
 * cursor. Closing requests from the window, a modal result or code meet in Close, which lets the
 * handlers refuse and then sets closed_; both the modal loop and Run watch that flag to know when
 * to stop. Messages pass through the registered event components before they are dispatched, and
 * those components add and remove themselves through the single application object.
 */
#include "platform/vcl/Forms.h"

#include <algorithm>

#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/user/Internal.h"
#include "platform/vcl/AppEvnts.h"

namespace vcl {

namespace {

DWORD FrameStyle(TFormBorderStyle border) {
  switch (border) {
    case TFormBorderStyle::bsNone:
      return WS_POPUP;
    case TFormBorderStyle::bsSingle:
      return WS_CAPTION | WS_SYSMENU;
    case TFormBorderStyle::bsDialog:
      return WS_CAPTION | WS_SYSMENU | WS_DLGFRAME;
    case TFormBorderStyle::bsSizeable:
      return WS_OVERLAPPEDWINDOW;
  }
  return WS_POPUP;
}

}  // namespace

// TForm.

TForm::TForm(TComponent* owner, const char16_t* class_name, TFormBorderStyle border)
    : TWinControl(owner, nullptr), frame_style_(FrameStyle(border)) {
  CreateHandle(VclWindowClass(class_name), frame_style_ | WS_CLIPCHILDREN, 0);
}

TForm::~TForm() {
  if (OnDestroy)
    OnDestroy(this);
}

// Sizes the window twice: once to measure the frame, then to the final size. For a width of 300
// the window is first 400 wide; if its client area is then 384, the frame takes 16 and the final
// width is 316.
void TForm::SetClientSize(int width, int height) {
  // The frame's size is measured on a window large enough to have a client area.
  SetBounds(Left(), Top(), width + 100, height + 100);
  RECT window{}, client{};
  GetWindowRect(Handle(), &window);
  GetClientRect(Handle(), &client);
  const int extra_w = (window.right - window.left) - client.right;
  const int extra_h = (window.bottom - window.top) - client.bottom;
  SetBounds(Left(), Top(), width + extra_w, height + extra_h);
  if (Position == TPosition::poScreenCenter)
    Center();
}

int TForm::ClientWidth() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  return client.right;
}

int TForm::ClientHeight() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  return client.bottom;
}

void TForm::Center() {
  // A form larger than the screen is placed at 0, so its top-left corner stays visible.
  const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - Width()) / 2);
  const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - Height()) / 2);
  SetBounds(x, y, Width(), Height());
}

// Outside a modal loop a result closes the form at once. Inside one it is only stored, and the
// loop's condition in ShowModal acts on it.
void TForm::SetModalResult(TModalResult result) {
  modal_result_ = result;
  if (result != mrNone && !in_modal_)
    Close();
}

TModalResult TForm::ShowModal() {
  modal_result_ = mrNone;
  closed_ = false;
  // Set before OnShow runs, so a result chosen in that handler is kept for the loop instead of
  // closing the form directly.
  in_modal_ = true;
  if (Position == TPosition::poScreenCenter)
    Center();
  // The modal loop runs the scripted user's steps, not the show itself.
  user::SuppressShownScript(true);
  ShowWindow(Handle(), SW_SHOW);
  user::SuppressShownScript(false);
  if (OnShow)
    OnShow(this);
  user::RunModalLoop(
      Handle(),
      [this] {
        if (modal_result_ != mrNone && !closed_) {
          // A result ends the loop only when the form agrees to close.
          Close();
          // A refused close clears the result; otherwise the condition would ask the close
          // handlers again each time it is evaluated.
          if (!closed_)
            modal_result_ = mrNone;
        }
        return closed_ || !Handle();
      },
      "form");
  in_modal_ = false;
  if (Handle())
    ShowWindow(Handle(), SW_HIDE);
  // Closing without a result, as a direct call to Close does, counts as Cancel.
  if (modal_result_ == mrNone)
    modal_result_ = mrCancel;
  return modal_result_;
}

void TForm::ShowForm() {
  closed_ = false;
  if (Position == TPosition::poScreenCenter)
    Center();
  if (OnShow)
    OnShow(this);
  ShowWindow(Handle(), SW_SHOW);
}

// Either handler can stop the close: OnCloseQuery by clearing can_close, OnClose by choosing
// caNone. In both cases closed_ stays false and the form remains open.
void TForm::Close() {
  bool can_close = true;
  if (OnCloseQuery)
    OnCloseQuery(this, can_close);
  if (!can_close)
    return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose)
    OnClose(this, action);
  if (action == TCloseAction::caNone)
    return;
  closed_ = true;
  // A modal form is not hidden here; ShowModal hides it after its loop has ended.
  if (!in_modal_ && Handle())
    ShowWindow(Handle(), SW_HIDE);
}

LRESULT TForm::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (in_modal_)
        SetModalResult(mrCancel);
      else
        Close();
      // Returning without the default handling matters: DefWindowProc would destroy the window on
      // WM_CLOSE, while forms are only hidden and can be shown again.
      return 0;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
      // With SWP_NOSIZE the size fields carry no request, so only real size changes are raised to
      // the minimum.
      if (!(pos->flags & SWP_NOSIZE)) {
        pos->cx = std::max(pos->cx, Constraints.MinWidth);
        pos->cy = std::max(pos->cy, Constraints.MinHeight);
      }
      break;
    }
    // A zero lparam means that no control sent the command; a real Cancel button passes its window
    // handle and goes on to the inherited handling.
    case WM_COMMAND:
      // The scripted user's Cancel when the form has no such button; Escape on a dialog.
      if (lparam == 0 && LOWORD(wparam) == IDCANCEL) {
        if (in_modal_)
          SetModalResult(mrCancel);
        else
          Close();
        return 0;
      }
      break;
    default:
      break;
  }
  return TWinControl::WndProc(message, wparam, lparam);
}

// TApplication.

void TApplication::Initialize(const String& title) {
  title_ = title;
  // A repeated call replaces the stored title but creates no second window.
  if (handle_)
    return;
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = DefWindowProcW;
  cls.lpszClassName = u"TApplication";
  RegisterClassExW(&cls);
  handle_ = CreateWindowExW(WS_EX_APPWINDOW, u"TApplication", title_.c_str(), WS_POPUP, 0, 0, 0, 0,
                            nullptr, nullptr, nullptr, nullptr);
}

void TApplication::Destroy() {
  if (handle_)
    DestroyWindow(handle_);
  handle_ = nullptr;
}

bool TApplication::HelpContents() {
  if (HelpFile.empty() || !OnHelp)
    return false;
  OnHelp(HelpFile);
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // PeekMessageW has removed the quit message from the queue, so terminated_ must record it for
    // Run to stop as well.
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      return;
    }
    if (FilterMessage(msg))
      continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TApplication::AddEvents(TApplicationEvents* events) {
  events_.push_back(events);
}

void TApplication::RemoveEvents(TApplicationEvents* events) {
  events_.erase(std::remove(events_.begin(), events_.end(), events), events_.end());
}

bool TApplication::FilterMessage(const MSG& msg) {
  bool handled = false;
  // Walks a copy, because a handler that creates a TApplicationEvents component adds to events_
  // during the loop. Once one handler sets handled, the remaining ones are skipped.
  for (TApplicationEvents* events : std::vector<TApplicationEvents*>(events_)) {
    if (events->OnMessage && !handled)
      events->OnMessage(msg, handled);
  }
  return handled;
}

void TApplication::DoIdle() {
  for (TApplicationEvents* events : std::vector<TApplicationEvents*>(events_)) {
    bool done = true;
    if (events->OnIdle)
      events->OnIdle(events, done);
  }
  if (OnIdleUpdate)
    OnIdleUpdate();
}

void TApplication::Run(TForm* main_form) {
  terminated_ = false;
  if (main_form && !main_form->Closed())
    main_form->ShowForm();
  while (!terminated_ && main_form && !main_form->Closed()) {
    MSG msg;
    // Idle work runs once whenever the queue is found empty; GetMessageW then blocks until
    // something arrives.
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE))
      DoIdle();
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      terminated_ = true;
      break;
    }
    if (FilterMessage(msg))
      continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void TApplication::Terminate() {
  terminated_ = true;
  // The flag alone would not wake a loop blocked in GetMessageW; the quit message makes that call
  // return 0.
  PostQuitMessage(0);
}

void TApplication::HandleException(TObject* sender, const Exception& error) {
  // The first component with a handler takes the exception alone; the application's own handler,
  // and after it the message box, are fallbacks.
  for (TApplicationEvents* events : events_) {
    if (events->OnException) {
      events->OnException(sender, error);
      return;
    }
  }
  if (OnException)
    OnException(sender, error);
  else
    MessageBoxW(handle_, error.Message().c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) {
  Application().AddEvents(this);
}

TApplicationEvents::~TApplicationEvents() {
  Application().RemoveEvents(this);
}

TApplication& Application() {
  // Never deleted, so event components destroyed late in the program's exit can still unregister.
  static auto* application = new TApplication;
  return *application;
}

// TScreen.

void TScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  // Only crHourGlass has a shape of its own here; other values show the arrow.
  LPCWSTR shape = cursor == crHourGlass ? IDC_WAIT : IDC_ARROW;
  ::SetCursor(LoadCursorW(nullptr, shape));
}

TScreen& Screen() {
  static auto* screen = new TScreen;
  return *screen;
}

}  // namespace vcl
