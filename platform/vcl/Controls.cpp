#include "platform/vcl/Controls.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/gdi/UserDraw.h"
#include "platform/vcl/Forms.h"
#include "platform/win/WideText.h"

namespace vcl {

namespace {

// Control ids count up per process, so that every control of a form has its own.
std::atomic<int> g_next_id{1000};

}  // namespace

COLORREF ColorToRGB(TColor color) {
  if (color & 0x80000000)
    return GetSysColor(static_cast<int>(color & 0xFF));
  return color & 0xFFFFFF;
}

HFONT TFont::Create() const {
  LOGFONTW lf{};
  lf.lfHeight = Height;
  lf.lfWeight = (Style & fsBold) ? 700 : 400;
  lf.lfItalic = (Style & fsItalic) ? 1 : 0;
  lf.lfUnderline = (Style & fsUnderline) ? 1 : 0;
  size_t n = std::min<size_t>(Name.size(), 31);
  std::copy(Name.begin(), Name.begin() + static_cast<ptrdiff_t>(n), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// TComponent.

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_)
    owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (owner_ && !owner_->destroying_) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TComponent::DestroyComponents() {
  destroying_ = true;
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    delete last;
  }
  destroying_ = false;
}

void TComponent::SetName(const String& name) {
  name_ = name;
}

TComponent* TComponent::FindComponent(std::u16string_view name) const {
  for (TComponent* c : components_) {
    if (win::EqualsIgnoreCase(c->Name(), name))
      return c;
  }
  return nullptr;
}

// The window procedure of every control: self-drawn classes and subclassed system controls.
LRESULT VclWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* control = static_cast<TControl*>(cs->lpCreateParams);
    if (control) {
      control->handle_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    }
  }
  TControl* control = TControl::FromHandle(hwnd);
  if (!control)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    LRESULT result = control->Inherited(message, wparam, lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    control->handle_ = nullptr;
    return result;
  }
  // An error that escapes an event handler goes to the application's handler, as the
  // message loop must go on.
  try {
    // F1 on any control of the program asks for the help file's contents.
    if (message == WM_KEYDOWN && wparam == VK_F1 && Application().HelpContents())
      return 0;
    return control->WndProc(message, wparam, lparam);
  } catch (const Exception& error) {
    Application().HandleException(control, error);
    return 0;
  }
}

const char16_t* VclWindowClass(const char16_t* name) {
  static std::mutex lock;
  static auto* registered = new std::map<std::u16string, bool>;
  std::lock_guard<std::mutex> guard(lock);
  if (!(*registered)[name]) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = VclWindowProc;
    cls.lpszClassName = name;
    cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    RegisterClassExW(&cls);
    (*registered)[name] = true;
  }
  return name;
}

// TControl.

TControl::TControl(TComponent* owner, TWinControl* parent)
    : TComponent(owner), parent_(parent), id_(g_next_id++) {
  if (parent_)
    parent_->children_.push_back(this);
}

TControl::~TControl() {
  // Owned controls go first, while this window still holds theirs.
  DestroyComponents();
  if (parent_) {
    auto& list = parent_->children_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (handle_) {
    HWND window = handle_;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    if (inherited_)
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inherited_));
    handle_ = nullptr;
    DestroyWindow(window);
  }
}

TControl* TControl::FromHandle(HWND window) {
  if (!window || !IsWindow(window))
    return nullptr;
  return reinterpret_cast<TControl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void TControl::CreateHandle(const char16_t* class_name, DWORD style, DWORD ex_style) {
  HWND parent_window = parent_ ? parent_->Handle() : nullptr;
  if (parent_window)
    style |= WS_CHILD;
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  const bool system =
      GetClassInfoExW(nullptr, class_name, &info) && info.lpfnWndProc != VclWindowProc;
  HMENU id = parent_window ? reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_)) : nullptr;
  HWND hwnd = CreateWindowExW(ex_style, class_name, u"", style, 0, 0, 0, 0, parent_window, id,
                              nullptr, system ? nullptr : this);
  if (!hwnd)
    throw Exception(u"Cannot create the window of " + Name());
  handle_ = hwnd;
  if (!Name().empty())
    SetPropW(hwnd, kNameProp, const_cast<char16_t*>(Name().c_str()));
  if (system) {
    // A system control keeps its class's behaviour; the control sees its messages first.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    inherited_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&VclWindowProc));
    SendMessageW(hwnd, WM_SETFONT, 0, 0);
  }
}

void TControl::SetName(const String& name) {
  TComponent::SetName(name);
  if (handle_)
    SetPropW(handle_, kNameProp, const_cast<char16_t*>(Name().c_str()));
}

int TControl::Left() const {
  RECT rc{};
  GetWindowRect(handle_, &rc);
  if (HWND parent = GetParent(handle_)) {
    POINT p{rc.left, rc.top};
    ScreenToClient(parent, &p);
    return p.x;
  }
  return rc.left;
}

