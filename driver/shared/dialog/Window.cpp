#include "driver/shared/dialog/Window.h"

#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/WindowBinding.h"

namespace Prn {

namespace {

constexpr char16_t kObjectProperty[] = u"Prn.WindowObject";

// The object being created, for the window's first message.
thread_local Window* t_creating = nullptr;

Window* ObjectOf(HWND window) {
  return static_cast<Window*>(GetPropW(window, kObjectProperty));
}

}  // namespace

Window::~Window() {
  if (window_ && IsWindow(window_)) {
    RemovePropW(window_, kObjectProperty);
    if (previous_)
      SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
  }
}

bool Window::HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) {
  return false;
}

bool Window::Register(ClassRecord* record) {
  if (record->atom)
    return true;
  HINSTANCE module = ResourceModule();
  WNDCLASSEXW cls = record->cls;
  cls.cbSize = sizeof(cls);
  if (record->base_class) {
    WNDCLASSEXW base{};
    base.cbSize = sizeof(base);
    if (!GetClassInfoExW(nullptr, record->base_class, &base) &&
        !GetClassInfoExW(module, record->base_class, &base))
      return false;
    record->base_procedure = base.lpfnWndProc;
    const LPCWSTR name = cls.lpszClassName;
    cls = base;
    cls.cbSize = sizeof(cls);
    cls.lpszClassName = name;
  } else if (!cls.hCursor) {
    cls.hCursor = LoadCursorW(record->system_cursor ? nullptr : module, record->cursor);
  }
  cls.lpfnWndProc = WindowProcedure;
  cls.style &= ~CS_GLOBALCLASS;
  cls.hInstance = module;
  record->atom = RegisterClassExW(&cls);
  if (!record->atom) {
    // Another object registered it first.
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(module, cls.lpszClassName, &existing))
      record->atom = 1;
  }
  return record->atom != 0;
}

HWND Window::Create(HWND parent,
                    const RECT* rect,
                    const char16_t* name,
                    DWORD style,
                    int id,
                    LPVOID param) {
  ClassRecord* record = GetClassRecord();
  if (!record || !Register(record))
    return nullptr;
  previous_ = record->base_procedure ? record->base_procedure : DefWindowProcW;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, cx = CW_USEDEFAULT, cy = CW_USEDEFAULT;
  if (rect) {
    x = rect->left;
    y = rect->top;
    cx = rect->right - rect->left;
    cy = rect->bottom - rect->top;
  }
  Window* outer = t_creating;
  t_creating = this;
  HWND window =
      CreateWindowExW(0, record->cls.lpszClassName, name, style, x, y, cx, cy, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ResourceModule(), param);
  t_creating = outer;
  return window;
}

bool Window::AttachToWindow(HWND window) {
  if (window_ || !IsWindow(window))
    return false;
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  if (!previous)
    return false;
  window_ = window;
  previous_ = previous;
  SetPropW(window, kObjectProperty, this);
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProcedure));
  return true;
}

LRESULT Window::CallPrevious(UINT message, WPARAM wparam, LPARAM lparam) {
  return CallWindowProcW(previous_ ? previous_ : DefWindowProcW, window_, message, wparam, lparam);
}

LRESULT Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* self = ObjectOf(window);
  if (!self && t_creating) {
    // The first message of a created window binds it to its object.
    self = t_creating;
    t_creating = nullptr;
    self->window_ = window;
    SetPropW(window, kObjectProperty, self);
  }
  if (!self)
    return DefWindowProcW(window, message, wparam, lparam);
  ++self->depth_;
  LRESULT result = 0;
  bool handled = false;
  if (message != WM_NCDESTROY)
    handled = self->HandleMessage(window, message, wparam, lparam, &result);
  if (!handled && message != WM_NCDESTROY) {
    LRESULT reflected = 0;
    if (ReflectMessage(window, message, wparam, lparam, &reflected)) {
      handled = true;
      result = reflected;
    }
  }
  if (!handled)
    result = CallWindowProcW(self->previous_ ? self->previous_ : DefWindowProcW, window, message,
                             wparam, lparam);
  if (message == WM_NCDESTROY) {
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == WindowProcedure &&
        self->previous_ && self->previous_ != DefWindowProcW)
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->previous_));
    RemovePropW(window, kObjectProperty);
    self->gone_ = true;
  }
  if (--self->depth_ == 0 && self->gone_) {
    self->gone_ = false;
    HWND old = self->window_;
    self->window_ = nullptr;
    self->OnWindowGone(old);
  }
  return result;
}

}  // namespace Prn
