// The About page (page 7 of the settings dialog) and the About box of the printer-properties
// sheet that shows it alone: product name and version, the engine's description and web link,
// and the support button. The engine opens the web pages.
#pragma once

#include <memory>

#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/Window.h"
#include "driver/ui/SettingsPage.h"

class EngineConnection;

namespace ui {

inline constexpr WORD kAboutPageTemplate = 180;
inline constexpr WORD kAboutBoxTemplate = 153;

// A static that acts as a link: a click, or Enter or Space while it has the focus, sends
// WM_COMMAND with its id to its parent.
class LinkStatic : public Prn::Window {
 public:
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  void SetAddress(const char16_t* address);
  const std::u16string& address() const { return address_; }

 private:
  void Activate(HWND window);
  std::u16string address_;
};

class AboutPage : public SettingsPage {
 public:
  // `owner` may be null (the About box).
  explicit AboutPage(SettingsDialog* owner);
  ~AboutPage() override;

  void OnInitDialog() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) override;
  void Update() override {}
  void Exchange(int) override {}

  const LinkStatic& link() const { return link_; }

 private:
  EngineConnection* engine_ = nullptr;
  LinkStatic link_;
};

class AboutBox : public TSL::Dialog {
 public:
  AboutBox();
  ~AboutBox() override;

  DLGPROC GetDialogProc() override { return Prn::Dialog::PageProc; }
  void OnInitDialog() override;
  LRESULT OnNotify(int control_id, NMHDR* header, bool* handled) override;
  void MarkModified();
  AboutPage* page() const { return page_.get(); }

 private:
  std::unique_ptr<AboutPage> page_;
};

}  // namespace ui
