// Window objects: custom and subclassed controls whose window procedure calls a virtual message
// handler of the object. The object is found through a window property of the window.
#pragma once

#include "platform/user/User.h"

namespace Prn {

// A window class of the driver: a class of its own, or a superclass of an existing one.
struct ClassRecord {
  WNDCLASSEXW cls{};
  const char16_t* base_class = nullptr;  // the class to superclass, or null
  WNDPROC base_procedure = nullptr;      // looked up at registration
  LPCWSTR cursor = IDC_ARROW;
  bool system_cursor = true;
  ATOM atom = 0;
};

class Window {
 public:
  Window() = default;
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The class of created windows; objects that only subclass need none.
  virtual ClassRecord* GetClassRecord() { return nullptr; }
  // True when the message was handled, with its result in *result.
  virtual bool HandleMessage(HWND window,
                             UINT message,
                             WPARAM wparam,
                             LPARAM lparam,
                             LRESULT* result);
  // Called with the old handle once the window is gone.
  virtual void OnWindowGone(HWND) {}

  // Registers the class on first use and creates the window (no rectangle: default position
  // and size). Null when the class cannot be registered.
  HWND Create(HWND parent,
              const RECT* rect,
              const char16_t* name,
              DWORD style,
              int id,
              LPVOID param = nullptr);
  // Subclasses an existing window. False when this object has a window already or `window`
  // is not one.
  bool AttachToWindow(HWND window);

  HWND window() const { return window_; }

  // Passes a message on to the previous (or base class) procedure.
  LRESULT CallPrevious(UINT message, WPARAM wparam, LPARAM lparam);

  static LRESULT WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;

 private:
  bool Register(ClassRecord* record);
  int depth_ = 0;
  bool gone_ = false;
};

}  // namespace Prn
