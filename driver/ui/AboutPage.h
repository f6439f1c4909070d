// The About page (page 7 of the settings dialog) and the About box of the printer-properties
// sheet that shows it alone: product name and version, the engine's description and web link,
// and the support button. The engine opens the web pages.
#pragma once

#include <memory>

#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/Window.h"
#include "driver/ui/SettingsPage.h"
#include "driver/ui/Statics.h"

class EngineConnection;

namespace ui {

inline constexpr WORD kAboutPageTemplate = 180;
inline constexpr WORD kAboutBoxTemplate = 153;

// The About page's link: activating it asks the page (WM_COMMAND with the link's id), which
// has the engine open the page, rather than opening the address here.
class CommandLink : public Hyperlink {
 protected:
  bool Open() override;
};

class AboutPage : public SettingsPage {
 public:
  // `owner` may be null (the About box).
  explicit AboutPage(SettingsDialog* owner);
  ~AboutPage() override;

  void OnInitDialog() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Update() override {}
  void Exchange(int) override {}

  const CommandLink& link() const { return link_; }

 private:
  EngineConnection* engine_ = nullptr;
  CommandLink link_;
  ImageStatic icon_;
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