int TControl::Top() const {
  RECT rc{};
  GetWindowRect(handle_, &rc);
  if (HWND parent = GetParent(handle_)) {
    POINT p{rc.left, rc.top};
    ScreenToClient(parent, &p);
    return p.y;
  }
  return rc.top;
}

int TControl::Width() const {
  RECT rc{};
  GetWindowRect(handle_, &rc);
  return rc.right - rc.left;
}

int TControl::Height() const {
  RECT rc{};
  GetWindowRect(handle_, &rc);
  return rc.bottom - rc.top;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  MoveWindow(handle_, left, top, std::max(0, width), std::max(0, height), TRUE);
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  if (parent_)
    parent_->Realign();
}

String TControl::Caption() const {
  int length = GetWindowTextLengthW(handle_);
  String text(static_cast<size_t>(length) + 1, u'\0');
  int got = GetWindowTextW(handle_, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(0, got)));
  return text;
}

void TControl::SetCaption(const String& text) {
  SetWindowTextW(handle_, text.c_str());
  Repaint();
}

bool TControl::Visible() const {
  return (GetWindowLongPtrW(handle_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void TControl::SetVisible(bool visible) {
  ShowWindow(handle_, visible ? SW_SHOW : SW_HIDE);
}

bool TControl::Enabled() const {
  return IsWindowEnabled(handle_) != FALSE;
}

void TControl::SetEnabled(bool enabled) {
  EnableWindow(handle_, enabled);
  Repaint();
}

void TControl::Repaint() {
  if (handle_ && IsWindowVisible(handle_)) {
    InvalidateRect(handle_, nullptr, TRUE);
    UpdateWindow(handle_);
  }
}

LRESULT TControl::Inherited(UINT message, WPARAM wparam, LPARAM lparam) {
  if (inherited_)
    return CallWindowProcW(inherited_, handle_, message, wparam, lparam);
  return DefWindowProcW(handle_, message, wparam, lparam);
}

LRESULT TControl::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      if (!inherited_) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(handle_, &ps);
        if (dc) {
          RECT client;
          GetClientRect(handle_, &client);
          Paint(dc, client);
        }
        EndPaint(handle_, &ps);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      if (!inherited_)
        return 1;  // Paint fills the background
      break;
    case WM_LBUTTONUP:
      if (!inherited_) {
        Click();
        return 0;
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (OnDblClick)
        OnDblClick(this);
      if (!inherited_)
        return 0;
      break;
    default:
      break;
  }
  return Inherited(message, wparam, lparam);
}

void TControl::Paint(HDC dc, const RECT& client) {
  FillBackground(dc, client, Color);
}

void TControl::CommandNotify(WORD code) {
  if (code == BN_CLICKED)
    Click();
}

void TControl::Click() {
  if (OnClick)
    OnClick(this);
}

void TControl::FillBackground(HDC dc, const RECT& rect, TColor color) {
  HBRUSH brush = CreateSolidBrush(ColorToRGB(color));
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

void TControl::DrawCaption(HDC dc, RECT rect, UINT format, const String& text) {
  HFONT font = font_.Create();
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, Enabled() ? ColorToRGB(font_.Color) : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  SelectObject(dc, old);
  DeleteObject(font);
}

// TWinControl.

TWinControl::~TWinControl() {
  // Children that outlive this control (owned elsewhere) lose their parent.
  for (TControl* child : children_)
    child->parent_ = nullptr;
  children_.clear();
}

LRESULT TWinControl::WndProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      // Commands are reflected to the control that sent them.
      if (TControl* from = FromHandle(reinterpret_cast<HWND>(lparam))) {
        from->CommandNotify(HIWORD(wparam));
        return 0;
      }
      break;
    }
    case WM_SIZE:
      Realign();
      break;
    default:
      break;
  }
  return TControl::WndProc(message, wparam, lparam);
}

void TWinControl::Realign() {
  if (!Handle())
    return;
  RECT area;
  GetClientRect(Handle(), &area);
  auto place = [](TControl* c, const RECT& r) {
    c->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
  };
  for (TAlign pass :
       {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    for (TControl* c : children_) {
      if (c->align_ != pass || !c->Visible())
        continue;
      RECT r = area;
      switch (pass) {
        case TAlign::alTop:
          r.bottom = r.top + c->Height();
          area.top = r.bottom;
          break;
        case TAlign::alBottom:
          r.top = r.bottom - c->Height();
          area.bottom = r.top;
          break;
        case TAlign::alLeft:
          r.right = r.left + c->Width();
          area.left = r.right;
          break;
        case TAlign::alRight:
          r.left = r.right - c->Width();
          area.right = r.left;
          break;
        default:
          break;
      }
      place(c, r);
    }
  }
}

}  // namespace vcl
