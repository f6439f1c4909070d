// The printing preferences page: the page list on the left, a header band, the page area and
// the preview panel. It hosts the settings pages itself as child dialogs, made on first show.
#pragma once

#include <array>
#include <memory>

#include "driver/shared/dialog/Dialog.h"
#include "driver/ui/PageList.h"
#include "driver/ui/SettingsModel.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

class PreviewPanel;

inline constexpr WORD kSettingsTemplate = 115;
inline constexpr int kPageListId = 1024, kFrameId = 1134, kPagePlaceId = 1023, kPreviewId = 1028;

// Makes the page object of a slot; the default makes the built pages and plain pages over
// empty templates for the rest.
using PageFactory = std::unique_ptr<SettingsPage> (*)(int slot, SettingsDialog* owner);

class SettingsDialog : public TSL::Dialog {
 public:
  explicit SettingsDialog(SettingsModel* model);
  ~SettingsDialog() override;

  DLGPROC GetDialogProc() override { return Prn::Dialog::PageProc; }
  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  LRESULT OnNotify(int control_id, NMHDR* header, bool* handled) override;
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) override;
  void Localize() override;
  virtual bool ExchangeAll(int direction);
  virtual void MarkModified();

  SettingsModel* model() const { return model_; }
  const char16_t* title() const { return title_; }
  SettingsPage* page(int slot) const { return pages_[static_cast<size_t>(slot)].page.get(); }
  bool page_created(int slot) const { return pages_[static_cast<size_t>(slot)].created; }
  int shown() const { return shown_; }
  Selector& selector() { return selector_; }
  const RECT& header_rect() const { return header_; }
  int pages_made() const { return pages_made_; }

  static void SetPageFactory(PageFactory factory);

 private:
  struct Slot {
    std::unique_ptr<SettingsPage> page;
    bool created = false;
  };
  static void OnModelChange(void* context, DWORD mask);
  void PaintHeader();
  bool ChooseProfileFile(bool save, char16_t* path);
  void LoadSettings();
  void SaveSettings();

  const char16_t* title_;
  SettingsModel* model_;
  uint32_t pending_ = 0;
  std::array<Slot, kPageCount> pages_;
  int shown_ = -1;
  RECT header_{};
  HFONT header_font_ = nullptr;
  Selector selector_;
  std::unique_ptr<PreviewPanel> preview_;
  int pages_made_ = 0;
};

// The template of each page slot.
WORD PageTemplate(int slot);

}  // namespace ui
