// The X11 presenter: each visible top-level window of the model is an X window of its size,
// position and title, showing the pixels the model painted. A reader thread turns the server's
// events into Deliver calls queued to the thread that owns the window, so the window's own
// message loop (modal loops included) handles them between its timers and its other messages.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/WindowHooks.h"
#include "platform/user/Presenter.h"
#include "platform/win/CodePage.h"

namespace user {
namespace {

// Colour of the frame's background while a picture is on its way: the dialog face.
constexpr uint32_t kFace = 0xC0C0C0;

// Core event state bits.
constexpr uint16_t kShiftMask = 1, kControlMask = 4, kMod1Mask = 8, kButton1Mask = 0x100,
                   kButton3Mask = 0x400;

std::u16string WindowTitle(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::u16string text(static_cast<size_t>(std::max(0, length)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// The virtual key of a key symbol; 0 for keys the system has no use for.
WPARAM VirtualKey(xkb_keysym_t sym) {
  if (sym >= XKB_KEY_a && sym <= XKB_KEY_z)
    return 'A' + (sym - XKB_KEY_a);
  if (sym >= XKB_KEY_A && sym <= XKB_KEY_Z)
    return 'A' + (sym - XKB_KEY_A);
  if (sym >= XKB_KEY_0 && sym <= XKB_KEY_9)
    return '0' + (sym - XKB_KEY_0);
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F12)
    return VK_F1 + (sym - XKB_KEY_F1);
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9)
    return 0x60 + (sym - XKB_KEY_KP_0);
  switch (sym) {
    case XKB_KEY_BackSpace:
      return VK_BACK;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
      return VK_TAB;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter:
      return VK_RETURN;
    case XKB_KEY_Escape:
      return VK_ESCAPE;
    case XKB_KEY_space:
      return VK_SPACE;
    case XKB_KEY_Left:
      return VK_LEFT;
    case XKB_KEY_Right:
      return VK_RIGHT;
    case XKB_KEY_Up:
      return VK_UP;
    case XKB_KEY_Down:
      return VK_DOWN;
    case XKB_KEY_Home:
      return VK_HOME;
    case XKB_KEY_End:
      return VK_END;
    case XKB_KEY_Prior:
      return VK_PRIOR;
    case XKB_KEY_Next:
      return VK_NEXT;
    case XKB_KEY_Insert:
      return VK_INSERT;
    case XKB_KEY_Delete:
      return VK_DELETE;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return VK_SHIFT;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return VK_CONTROL;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      return VK_MENU;
    // The punctuation keys of a US keyboard.
    case XKB_KEY_semicolon:
    case XKB_KEY_colon:
      return 0xBA;
    case XKB_KEY_equal:
    case XKB_KEY_plus:
      return 0xBB;
    case XKB_KEY_comma:
    case XKB_KEY_less:
      return 0xBC;
    case XKB_KEY_minus:
    case XKB_KEY_underscore:
      return 0xBD;
    case XKB_KEY_period:
    case XKB_KEY_greater:
      return 0xBE;
    case XKB_KEY_slash:
    case XKB_KEY_question:
      return 0xBF;
    case XKB_KEY_grave:
    case XKB_KEY_asciitilde:
      return 0xC0;
    case XKB_KEY_bracketleft:
    case XKB_KEY_braceleft:
      return 0xDB;
    case XKB_KEY_backslash:
    case XKB_KEY_bar:
      return 0xDC;
    case XKB_KEY_bracketright:
    case XKB_KEY_braceright:
      return 0xDD;
    case XKB_KEY_apostrophe:
    case XKB_KEY_quotedbl:
      return 0xDE;
    default:
      // Other printable symbols (another layout's letters) still type their text.
      return 0xE5;  // VK_PROCESSKEY
  }
}

class X11Presenter : public Presenter {
 public:
  ~X11Presenter() override {
    // A presenter that connected lives as long as the process; one that failed lets go here.
    if (reader_.joinable())
      reader_.detach();
    else if (conn_)
      xcb_disconnect(conn_);
  }

  bool Connect(std::string* reason) {
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    if (!conn_ || xcb_connection_has_error(conn_)) {
      const char* display = std::getenv("DISPLAY");
      *reason = "no X server answers on DISPLAY " + std::string(display ? display : "") +
                " (connection error " +
                std::to_string(conn_ ? xcb_connection_has_error(conn_) : 0) + ")";
      if (conn_)
        xcb_disconnect(conn_);
      conn_ = nullptr;
      return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && it.rem; ++i)
      xcb_screen_next(&it);
    if (!it.rem) {
      *reason = "the display has no such screen";
      return false;
    }
    screen_ = it.data;
    // The pictures are 32-bit 0x00RRGGBB words: the screen must take them as they are.
    bool fits = false;
    xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup);
    for (; formats.rem; xcb_format_next(&formats)) {
      if (formats.data->depth == 24 && formats.data->bits_per_pixel == 32)
        fits = true;
    }
    if (screen_->root_depth != 24 || !fits ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      *reason = "the display is not a 24-bit true-colour screen";
      return false;
    }
    max_request_bytes_ = static_cast<size_t>(xcb_get_maximum_request_length(conn_)) * 4;
    wm_protocols_ = Atom("WM_PROTOCOLS");
    wm_delete_ = Atom("WM_DELETE_WINDOW");
    net_wm_name_ = Atom("_NET_WM_NAME");
    utf8_string_ = Atom("UTF8_STRING");
    SetUpKeyboard();
    reader_ = std::thread([this] { ReadEvents(); });
    return true;
  }

  void Show(HWND top) override {
    RECT rect{};
    if (!GetWindowRect(top, &rect))
      return;
    const int width = std::max(1, static_cast<int>(rect.right - rect.left));
    const int height = std::max(1, static_cast<int>(rect.bottom - rect.top));
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(top, GWL_STYLE));
    const std::string title = win::Utf16ToUtf8(WindowTitle(top));
    HWND owner = GetWindow(top, GW_OWNER);
    RECT owner_rect{};
    if (owner && !GetWindowRect(owner, &owner_rect))
      owner = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    Entry& entry = windows_[top];
    const bool fresh = entry.id == 0;
    if (fresh) {
      entry.id = xcb_generate_id(conn_);
      // A popup without a caption (a drop-down list) is placed by us, not by a window manager.
      entry.popup = (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION;
      const uint32_t values[] = {kFace, entry.popup ? 1u : 0u,
                                 XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                     XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                     XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                     XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      xcb_create_window(conn_, XCB_COPY_FROM_PARENT, entry.id, screen_->root,
                        static_cast<int16_t>(rect.left), static_cast<int16_t>(rect.top),
                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
      entry.gc = xcb_generate_id(conn_);
      xcb_create_gc(conn_, entry.gc, entry.id, 0, nullptr);
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, entry.id, wm_protocols_, XCB_ATOM_ATOM, 32,
                          1, &wm_delete_);
      static const char kClass[] = "tessaline\0Tessaline";
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, entry.id, XCB_ATOM_WM_CLASS,
                          XCB_ATOM_STRING, 8, sizeof kClass, kClass);
      by_id_[entry.id] = top;
    }
    auto owner_entry = owner ? windows_.find(owner) : windows_.end();
    // Where the window goes on the screen: where the model has it, except that a popup (a
    // drop-down list, a menu) keeps its place beside its owner wherever the owner really is:
    // a window manager may have moved the owner or put it into a frame of its own.
    int x = rect.left, y = rect.top;
    if (entry.popup && owner_entry != windows_.end()) {
      POINT origin{};
      if (RootOrigin(owner_entry->second.id, &origin)) {
        x = origin.x + static_cast<int>(rect.left - owner_rect.left);
        y = origin.y + static_cast<int>(rect.top - owner_rect.top);
      }
    }
    if (fresh || entry.width != width || entry.height != height || entry.x != x || entry.y != y) {
      const uint32_t geometry[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                   static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
      xcb_configure_window(conn_, entry.id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           geometry);
      // The size is the window's own: a window manager keeps it and the position asked for.
      uint32_t hints[18] = {};
      hints[0] = 1 | 4 | 16 | 32;  // USPosition, PPosition, PMinSize, PMaxSize
      hints[1] = static_cast<uint32_t>(x);
      hints[2] = static_cast<uint32_t>(y);
      hints[5] = hints[7] = static_cast<uint32_t>(width);
      hints[6] = hints[8] = static_cast<uint32_t>(height);
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, entry.id, XCB_ATOM_WM_NORMAL_HINTS,
                          XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
      entry.x = x;
      entry.y = y;
      entry.width = width;
      entry.height = height;
    }
    if (fresh || entry.title != title) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, entry.id, net_wm_name_, utf8_string_, 8,
                          static_cast<uint32_t>(title.size()), title.data());
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, entry.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                          8, static_cast<uint32_t>(title.size()), title.data());
      entry.title = title;
    }
    // An owned window stays above its owner.
    xcb_window_t owner_id = owner_entry != windows_.end() ? owner_entry->second.id : 0;
    if (fresh || owner_id != entry.owner) {
      if (owner_id)
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, entry.id, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &owner_id);
      entry.owner = owner_id;
    }
    if (!entry.mapped) {
      const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
      xcb_configure_window(conn_, entry.id, XCB_CONFIG_WINDOW_STACK_MODE, above);
      xcb_map_window(conn_, entry.id);
      if (!entry.popup)
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, entry.id, XCB_CURRENT_TIME);
      else
        GrabPointer(entry.id);
      entry.mapped = true;
    }
    xcb_flush(conn_);
  }

  void Hide(HWND top) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(top);
    if (it == windows_.end())
      return;
    xcb_window_t id = it->second.id;
    xcb_window_t owner = it->second.owner;
    bool popup = it->second.popup;
    xcb_free_gc(conn_, it->second.gc);
    xcb_destroy_window(conn_, id);
    by_id_.erase(id);
    windows_.erase(it);
    // The keyboard goes back to the owner, when it is still shown.
    if (owner && !popup && by_id_.count(owner))
      xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, owner, XCB_CURRENT_TIME);
    // The pointer goes to another popup still shown (the menu under a closed submenu), or is
    // let go.
    if (popup) {
      xcb_window_t still = 0;
      for (const auto& [hwnd, entry] : windows_) {
        if (entry.popup && entry.mapped)
          still = entry.id;
      }
      if (still)
        GrabPointer(still);
      else
        xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    }
    xcb_flush(conn_);
  }

  void Present(HWND top, const uint32_t* pixels, int width, int height) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = windows_.find(top);
    if (it == windows_.end() || width <= 0 || height <= 0)
      return;
    const Entry& entry = it->second;
    // Rows in requests the server accepts.
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    const size_t room = max_request_bytes_ > 1024 ? max_request_bytes_ - 1024 : row_bytes;
    const int rows_per_request = static_cast<int>(std::max<size_t>(1, room / row_bytes));
    for (int y = 0; y < height; y += rows_per_request) {
      const int rows = std::min(rows_per_request, height - y);
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, entry.id, entry.gc,
                    static_cast<uint16_t>(width), static_cast<uint16_t>(rows), 0,
                    static_cast<int16_t>(y), 0, 24, static_cast<uint32_t>(row_bytes * rows),
                    reinterpret_cast<const uint8_t*>(pixels + static_cast<size_t>(y) * width));
    }
    xcb_flush(conn_);
  }

  // The text of a key travels with its message, above the 32 bits of the system's key data:
  // keys are posted one at a time, later than they arrive, and the same key may type other text
  // by then (shift released).
  static_assert(sizeof(LPARAM) == 8);
  char16_t KeyChar(LPARAM key_data) override {
    return static_cast<char16_t>((static_cast<uint64_t>(key_data) >> 32) & 0xFFFF);
  }

  SIZE ScreenSize() override { return {screen_->width_in_pixels, screen_->height_in_pixels}; }

 private:
  struct Entry {
    xcb_window_t id = 0;
    xcb_gcontext_t gc = 0;
    xcb_window_t owner = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::string title;
    bool popup = false;
    bool mapped = false;
  };

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
  }

  // A popup (a drop-down list, a menu) holds the pointer while it is shown, as it holds the
  // model's mouse capture: a press anywhere on the screen, also outside this program's windows,
  // reaches it and closes it. Presses on our own windows still go to them.
  void GrabPointer(xcb_window_t id) {
    xcb_grab_pointer_cookie_t cookie = xcb_grab_pointer(
        conn_, 1, id,
        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    // A grab another client holds (a window manager's drag) leaves the popup without it.
    xcb_discard_reply(conn_, cookie.sequence);
  }

  // The top-left corner of our window in the root window's coordinates, asked of the server: a
  // window manager that reparents the window leaves its own origin relative to its frame.
  bool RootOrigin(xcb_window_t id, POINT* origin) {
    xcb_translate_coordinates_cookie_t cookie =
        xcb_translate_coordinates(conn_, id, screen_->root, 0, 0);
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(conn_, cookie, nullptr);
    if (!reply)
      return false;
    *origin = POINT{reply->dst_x, reply->dst_y};
    free(reply);
    return true;
  }

  void SetUpKeyboard() {
    if (!xkb_x11_setup_xkb_extension(
            conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
      return;
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const int32_t device = xkb_x11_get_core_keyboard_device_id(conn_);
    if (!xkb_ || device < 0)
      return;
    keymap_ = xkb_x11_keymap_new_from_device(xkb_, conn_, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_)
      key_state_ = xkb_x11_state_new_from_device(keymap_, conn_, device);
  }

  // The window's thread runs `work` the next time it looks at its queue.
  void Queue(HWND top, std::function<void()> work) {
    DWORD tid = GetWindowThreadProcessId(top, nullptr);
    if (tid)
      win::QueueSentMessage(tid, std::move(work));
  }

  HWND WindowOf(xcb_window_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

  void Focus(xcb_window_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [hwnd, entry] : windows_) {
      if (entry.id == id && !entry.popup) {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
        xcb_flush(conn_);
      }
    }
  }

  void OnKey(const xcb_key_press_event_t* event, bool press) {
    HWND top = WindowOf(event->event);
    if (!top)
      return;
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
    uint32_t text = 0;
    if (key_state_) {
      xkb_state_update_mask(key_state_, event->state & 0xFF, 0, 0, 0, 0, (event->state >> 13) & 3);
      sym = xkb_state_key_get_one_sym(key_state_, event->detail);
      text = xkb_state_key_get_utf32(key_state_, event->detail);
    }
    // The modifier keys themselves change the state the next keys see.
    uint16_t held = event->state;
    uint16_t bit = 0;
    if (sym == XKB_KEY_Shift_L || sym == XKB_KEY_Shift_R)
      bit = kShiftMask;
    else if (sym == XKB_KEY_Control_L || sym == XKB_KEY_Control_R)
      bit = kControlMask;
    else if (sym == XKB_KEY_Alt_L || sym == XKB_KEY_Alt_R)
      bit = kMod1Mask;
    held = press ? (held | bit) : (held & ~bit);
    if (sym == XKB_KEY_NoSymbol)
      return;
    WPARAM vk = VirtualKey(sym);
    if (vk == 0xE5 && !text)
      return;
    const bool alt = (event->state & kMod1Mask) != 0 && vk != VK_MENU;
    UINT message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
    LPARAM data = 1 | (static_cast<LPARAM>(event->detail) << 16);
    if (alt)
      data |= LPARAM{1} << 29;
    if (!press)
      data |= (LPARAM{1} << 30) | (LPARAM{1} << 31);
    else if (text && text < 0xD800)
      data |= static_cast<LPARAM>(text) << 32;
    // The modifiers held with this key, for GetKeyState while it is handled.
    if (held & kShiftMask)
      data |= kKeyDataShift;
    if (held & kControlMask)
      data |= kKeyDataControl;
    if (held & kMod1Mask)
      data |= kKeyDataAlt;
    Queue(top, [top, message, vk, data] { DeliverKey(top, message, vk, data); });
  }

  void OnButton(const xcb_button_press_event_t* event, bool press) {
    HWND top = WindowOf(event->event);
    if (!top || (event->detail != 1 && event->detail != 3))
      return;
    if (press)
      Focus(event->event);
    const bool left = event->detail == 1;
    UINT message =
        left ? (press ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (press ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    // The buttons held after this event.
    uint16_t state = event->state;
    uint16_t bit = left ? kButton1Mask : kButton3Mask;
    state = press ? (state | bit) : (state & ~bit);
    WPARAM keys = KeysOf(state);
    int x = event->event_x, y = event->event_y;
    Queue(top, [top, message, x, y, keys] { DeliverPointer(top, message, x, y, keys); });
  }

  static WPARAM KeysOf(uint16_t state) {
    return ((state & kButton1Mask) ? MK_LBUTTON : 0) | ((state & kButton3Mask) ? MK_RBUTTON : 0) |
           ((state & kShiftMask) ? MK_SHIFT : 0) | ((state & kControlMask) ? MK_CONTROL : 0);
  }

  void ReadEvents() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn_)) {
      switch (event->response_type & 0x7F) {
        case XCB_EXPOSE: {
          auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
          if (HWND top = e->count == 0 ? WindowOf(e->window) : nullptr)
            Queue(top, [top] { DeliverExpose(top); });
          break;
        }
        case XCB_BUTTON_PRESS:
          OnButton(reinterpret_cast<xcb_button_press_event_t*>(event), true);
          break;
        case XCB_BUTTON_RELEASE:
          OnButton(reinterpret_cast<xcb_button_press_event_t*>(event), false);
          break;
        case XCB_MOTION_NOTIFY: {
          auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
          if (HWND top = WindowOf(e->event)) {
            int x = e->event_x, y = e->event_y;
            WPARAM keys = KeysOf(e->state);
            Queue(top, [top, x, y, keys] { DeliverPointer(top, WM_MOUSEMOVE, x, y, keys); });
          }
          break;
        }
        case XCB_KEY_PRESS:
          OnKey(reinterpret_cast<xcb_key_press_event_t*>(event), true);
          break;
        case XCB_KEY_RELEASE:
          OnKey(reinterpret_cast<xcb_key_press_event_t*>(event), false);
          break;
        case XCB_FOCUS_IN: {
          auto* e = reinterpret_cast<xcb_focus_in_event_t*>(event);
          if (HWND top = WindowOf(e->event))
            Queue(top, [top] { DeliverActivate(top); });
          break;
        }
        case XCB_CLIENT_MESSAGE: {
          auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
          HWND top = WindowOf(e->window);
          if (top && e->type == wm_protocols_ && e->data.data32[0] == wm_delete_)
            Queue(top, [top] { DeliverClose(top); });
          break;
        }
        default:
          break;  // errors of requests nobody waits for, and events we do not use
      }
      free(event);
    }
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  size_t max_request_bytes_ = 0;
  xcb_atom_t wm_protocols_ = 0, wm_delete_ = 0, net_wm_name_ = 0, utf8_string_ = 0;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* key_state_ = nullptr;  // used by the reader thread only
  std::mutex lock_;
  std::map<HWND, Entry> windows_;
  std::map<xcb_window_t, HWND> by_id_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Presenter> ConnectX11Presenter(std::string* reason) {
  auto presenter = std::make_unique<X11Presenter>();
  if (!presenter->Connect(reason))
    return nullptr;
  return presenter;
}

}  // namespace user
