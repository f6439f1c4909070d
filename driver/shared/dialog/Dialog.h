// The driver's dialog objects: every dialog and property-sheet page of the settings interface is
// an object whose dialog procedure hands each message to its virtual operations. The engine's
// own dialogs use the same dispatch.
#pragma once

#include "platform/user/CommCtrl.h"
#include "platform/user/User.h"

namespace Prn {

// A handler that sets this as its result says that there is no result to store.
inline constexpr LRESULT kNoResult = static_cast<LRESULT>(0xDEADBEEFu);

class Dialog {
 public:
  explicit Dialog(WORD template_id) : template_id_(template_id) {}
  virtual ~Dialog() = default;
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // The procedure to pass to the creating call.
  virtual DLGPROC GetDialogProc();
  virtual void OnInitDialog() {}
  // Runs after every handled message: applies pending changes to the controls.
  virtual void Update() {}
  // wParam whole: handlers switch on (notification code << 16) | control id.
  virtual LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled);
  virtual LRESULT OnNotify(int control_id, NMHDR* header, bool* handled);
  virtual LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled);

  // The message loop's entry: the result of the dialog procedure.
  INT_PTR Dispatch(UINT message, WPARAM wparam, LPARAM lparam);

  WORD template_id() const { return template_id_; }
  HWND window() const { return window_; }
  int nesting() const { return nesting_; }

  // The framework's dialog procedure: binds the object given as WM_INITDIALOG's lParam.
  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // For dialogs whose object is found inside the creation parameter (a property-sheet page):
  // WM_INITDIALOG's lParam is a PROPSHEETPAGEW whose lParam is the object.
  static INT_PTR PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  WORD template_id_;
  HWND window_ = nullptr;

 private:
  int nesting_ = 0;
};

// Binds a dialog class to the framework's procedure: adds no data, only the class's place in the
// tree (Derived's dialogs are made with Base's dispatch).
template <class Derived, class Base>
class DialogThunk : public Base {
 public:
  using Base::Base;
};

// Sends a notification or owner-draw message to the child control that caused it, as the
// message number plus 0x9C00. True when a target exists; *result is its answer, or kNoResult.
bool ReflectMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
inline constexpr UINT kReflectBase = 0x9C00;

}  // namespace Prn

namespace TSL {

inline constexpr UINT kLocalizeMessage = 0x0404;

// The driver's dialogs: Localize translates the texts for the template number; the private
// message 0x404 calls it.
class Dialog : public Prn::Dialog {
 public:
  using Prn::Dialog::Dialog;
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) override;
  virtual void Localize();
};

template <class Derived, class Base>
class DialogThunk : public Prn::DialogThunk<Derived, Base> {
 public:
  using Prn::DialogThunk<Derived, Base>::DialogThunk;
};

}  // namespace TSL
