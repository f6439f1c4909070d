#include "engine/ui/ProgressDialog.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/messages/Texts.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/User.h"
#include "platform/win/Format.h"

namespace engine {
namespace {

// Builds template 500 in memory (the layout of a dialog template resource).
class TemplateBuilder {
 public:
  TemplateBuilder(DWORD style, DWORD ex_style, short cx, short cy, const char16_t* caption) {
    DLGTEMPLATE header{style, ex_style, 0, 0, 0, cx, cy};
    Append(&header, sizeof(header));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(caption);
    Word(8);
    Text(u"MS Shell Dlg");
  }
  void Item(int id,
            WORD atom,
            const char16_t* class_name,
            DWORD style,
            short x,
            short y,
            short cx,
            short cy,
            const char16_t* text) {
    Align();
    DWORD item_style = style | WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    Append(&item_style, 4);
    Append(&ex_style, 4);
    for (short v : {x, y, cx, cy}) {
      Append(&v, 2);
    }
    Word(static_cast<WORD>(id));
    if (class_name != nullptr) {
      Text(class_name);
    } else {
      Word(0xFFFF);
      Word(atom);
    }
    Text(text);
    Word(0);
    ++count_;
  }
  const DLGTEMPLATE* Finish() {
    std::memcpy(bytes_.data() + offsetof(DLGTEMPLATE, cdit), &count_, 2);
    return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
  }

 private:
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Word(WORD w) { Append(&w, 2); }
  void Text(const char16_t* text) {
    Append(text, (std::char_traits<char16_t>::length(text) + 1) * 2);
  }
  void Align() {
    while (bytes_.size() % 4 != 0) {
      bytes_.push_back(0);
    }
  }
  std::vector<uint8_t> bytes_;
  WORD count_ = 0;
};

constexpr WORD kButton = 0x80;
constexpr WORD kStatic = 0x82;

class ProgressDialog : public IProgress {
 public:
  bool Create(int position) override {
    position_ = position;
    TemplateBuilder t(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_3DLOOK |
                          DS_SETFOREGROUND,
                      WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 191, 62, u"Tessaline");
    t.Item(kProgressPage, kStatic, nullptr, SS_LEFT, 33, 5, 55, 8, u"");
    t.Item(kProgressPercent, kStatic, nullptr, SS_RIGHT, 119, 5, 22, 8, u"0");
    t.Item(4000, kStatic, nullptr, SS_LEFT, 143, 5, 8, 8, u"%");
    t.Item(4001, kStatic, nullptr, SS_RIGHT, 156, 5, 30, 8, u"finished");
    t.Item(kProgressStatus, kStatic, nullptr, SS_LEFT, 34, 16, 150, 8, u"");
    t.Item(kProgressBar, 0, PROGRESS_CLASSW, PBS_SMOOTH, 5, 30, 181, 8, u"");
    t.Item(IDCANCEL, kButton, nullptr, WS_TABSTOP | BS_PUSHBUTTON, 136, 43, 50, 14, u"Cancel");
    window_ = CreateDialogIndirectParamW(nullptr, t.Finish(), nullptr, &ProgressDialog::Proc,
                                         reinterpret_cast<LPARAM>(this));
    return window_ != nullptr;
  }
  void Destroy() override {
    if (window_ != nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
    }
  }
  void SetRange(int total) override { total_ = total; }
  void SetText(DWORD page, const char16_t* text) override {
    if (window_ == nullptr) {
      return;
    }
    if (page != 0) {
      std::u16string line = FormatString(24, {static_cast<int32_t>(page)});
      SetDlgItemTextW(window_, kProgressPage, line.c_str());
    }
    if (text != nullptr) {
      SetDlgItemTextW(window_, kProgressStatus, text);
    }
  }
  void SetPosition(int position) override {
    if (window_ == nullptr || total_ <= 0) {
      return;
    }
    const int bar = MulDiv(position, 65535, total_);
    SendDlgItemMessageW(window_, kProgressBar, PBM_SETPOS, static_cast<WPARAM>(bar), 0);
    const int percent = MulDiv(bar, 100, 65535);
    if (percent != shown_percent_) {
      shown_percent_ = percent;
      SetDlgItemInt(window_, kProgressPercent, static_cast<UINT>(percent), FALSE);
    }
  }
  bool IsCancelled() override { return cancelled_; }
  void Show(bool show) override {
    if (window_ != nullptr) {
      ShowWindow(window_, show ? SW_SHOW : SW_HIDE);
    }
  }
  HWND GetWindow() override { return window_; }
  ~ProgressDialog() override { Destroy(); }

 private:
  static INT_PTR Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lparam);
      auto* self = reinterpret_cast<ProgressDialog*>(lparam);
      self->window_ = window;
      self->OnInit();
      return TRUE;
    }
    auto* self = reinterpret_cast<ProgressDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) {
      return FALSE;
    }
    if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
      // Cancel only asks: the job stops at its next band.
      self->cancelled_ = true;
      return TRUE;
    }
    if (message == WM_CLOSE) {
      ShowWindow(window, SW_HIDE);
      return TRUE;
    }
    return FALSE;
  }
  void OnInit() {
    cancelled_ = false;
    RECT rect{}, work{};
    GetWindowRect(window_, &rect);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SetWindowPos(window_, HWND_TOPMOST, work.right - width, work.bottom - (position_ + 1) * height,
                 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
    SendDlgItemMessageW(window_, kProgressBar, PBM_SETRANGE32, 0, 65535);
  }

  HWND window_ = nullptr;
  std::atomic<bool> cancelled_{false};
  int position_ = 0;
  int total_ = 0;
  int shown_percent_ = 0;
};

}  // namespace

bool CreateProgressDialog(IProgress** out) {
  if (out == nullptr) {
    return false;
  }
  *out = new ProgressDialog();
  return true;
}

bool DestroyProgressDialog(IProgress* progress) {
  if (progress == nullptr) {
    return false;
  }
  delete progress;
  return true;
}

}  // namespace engine
