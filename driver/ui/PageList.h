// The page list on the left of the settings dialog: entries in groups, one flat button each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/shared/dialog/Window.h"
#include "driver/ui/FlatButton.h"

namespace ui {

struct PageListEntry {
  uint32_t text;    // text number
  uint8_t command;  // bits 0-6 the command, bit 7 starts a group
  uint32_t icon;    // icon descriptor
  uint32_t kind;    // 2 page entry, 0 command entry
  uint8_t Command() const { return command & 0x7F; }
  bool StartsGroup() const { return (command & 0x80) != 0; }
};

inline constexpr uint8_t kCommandLoad = 8;
inline constexpr uint8_t kCommandSave = 9;

// The normal list (ten entries) or the restricted one (without "Output Location").
const std::vector<PageListEntry>& PageEntries(bool restricted);

struct PageListLayout {
  int button_height = 0;
  struct Group {
    int top;
    int height;
  };
  std::vector<Group> groups;
  std::vector<RECT> buttons;
};
// Lays out the entries in a client area of `width` x `height` pixels.
PageListLayout LayoutPageList(const std::vector<PageListEntry>& entries, int width, int height);

// Subclasses the template's place-holder and creates one button per entry; a click is
// forwarded to the dialog as WM_COMMAND with id = entry command + 1.
class Selector : public Prn::Window {
 public:
  bool Attach(HWND place, const std::vector<PageListEntry>& entries);
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  // Shows the button of the page entry with this command selected, all others not.
  void SelectCommand(uint8_t command);
  const PageListLayout& layout() const { return layout_; }
  FlatButton* button(size_t index) { return buttons_[index].get(); }
  size_t size() const { return buttons_.size(); }

 private:
  std::vector<PageListEntry> entries_;
  std::vector<std::unique_ptr<FlatButton>> buttons_;
  PageListLayout layout_;
};

}  // namespace ui
