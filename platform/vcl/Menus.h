// Pop-up menus: items with captions, checks and handlers (or actions), shown through USER's
// TrackPopupMenuEx, where the scripted user chooses an item by its Command id.
#pragma once

#include <vector>

#include "platform/vcl/ActnList.h"

namespace vcl {

class TMenuItem : public TComponent, public TActionClient {
 public:
  explicit TMenuItem(TComponent* owner);
  String Caption;  // "-" is a separator
  bool Checked = false;
  bool Enabled = true;
  bool Visible = true;
  bool Default = false;
  TNotifyEvent OnClick;
  // The id the menu carries for this item.
  UINT Command() const { return command_; }
  void Click();
  void ActionChanged() override;

 private:
  UINT command_;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner) : TComponent(owner) {}
  TMenuItem* Add(const String& name, const String& caption, TNotifyEvent on_click);
  const std::vector<TMenuItem*>& Items() const { return items_; }
  // Shows the menu at the screen point; the chosen item's Click runs. The chosen item or null.
  TMenuItem* Popup(int x, int y, HWND owner = nullptr);
  TNotifyEvent OnPopup;

 private:
  std::vector<TMenuItem*> items_;
};

}  // namespace vcl
