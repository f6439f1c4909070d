// Forms, the application object and the screen's cursor. A form is a top-level USER window of
// its own class (the form's class name, so that the scripted user can expect it by class);
// ShowModal runs the scripted user's modal loop until ModalResult is set.
#pragma once

#include <functional>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

using TModalResult = int;
inline constexpr TModalResult mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL, mrAbort = IDABORT,
                              mrRetry = IDRETRY, mrIgnore = IDIGNORE, mrYes = IDYES, mrNo = IDNO,
                              mrClose = IDCLOSE;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };
enum class TPosition { poDesigned, poScreenCenter };

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& can_close)>;

class TForm : public TWinControl {
 public:
  // `class_name` names the window class (the form's class, "TSG_ProcMainForm").
  TForm(TComponent* owner, const char16_t* class_name, TFormBorderStyle border);
  ~TForm() override;

  // Client size; the window grows by its frame.
  void SetClientSize(int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;
  TPosition Position = TPosition::poDesigned;
  // The smallest window size a move or resize may give (0: no limit).
  struct TSizeConstraints {
    int MinWidth = 0;
    int MinHeight = 0;
  } Constraints;

  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult result);
  // Shows the form and returns once ModalResult is set or the form closes (mrCancel when it
  // closed without one). The scripted user answers the form as it answers dialogs.
  TModalResult ShowModal();
  // Shows the form modelessly (the scripted user runs the form's expected steps).
  void ShowForm();
  // Asks OnCloseQuery, then OnClose; hides the form (or ends its modal loop).
  void Close();
  bool Closed() const { return closed_; }

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnDestroy;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  void Center();
  TModalResult modal_result_ = mrNone;
  bool in_modal_ = false;
  bool closed_ = false;
  DWORD frame_style_;
};

class TApplicationEvents;

class TApplication {
 public:
  // The application window: top level, titled, found by other processes through its title.
  void Initialize(const String& title);
  const String& Title() const { return title_; }
  HWND Handle() const { return handle_; }
  // Pumps the messages waiting now.
  void ProcessMessages();
  // Runs the message loop until the main form closes or Terminate is called.
  void Run(TForm* main_form);
  void Terminate();
  bool Terminated() const { return terminated_; }
  // The exception handler OnException receives what an event handler threw.
  std::function<void(TObject* sender, const Exception& error)> OnException;
  void HandleException(TObject* sender, const Exception& error);
  String HelpFile;
  // Opens the contents of HelpFile through OnHelp (F1 on any control); false when there is no
  // help file or no handler.
  bool HelpContents();
  std::function<void(const String& help_file)> OnHelp;
  void Destroy();
  // Idle processing: the idle handlers, then every action list's updates.
  void DoIdle();
  // The handlers of the TApplicationEvents components that exist.
  void AddEvents(TApplicationEvents* events);
  void RemoveEvents(TApplicationEvents* events);
  // Whether an OnMessage handler took the message.
  bool FilterMessage(const MSG& msg);
  // Called from DoIdle (the action lists of the forms).
  std::function<void()> OnIdleUpdate;

 private:
  std::vector<TApplicationEvents*> events_;
  String title_;
  HWND handle_ = nullptr;
  bool terminated_ = false;
};

enum TCursor : int { crDefault = 0, crArrow = -2, crHourGlass = -11 };

class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

TApplication& Application();
TScreen& Screen();

}  // namespace vcl
