#include "platform/vcl/Menus.h"

#include <atomic>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

std::atomic<UINT> g_next_command{0x7000};

}  // namespace

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), command_(g_next_command++) {}

void TMenuItem::Click() {
  if (Action())
    Action()->Execute();
  else if (OnClick)
    OnClick(this);
}

void TMenuItem::ActionChanged() {
  if (TAction* action = Action()) {
    Caption = action->Caption();
    Enabled = action->Enabled();
    Checked = action->Checked();
    Visible = action->Visible();
  }
}

TMenuItem* TPopupMenu::Add(const String& name, const String& caption, TNotifyEvent on_click) {
  auto* item = new TMenuItem(this);
  item->SetName(name);
  item->Caption = caption;
  item->OnClick = std::move(on_click);
  items_.push_back(item);
  return item;
}

TMenuItem* TPopupMenu::Popup(int x, int y, HWND owner) {
  if (OnPopup)
    OnPopup(this);
  HMENU menu = CreatePopupMenu();
  for (TMenuItem* item : items_) {
    if (item->Action())
      item->Action()->Update();
    if (!item->Visible)
      continue;
    if (item->Caption == u"-") {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (item->Enabled ? 0 : MF_GRAYED) | (item->Checked ? MF_CHECKED : 0) |
                 (item->Default ? MF_DEFAULT : 0);
    AppendMenuW(menu, flags, item->Command(), item->Caption.c_str());
  }
  const UINT chosen =
      static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y,
                                         owner ? owner : Application().Handle(), nullptr));
  DestroyMenu(menu);
  for (TMenuItem* item : items_) {
    if (chosen != 0 && item->Command() == chosen && item->Enabled && item->Visible) {
      item->Click();
      return item;
    }
  }
  return nullptr;
}

}  // namespace vcl
