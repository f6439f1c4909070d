// The progress window of a local job: page number, status text, a bar with its percentage and
// a Cancel button. A modeless dialog from the in-code template 500 on the dialog framework, its
// texts from the language file; it belongs to the thread that creates it (the engine's main
// thread), and its users call it there.
#pragma once

#include <vector>

#include "platform/win/Types.h"

namespace engine {

class IProgress {
 public:
  // Creates the hidden window; `position` stacks windows of concurrent jobs upwards from the
  // bottom right corner of the work area.
  virtual bool Create(int position) = 0;
  virtual void Destroy() = 0;
  virtual void SetRange(int total) = 0;
  // Page 0 keeps the page line; a null text keeps the status line.
  virtual void SetText(DWORD page, const char16_t* text) = 0;
  virtual void SetPosition(int position) = 0;
  // May be asked from any thread.
  virtual bool IsCancelled() = 0;
  virtual void Show(bool show) = 0;
  virtual ~IProgress() = default;
  virtual HWND GetWindow() = 0;
};

// A window whose texts follow the language file. Each registers in a process-wide table of 256
// slots when made and leaves it when destroyed; a window made when the table is full gets the
// index kLocalizeeSlots and is not in it.
class Localizee {
 public:
  static constexpr int kLocalizeeSlots = 256;
  Localizee();
  virtual ~Localizee();
  Localizee(const Localizee&) = delete;
  Localizee& operator=(const Localizee&) = delete;

  // Makes the window re-apply its texts from the current language (posted, so any thread may
  // ask).
  void Relocalize();
  // The window that Relocalize addresses.
  virtual HWND LocalizedWindow() = 0;
  int slot() const { return slot_; }

  // The registered windows, in slot order.
  static std::vector<Localizee*> Registered();

 private:
  void Register();
  void Unregister();
  int slot_ = kLocalizeeSlots;
};

bool CreateProgressDialog(IProgress** out);
bool DestroyProgressDialog(IProgress* progress);

// Control ids of template 500.
inline constexpr int kProgressPage = 5001;
inline constexpr int kProgressPercent = 5003;
inline constexpr int kProgressStatus = 5002;
inline constexpr int kProgressBar = 5000;

}  // namespace engine
