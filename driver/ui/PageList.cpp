#include "driver/ui/PageList.h"

#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/VisualStyles.h"
#include "driver/ui/Icons.h"
#include "platform/gdi/UserDraw.h"

namespace ui {

namespace {

constexpr uint8_t kGroup = 0x80;

std::vector<PageListEntry> MakeEntries(bool restricted) {
  std::vector<PageListEntry> out = {
      {0, 0, IconDescriptor(1, 22, 0), 2},
      {1, 1, IconDescriptor(1, 22, 1), 2},
      {2, 2, IconDescriptor(1, 22, 2), 2},
      {3, 3, IconDescriptor(1, 22, 3), 2},
      {4, 4, IconDescriptor(1, 22, 4), 2},
      {5, 5, IconDescriptor(1, 22, 5), 2},
      {6, kCommandLoad | kGroup, IconDescriptor(1, 22, 6), 0},
      {7, kCommandSave, IconDescriptor(1, 22, 7), 0},
      {8, 6 | kGroup, IconDescriptor(1, 22, 8), 2},
      {9, 7 | kGroup, IconDescriptor(1, 22, 9), 2},
  };
  if (restricted)
    out.erase(out.begin() + 4);
  return out;
}

}  // namespace

const std::vector<PageListEntry>& PageEntries(bool restricted) {
  static const std::vector<PageListEntry> normal = MakeEntries(false);
  static const std::vector<PageListEntry> limited = MakeEntries(true);
  return restricted ? limited : normal;
}

PageListLayout LayoutPageList(const std::vector<PageListEntry>& entries, int width, int height) {
  PageListLayout layout;
  const int n = static_cast<int>(entries.size());
  if (n == 0)
    return layout;
  int g = 1;
  for (int i = 1; i < n; ++i)
    g += entries[static_cast<size_t>(i)].StartsGroup() ? 1 : 0;
  const double h = static_cast<double>(height - 4 * g) / (0.125 * (g - 1) + n);
  layout.button_height = h > 0 ? static_cast<int>(h) : 0;
  int spare = height - 4 * g - n * layout.button_height;
  int top = 0;
  int remaining = g;
  for (int i = 0; i < n;) {
    int count = 1;
    while (i + count < n &&
           !entries[static_cast<size_t>(i) + static_cast<size_t>(count)].StartsGroup())
      ++count;
    const int group_height = count * layout.button_height + 4;
    layout.groups.push_back({top, group_height});
    for (int k = 0; k < count; ++k) {
      const int y = top + 2 + k * layout.button_height;
      layout.buttons.push_back({2, y, width - 2, y + layout.button_height});
    }
    --remaining;
    int gap = 0;
    if (remaining > 0) {
      gap = spare / remaining;
      spare -= gap;
    }
    top += group_height + gap;
    i += count;
  }
  return layout;
}

bool Selector::Attach(HWND place, const std::vector<PageListEntry>& entries) {
  if (!AttachToWindow(place))
    return false;
  entries_ = entries;
  RECT client{};
  GetClientRect(place, &client);
  layout_ = LayoutPageList(entries_, client.right - client.left, client.bottom - client.top);
  // The place-holder's own text would show through between the groups.
  SetWindowTextW(place, u"");
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto button = std::make_unique<FlatButton>(entries_[i].kind == 2 ? FlatButton::kSelection
                                                                     : FlatButton::kPush);
    const char16_t* text = GetString(entries_[i].text);
    button->Create(place, &layout_.buttons[i], text ? text : u"",
                   WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, static_cast<int>(i) + 1);
    button->SetImages(entries_[i].icon, 0xFFFFFFFFu);
    buttons_.push_back(std::move(button));
  }
  return true;
}

void Selector::SelectCommand(uint8_t command) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].kind == 2)
      buttons_[i]->SetChecked(entries_[i].Command() == command);
  }
}

bool Selector::HandleMessage(HWND window,
                             UINT message,
                             WPARAM wparam,
                             LPARAM lparam,
                             LRESULT* result) {
  if (message == WM_COMMAND) {
    const int id = LOWORD(static_cast<DWORD>(wparam));
    if (id < 1 || static_cast<size_t>(id) > entries_.size())
      return false;
    const PageListEntry& entry = entries_[static_cast<size_t>(id) - 1];
    if (entry.kind == 2)
      SelectCommand(entry.Command());
    const WORD code = HIWORD(static_cast<DWORD>(wparam));
    SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(entry.Command() + 1, code),
                 reinterpret_cast<LPARAM>(lparam));
    *result = 0;
    return true;
  }
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    for (const PageListLayout::Group& group : layout_.groups) {
      RECT frame{client.left, group.top, client.right, group.top + group.height};
      Prn::HTHEME theme = Prn::OpenThemeData(window, u"BUTTON");
      if (!theme || Prn::DrawThemeBackground(theme, dc, 4, 1, &frame, nullptr) < 0)
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
      if (theme)
        Prn::CloseThemeData(theme);
    }
    EndPaint(window, &paint);
    *result = 0;
    return true;
  }
  return false;
}

}  // namespace ui
